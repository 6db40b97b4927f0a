// The terminal and the keyboard watcher on a POSIX system; the signals that reach them are
// in signals_posix.cc.
//
// The terminal. When standard input is a terminal and the run is in its foreground process
// group, its settings are saved and echo, line editing, signal keys, the extended keys and
// XON/XOFF flow control are turned off, so Ctrl+C, Ctrl+S and Ctrl+P reach the watcher as
// bytes. Output settings are not touched. The settings are given back by GiveTerminalBack,
// at exit, by the crash handlers, and around a stop (SIGTSTP); after SIGCONT they are taken
// again when the run is in the foreground. A run started in the background leaves the
// terminal alone and watches no keys (reading it would stop the job).
//
// The watcher. One thread blocks in poll() on standard input and the self-pipe; it never
// polls busily. It splits what it reads into keys (keyboard_keys.h) and applies them to the
// request word; keys that are not requests wait in a type-ahead of our own. While the closing
// prompt waits (WaitForKey), the next key is handed to the prompt instead, uninterpreted.
// While the console is open for input, every key but the break key is kept for its reads.
//
// Input devices (terminal_posix.h). A read of a character device waits in ppoll() with the
// break signals unblocked only for the wait itself, so a break signal ends the wait at once
// and one that came just before it is never missed; a break key ends it within kBreakPollMs.
#include "host/linux/terminal/terminal_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "host/console_io.h"
#include "host/crash_report.h"
#include "host/keyboard_keys.h"
#include "host/keyboard_requests.h"
#include "host/keyboard_state.h"
#include "host/linux/terminal/terminal_shared.h"
#include "host/terminal.h"

namespace korvantx::host {
namespace terminal_state {

termios g_saved_settings;
termios g_run_settings;
std::atomic<bool> g_raw_applied{false};
int g_wake_read = -1;
std::atomic<int> g_wake_write{-1};
InputDevice g_devices[kMaxInputDevices];

bool InBackground() {
  const pid_t foreground = ::tcgetpgrp(0);
  return foreground != -1 && foreground != ::getpgrp();
}

void WakeUp() {
  const int fd = g_wake_write.load();
  if (fd >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
  }
}

void DrainWakePipe() {
  char bytes[64];
  while (::read(g_wake_read, bytes, sizeof bytes) > 0) {
  }
}

// Async-signal-safe: the crash handlers give the input devices' settings back too.
void GiveDeviceSettingsBack() {
  for (InputDevice& device : g_devices) {
    if (device.rawApplied.exchange(false)) {
      ::tcsetattr(device.fd.load(), TCSANOW, &device.saved);
    }
  }
}

void GiveSettingsBack() {
  if (g_raw_applied.load()) ::tcsetattr(0, TCSANOW, &g_saved_settings);
}

void TakeSettingsAgain() {
  if (g_raw_applied.load() && !InBackground()) ::tcsetattr(0, TCSANOW, &g_run_settings);
}

}  // namespace terminal_state

using namespace terminal_state;

namespace {

bool g_terminal_taken = false;

// The watcher: it gives the keys it reads to the keyboard state shared with the run.
std::thread* g_watcher = nullptr;
std::atomic<bool> g_watcher_stop{false};

static_assert(std::atomic<uint32_t>::is_always_lock_free,
              "signal handlers change the request word");
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// --- the watcher ---------------------------------------------------------------------------

// A break signal came: a pause must not hold it, and a waiting prompt gives up.
void TakeBreakSignal() {
  std::atomic<uint32_t>& requests = KeyboardRequests();
  if ((requests.load() & (kBreakRequest | kPauseInForce)) == (kBreakRequest | kPauseInForce)) {
    requests.fetch_and(~uint32_t{kPauseInForce});
    requests.notify_all();
  }
  WakeKeyboardWaiters();
}

void WatchKeyboard() {
  pollfd watched[2] = {{g_wake_read, POLLIN, 0}, {0, POLLIN, 0}};
  nfds_t count = 2;
  char bytes[256];
  for (;;) {
    if (::poll(watched, count, -1) < 0) {
      if (errno == EINTR) continue;
      CloseKeyboardInput();
      return;
    }
    if (watched[0].revents != 0) {
      DrainWakePipe();
      if (g_watcher_stop.load()) return;
      TakeBreakSignal();
    }
    if (count == 2 && watched[1].revents != 0) {
      const ssize_t got = (watched[1].revents & POLLIN) != 0 ? ::read(0, bytes, sizeof bytes) : 0;
      if (got > 0) {
        std::string_view rest(bytes, static_cast<size_t>(got));
        while (!rest.empty()) {
          const size_t length = FirstKeyLength(rest);
          TakeKey(rest.substr(0, length));
          rest.remove_prefix(length);
        }
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        CloseKeyboardInput();
        count = 1;
      }
    }
  }
}

// False when the host has no thread (or no memory) for the watcher: said once on standard
// error; the run then goes on without it.
bool StartWatcher() {
  g_watcher_stop.store(false);
  // The run's thread takes the break and job-control signals, so the watcher blocks them.
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCONT}) sigaddset(&blocked, s);
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
  std::string failure;
  try {
    g_watcher = new std::thread(WatchKeyboard);
  } catch (const std::system_error& error) {
    failure = error.code().message();
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (g_watcher != nullptr) return true;
  static bool said = false;
  if (!said) {
    said = true;
    const std::string line = "korvantx: no thread could be started to watch the keyboard (" +
                             failure +
                             "): the terminal is left as it is, Ctrl+C still stops the run, "
                             "Ctrl+S and Ctrl+P do nothing\n";
    WriteAll(kStderrHandle, line.data(), line.size());
  }
  return false;
}

void StopWatcher() {
  if (g_watcher == nullptr) return;
  g_watcher_stop.store(true);
  WakeUp();
  g_watcher->join();
  delete g_watcher;
  g_watcher = nullptr;
  DrainWakePipe();
  ResetKeyboardState();
}

bool BreakPending() { return (KeyboardRequests().load() & kBreakRequest) != 0; }

}  // namespace

