// The signals of the POSIX host.
//
// SIGINT, SIGQUIT, SIGTERM and SIGHUP set kBreakRequest (one lock-free fetch_or) and write a
// byte to a self-pipe, which wakes the keyboard watcher so that a held pause is lifted and the
// waiters are notified: a break by signal always ends the run, even while it is paused.
// SIGPIPE and SIGXFSZ are ignored. SIGSEGV, SIGBUS, SIGILL and SIGFPE end the process with the
// crash report (crash_report.h) on standard output and status 255, after the terminal settings have
// been given back. These handlers run on an alternate stack, so a stack overflow can still be
// reported; a fault just below the main thread's stack (within the stack limit and the
// kernel's guard gap) is taken for one. SIGTSTP and SIGCONT give the terminal back around a
// stop. Every other signal that ends a process by default gives the terminal back, removes the
// replacement being written (SetFileToRemoveAtCrash) and ends the process by that signal.
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/crash_report.h"
#include "host/keyboard_requests.h"
#include "host/linux/calls/retry.h"
#include "host/linux/terminal/terminal_posix.h"
#include "host/linux/terminal/terminal_shared.h"
#include "host/terminal.h"

namespace korvantx::host::terminal_state {
namespace {

// Where the main thread's stack starts (roughly) and how far it may grow, for telling a stack
// overflow from another bad address. 0: not known.
std::atomic<uintptr_t> g_stack_top{0};
std::atomic<uintptr_t> g_stack_reach{0};

bool g_handlers_installed = false;
// Room below the stack limit still counted as the stack: the kernel keeps a guard gap
// (1 MiB by default) below the stack mapping, and a runaway frame may skip part of it.
constexpr uintptr_t kStackGuardGap = uintptr_t{2} << 20;

alignas(16) char g_alternate_stack[64 * 1024];

// The signal of the first break request that came by a signal; 0 for none.
std::atomic<int> g_break_signal{0};

// The replacement being written and the line for standard error about it, for the handlers
// of signals that end the process (SetFileToRemoveAtCrash).
std::atomic<const char*> g_remove_at_crash{nullptr};
std::atomic<const char*> g_left_line{nullptr};
// The lock file of the run, removed after the replacement (SetLockFileToRemoveAtCrash); the
// lock itself is held until the process is gone.
std::atomic<const char*> g_lock_file_at_crash{nullptr};

// Signals that end a process by default and are not break requests, crashes or ignored. The
// real-time signals are added to them at run time.
constexpr int kEndingSignals[] = {
    SIGABRT,   SIGTRAP, SIGSYS, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

constexpr struct {
  int number;
  const char* name;
} kSignalNames[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"},     {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
    {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"},     {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"},
    {SIGTERM, "SIGTERM"}, {SIGXCPU, "SIGXCPU"},     {SIGXFSZ, "SIGXFSZ"}, {SIGPROF, "SIGPROF"},
    {SIGIO, "SIGIO"},     {SIGVTALRM, "SIGVTALRM"}, {SIGSYS, "SIGSYS"},   {SIGPIPE, "SIGPIPE"},
};

// --- signal handlers: async-signal-safe calls only -------------------------------------

void OnBreakSignal(int signal_number) {
  const int saved_errno = errno;
  int none = 0;
  g_break_signal.compare_exchange_strong(none, signal_number);
  KeyboardRequests().fetch_or(kBreakRequest);
  WakeUp();
  errno = saved_errno;
}

bool IsStackOverflow(const siginfo_t* info) {
  if (info->si_code <= 0) return false;  // sent by kill or raise, not a fault
  const uintptr_t top = g_stack_top.load();
  const uintptr_t reach = g_stack_reach.load();
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  if (top == 0 || reach == 0 || address >= top) return false;
  return top - address <= reach + kStackGuardGap;
}

// Writes `length` bytes of `text` on descriptor `fd`, as many as it takes: a write that fails
// or takes nothing ends it. Async-signal-safe, for the handlers' reports.
void WriteAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t written = RetryOnEintr([&] { return ::write(fd, text, length); });
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

CrashKind CrashKindOf(int signal_number, const siginfo_t* info) {
  switch (signal_number) {
    case SIGFPE:
      return CrashKind::kDivideByZero;
    case SIGILL:
      return CrashKind::kUnexpectedInterrupt;
    default:
      if (IsStackOverflow(info)) return CrashKind::kStackOverflow;
      return signal_number == SIGBUS ? CrashKind::kFarPointer : CrashKind::kNearPointer;
  }
}

// The signal's name from the table below, or null.
const char* KnownSignalName(int signal_number) {
  for (const auto& [number, name] : kSignalNames) {
    if (number == signal_number) return name;
  }
  return nullptr;
}

// Writes `number` in decimal into `out` (room for 11 bytes); returns the length.
size_t FormatNumber(int number, char* out) {
  char digits[12];
  size_t count = 0;
  unsigned value = number < 0 ? 0u : static_cast<unsigned>(number);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && count < sizeof digits);
  for (size_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  return count;
}

// The replacement a run was writing goes, then its lock file, and standard error says what became
// of the file it was to replace, with the signal that ended the run. Async-signal-safe.
void RemoveFileLeftBehind(int signal_number) {
  const char* path = g_remove_at_crash.exchange(nullptr);
  if (path != nullptr) ::unlink(path);
  if (const char* lock = g_lock_file_at_crash.exchange(nullptr); lock != nullptr) ::unlink(lock);
  if (path == nullptr) return;
  const char* line = g_left_line.load();
  if (line == nullptr) return;
  size_t length = 0;
  while (line[length] != '\0') ++length;
  WriteAll(2, line, length);
  char tail[64] = ": the run was ended by signal ";
  size_t at = 0;
  while (tail[at] != '\0') ++at;
  at += FormatNumber(signal_number, tail + at);
  if (const char* name = KnownSignalName(signal_number); name != nullptr) {
    tail[at++] = ' ';
    tail[at++] = '(';
    for (size_t i = 0; name[i] != '\0' && at < sizeof tail - 3; ++i) tail[at++] = name[i];
    tail[at++] = ')';
  }
  tail[at++] = '\n';
  WriteAll(2, tail, at);
}

// Every other signal that ends a process by default: the terminal goes back, the replacement
// being written goes, and the process ends by the same signal, so its parent sees what it
// would have seen without this handler (a shell reports 128 plus the number).
void OnEndingSignal(int signal_number) {
  GiveDeviceSettingsBack();
  GiveSettingsBack();
  RemoveFileLeftBehind(signal_number);
  // SA_RESETHAND has put the default action back; the signal is blocked in its handler.
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);
}

void OnCrashSignal(int signal_number, siginfo_t* info, void*) {
  GiveDeviceSettingsBack();
  GiveSettingsBack();
  RemoveFileLeftBehind(signal_number);
  const std::string_view report = CrashReportText(CrashKindOf(signal_number, info));
  WriteAll(1, report.data(), report.size());
  ::_exit(kCrashExitStatus);
}

void OnStopSignal(int signal_number);

void InstallStopHandler(int signal_number) {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

// SIGTSTP: the settings go back for the shell, the process stops as it would by default, and
// on continuing the run's settings are taken again.
void OnStopSignal(int signal_number) {
  const int saved_errno = errno;
  if (!InBackground()) GiveSettingsBack();
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  ::sigaction(signal_number, &stop, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal_number);
  // Continued.
  InstallStopHandler(signal_number);
  TakeSettingsAgain();
  errno = saved_errno;
}

void OnContinueSignal(int) {
  const int saved_errno = errno;
  TakeSettingsAgain();
  errno = saved_errno;
}

void MakeWakePipe() {
  int fds[2];
  if (::pipe(fds) != 0) return;
  for (const int fd : fds) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  g_wake_read = fds[0];
  g_wake_write.store(fds[1]);
}

void NoteStackBounds() {
  int here = 0;
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  g_stack_top.store(reinterpret_cast<uintptr_t>(&here));
  g_stack_reach.store(static_cast<uintptr_t>(limit.rlim_cur));
}

}  // namespace

void InstallSignalHandlers() {
  if (g_handlers_installed) return;
  g_handlers_installed = true;
  MakeWakePipe();
  NoteStackBounds();

  stack_t alternate{};
  alternate.ss_sp = g_alternate_stack;
  alternate.ss_size = sizeof g_alternate_stack;
  ::sigaltstack(&alternate, nullptr);

  struct sigaction on_break {};
  on_break.sa_handler = OnBreakSignal;
  on_break.sa_flags = SA_RESTART;
  sigemptyset(&on_break.sa_mask);
  for (const int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&on_break.sa_mask, s);
  for (const int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) ::sigaction(s, &on_break, nullptr);

  // A write past the file-size limit then fails as a full disk does, with the report.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  ::sigaction(SIGXFSZ, &ignore, nullptr);

  struct sigaction on_ending {};
  on_ending.sa_handler = OnEndingSignal;
  on_ending.sa_flags = SA_RESETHAND | SA_ONSTACK;
  sigfillset(&on_ending.sa_mask);
  for (const int s : kEndingSignals) ::sigaction(s, &on_ending, nullptr);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) ::sigaction(s, &on_ending, nullptr);

