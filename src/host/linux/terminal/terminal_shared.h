// What the terminal, its input devices and the signal handlers of the POSIX host share: the
// terminal's settings, the self-pipe that wakes the keyboard watcher, and the input devices
// whose settings the crash handlers give back. Internal to src/host/linux.
#ifndef KORVANTX_HOST_LINUX_TERMINAL_TERMINAL_SHARED_H_
#define KORVANTX_HOST_LINUX_TERMINAL_TERMINAL_SHARED_H_

#include <signal.h>
#include <termios.h>

#include <atomic>

namespace korvantx::host::terminal_state {

// Terminal settings as found, and as used for the run. Written before g_raw_applied is set.
extern termios g_saved_settings;
extern termios g_run_settings;
// The run's settings are in force: every path that ends or stops the process gives the
// saved ones back.
extern std::atomic<bool> g_raw_applied;

// The self-pipe: signal handlers write a byte to wake whoever polls the read end.
extern int g_wake_read;
extern std::atomic<int> g_wake_write;

// Character devices open for input (terminal_posix.h). A slot is free while fd is -1; the
// crash handlers read `rawApplied` and `saved`, written before rawApplied is set.
struct InputDevice {
  std::atomic<int> fd{-1};
  bool routed = false;     // the run's own terminal: its keys come from the watcher
  bool breakByte = false;  // a terminal in raw mode without signal keys: 03h breaks
  std::atomic<bool> rawApplied{false};
  termios saved{};
};
inline constexpr int kMaxInputDevices = 8;
extern InputDevice g_devices[kMaxInputDevices];

// The run is in the background of its terminal.
bool InBackground();
// Wakes whoever polls the self-pipe (async-signal-safe).
void WakeUp();
void DrainWakePipe();
// Async-signal-safe: the saved settings back on the terminal and on every input device.
void GiveDeviceSettingsBack();
void GiveSettingsBack();
// After a stop: the run's settings again, when the run is in the foreground.
void TakeSettingsAgain();

// signals_posix.cc: the break, crash and pipe signals' handlers (and the self-pipe), once.
void InstallSignalHandlers();
// SIGTSTP gives the terminal back for the shell, SIGCONT takes it again.
void InstallJobControlHandlers();
// Signals that SIGTSTP/SIGCONT handling and the settings change must not interleave with.
sigset_t JobControlSignals();

}  // namespace korvantx::host::terminal_state

#endif  // KORVANTX_HOST_LINUX_TERMINAL_TERMINAL_SHARED_H_