// The prompt without a watcher: the terminal's settings are changed for the one key only.
void ReadOneKeyDirectly() {
  if (!StdinIsTerminal() || InBackground()) return;
  termios saved{};
  if (::tcgetattr(0, &saved) != 0) return;
  termios raw = saved;
  raw.c_lflag &= ~tcflag_t{ECHO | ICANON};
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(0, TCSANOW, &raw);
  pollfd watched[2] = {{0, POLLIN, 0}, {g_wake_read, POLLIN, 0}};
  const nfds_t count = g_wake_read >= 0 ? 2 : 1;
  while (!BreakPending()) {
    if (::poll(watched, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (count == 2 && watched[1].revents != 0) DrainWakePipe();
    if (watched[0].revents == 0) continue;
    char key[16];
    const ssize_t got = ::read(0, key, sizeof key);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    break;  // a key, the end of input or an error
  }
  ::tcsetattr(0, TCSANOW, &saved);
}

namespace {

// --- input devices -----------------------------------------------------------------------

// The terminal a descriptor reaches. /dev/tty reports its own device number to fstat, so the
// terminal's own is asked for where the system tells it.
bool TerminalNumber(int fd, uint64_t* number) {
#ifdef TIOCGDEV
  unsigned int device = 0;
  if (::ioctl(fd, TIOCGDEV, &device) == 0) {
    *number = device;
    return true;
  }
#endif
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  *number = static_cast<uint64_t>(info.st_rdev);
  return true;
}

// `fd` is the terminal on standard input, which the watcher reads.
bool IsWatchedTerminal(int fd) {
  if (g_watcher == nullptr) return false;
  uint64_t device = 0;
  uint64_t watched = 0;
  return TerminalNumber(fd, &device) && TerminalNumber(0, &watched) && device == watched;
}

// The descriptor is this process's controlling terminal.
bool IsControllingTerminal(int fd) {
  const pid_t session = ::tcgetsid(fd);
  return session != -1 && session == ::getsid(0);
}

// Raw mode for a terminal read as a device: no echo, no line editing, a CR stays a CR, a
// read gives what has been typed. On the controlling terminal Ctrl+C still sends SIGINT (a
// break request) while the run is busy elsewhere; the other signal keys are plain bytes. On
// any other terminal there are no signal keys: its 03h byte is taken as the break key.
void TakeDeviceTerminal(InputDevice& device, int fd) {
  if (!::isatty(fd)) return;
  const pid_t foreground = ::tcgetpgrp(fd);
  if (foreground != -1 && foreground != ::getpgrp()) return;
  if (::tcgetattr(fd, &device.saved) != 0) return;
  termios raw = device.saved;
  raw.c_lflag &= ~tcflag_t{ECHO | ICANON | IEXTEN};
  raw.c_iflag &= ~tcflag_t{ICRNL | INLCR | IGNCR | IXON};
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (IsControllingTerminal(fd)) {
    raw.c_lflag |= ISIG;
    raw.c_cc[VINTR] = kBreakKey;
    raw.c_cc[VQUIT] = _POSIX_VDISABLE;
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  } else {
    raw.c_lflag &= ~tcflag_t{ISIG};
    device.breakByte = true;
  }
  if (::tcsetattr(fd, TCSANOW, &raw) == 0) device.rawApplied.store(true);
}

InputDevice* FindDevice(int fd) {
  for (InputDevice& device : g_devices) {
    if (device.fd.load() == fd) return &device;
  }
  return nullptr;
}

// A read of the run's own terminal: the keys the watcher kept, the oldest first.
long ReadWatchedTerminal(void* buf, size_t n) {
  KeyboardState& keys = Keys();
  std::unique_lock lock(keys.mutex);
  for (;;) {
    if (BreakPending()) {
      errno = EINTR;
      return -1;
    }
    if (!keys.typeAhead.empty()) {
      char* out = static_cast<char*>(buf);
      size_t count = 0;
      while (count < n && !keys.typeAhead.empty()) {
        std::string& key = keys.typeAhead.front();
        const size_t take = std::min(n - count, key.size());
        key.copy(out + count, take);
        key.erase(0, take);
        count += take;
        if (key.empty()) keys.typeAhead.pop_front();
      }
      return static_cast<long>(count);
    }
    if (keys.inputClosed || g_watcher == nullptr) return 0;
    keys.changed.wait_for(lock, std::chrono::milliseconds(kBreakPollMs));
  }
}

// Waits until `fd` may have input, for at most kBreakPollMs; a break signal ends the wait.
// Returns whether the device announced input. With `sleep_only` (the device announced input
// that it then did not give) it only sleeps, so such a device is not polled busily.
bool AwaitDeviceInput(int fd, bool sleep_only) {
  sigset_t breaks;
  sigemptyset(&breaks);
  for (const int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&breaks, s);
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &breaks, &before);
  int ready = 0;
  if (!BreakPending()) {
    pollfd watched{fd, POLLIN, 0};
    const timespec wait{0, kBreakPollMs * 1'000'000L};
    ready = ::ppoll(&watched, sleep_only ? 0 : 1, &wait, &before);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return ready > 0;
}

}  // namespace

bool StdinIsTerminal() { return ::isatty(0) == 1; }
bool StdoutIsTerminal() { return ::isatty(1) == 1; }

bool StderrSharesStdoutTerminal() {
  // Asked at every problem line: found out once, the standard streams stay what they are.
  static const bool shares = [] {
    struct stat out;
    struct stat err;
    return ::isatty(1) == 1 && ::isatty(2) == 1 && ::fstat(1, &out) == 0 && ::fstat(2, &err) == 0 &&
           out.st_rdev == err.st_rdev;
  }();
  return shares;
}

void TakeTerminal() {
  if (g_terminal_taken) return;
  g_terminal_taken = true;
  InstallSignalHandlers();
  if (!StdinIsTerminal() || InBackground() || g_wake_read < 0) return;
  if (::tcgetattr(0, &g_saved_settings) != 0) return;
  g_run_settings = g_saved_settings;
  g_run_settings.c_lflag &= ~tcflag_t{ECHO | ICANON | ISIG | IEXTEN};
  // A CR typed stays a CR, for the console's reads.
  g_run_settings.c_iflag &= ~tcflag_t{IXON | ICRNL | INLCR | IGNCR};
  // Reads never block: the watcher reads only what poll() has announced.
  g_run_settings.c_cc[VMIN] = 0;
  g_run_settings.c_cc[VTIME] = 0;

  const sigset_t job_control = JobControlSignals();
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &job_control, &before);
  InstallJobControlHandlers();
  const bool applied = ::tcsetattr(0, TCSANOW, &g_run_settings) == 0;
  g_raw_applied.store(applied);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!applied) return;

  static bool exit_hook = false;
  if (!exit_hook) {
    exit_hook = true;
    std::atexit(GiveTerminalBack);
  }
  if (!StartWatcher()) {
    // Nobody would read the keys: the terminal goes back as it was, its Ctrl+C a SIGINT.
    ::pthread_sigmask(SIG_BLOCK, &job_control, &before);
    if (g_raw_applied.exchange(false)) ::tcsetattr(0, TCSANOW, &g_saved_settings);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
}

void GiveTerminalBack() {
  GiveDeviceSettingsBack();
  StopWatcher();
  const sigset_t job_control = JobControlSignals();
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &job_control, &before);
  if (g_raw_applied.exchange(false)) ::tcsetattr(0, TCSANOW, &g_saved_settings);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  g_terminal_taken = false;
}