  struct sigaction on_crash {};
  on_crash.sa_sigaction = OnCrashSignal;
  on_crash.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigfillset(&on_crash.sa_mask);
  for (const int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) ::sigaction(s, &on_crash, nullptr);
}

void InstallJobControlHandlers() {
  InstallStopHandler(SIGTSTP);
  struct sigaction on_continue {};
  on_continue.sa_handler = OnContinueSignal;
  on_continue.sa_flags = SA_RESTART;
  sigemptyset(&on_continue.sa_mask);
  ::sigaction(SIGCONT, &on_continue, nullptr);
}

// Signals that SIGTSTP/SIGCONT handling and the settings change must not interleave with.
sigset_t JobControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  return set;
}

}  // namespace korvantx::host::terminal_state

namespace korvantx::host {

// The handlers' state, in this file's part of terminal_state.
using namespace terminal_state;

int BreakSignal() { return g_break_signal.load(); }

const char* SignalName(int signal_number, char (&room)[16]) {
  if (const char* name = KnownSignalName(signal_number); name != nullptr) return name;
  room[0] = '\0';
  const char prefix[] = "signal ";
  size_t at = 0;
  for (; prefix[at] != '\0'; ++at) room[at] = prefix[at];
  at += FormatNumber(signal_number, room + at);
  room[at] = '\0';
  return room;
}

void SetFileToRemoveAtCrash(const char* host_path, const char* left_line) {
  g_left_line.store(left_line);
  g_remove_at_crash.store(host_path);
}

void SetLockFileToRemoveAtCrash(const char* host_path) { g_lock_file_at_crash.store(host_path); }

}  // namespace korvantx::host
