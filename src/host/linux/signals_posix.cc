// The signals of the POSIX host.
//
// SIGINT, SIGQUIT, SIGTERM and SIGHUP set kBreakRequest (one lock-free fetch_or) and write a
// byte to a self-pipe, which wakes the keyboard watcher so that a held pause is lifted and the
// waiters are notified: a break by signal always ends the run, even while it is paused.
// SIGPIPE is ignored. SIGSEGV, SIGBUS, SIGILL and SIGFPE end the process with the crash report
// (crash_report.h) on standard output and status 255, after the terminal settings have been
// given back. These handlers run on an alternate stack, so a stack overflow can still be
// reported; a fault just below the main thread's stack (within the stack limit and the
// kernel's guard gap) is taken for one. SIGTSTP and SIGCONT give the terminal back around a
// stop.
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string_view>

#include "host/crash_report.h"
#include "host/keyboard_requests.h"
#include "host/linux/terminal_shared.h"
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

// --- signal handlers: async-signal-safe calls only -------------------------------------

void OnBreakSignal(int) {
  const int saved_errno = errno;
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

void WriteReport(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(1, text, length);
    if (written < 0 && errno == EINTR) continue;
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

void OnCrashSignal(int signal_number, siginfo_t* info, void*) {
  GiveDeviceSettingsBack();
  GiveSettingsBack();
  const std::string_view report = CrashReportText(CrashKindOf(signal_number, info));
  WriteReport(report.data(), report.size());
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

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);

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