void PauseBriefly() {
  timespec left{0, 250'000'000};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void DiscardTypeAhead() {
  if (StdinIsTerminal() && !InBackground()) ::tcflush(0, TCIFLUSH);
  ForgetTypeAhead();
}

bool KeyboardWatcherRuns() { return g_watcher != nullptr; }

void AdoptInputDevice(int fd) {
  for (InputDevice& device : g_devices) {
    int free_slot = -1;
    if (!device.fd.compare_exchange_strong(free_slot, fd)) continue;
    device.routed = IsWatchedTerminal(fd);
    device.breakByte = false;
    device.rawApplied.store(false);
    if (device.routed) {
      KeyboardState& keys = Keys();
      std::lock_guard lock(keys.mutex);
      ++keys.consoleReaders;
    } else {
      TakeDeviceTerminal(device, fd);
    }
    return;
  }
  // No slot left: the device is read as it is.
}

void ReleaseInputDevice(int fd) {
  InputDevice* device = FindDevice(fd);
  if (device == nullptr) return;
  if (device->rawApplied.exchange(false)) ::tcsetattr(fd, TCSANOW, &device->saved);
  if (device->routed) {
    KeyboardState& keys = Keys();
    std::lock_guard lock(keys.mutex);
    if (keys.consoleReaders > 0) --keys.consoleReaders;
  }
  device->routed = false;
  device->fd.store(-1);
}

bool InputDeviceReady(int fd) {
  const InputDevice* device = FindDevice(fd);
  if (device != nullptr && device->routed) {
    KeyboardState& keys = Keys();
    std::lock_guard lock(keys.mutex);
    return !keys.typeAhead.empty() || keys.inputClosed || g_watcher == nullptr;
  }
  pollfd watched{fd, POLLIN, 0};
  return ::poll(&watched, 1, 0) != 0;
}

long ReadInputDevice(int fd, void* buf, size_t n) {
  const InputDevice* device = FindDevice(fd);
  if (device != nullptr && device->routed) return ReadWatchedTerminal(buf, n);
  const bool break_byte = device != nullptr && device->breakByte;
  bool announced = false;
  bool sleep_only = false;
  for (;;) {
    if (BreakPending()) {
      errno = EINTR;
      return -1;
    }
    ssize_t got = ::read(fd, buf, n);
    if (got > 0 && break_byte) {
      // The break key of a terminal without signal keys: noted, never part of the data.
      char* bytes = static_cast<char*>(buf);
      char* kept = std::remove(bytes, bytes + got, kBreakKey);
      if (kept != bytes + got) ApplyKey(KeyboardRequests(), std::string_view(&kBreakKey, 1));
      got = kept - bytes;
      if (got == 0) continue;
    }
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (announced) sleep_only = true;
    announced = AwaitDeviceInput(fd, sleep_only);
  }
}

}  // namespace korvantx::host
