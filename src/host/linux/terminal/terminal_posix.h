// What the POSIX file system asks of the terminal module: reading character devices, the
// console among them, in a wait that a break ends.
//
// A character device opened for input is handed to AdoptInputDevice and read with
// ReadInputDevice until ReleaseInputDevice takes it back, just before it is closed.
//   - The run's own terminal (the device is standard input's terminal and the keyboard
//     watcher runs): it is never read directly. The watcher already has the terminal in raw
//     mode and hands the keys on: every key but the break key goes to the device's reads,
//     keys typed ahead first, while any such device is open.
//   - Another terminal (standard input redirected, or a terminal device named by a path): put
//     in raw mode for as long as it is open (no echo, no line editing, no CR to LF
//     translation), Ctrl+C kept as the key that sends SIGINT, so it still breaks the run; its
//     settings are given back when it is released, at every end of the run and by the crash
//     handlers. A terminal whose foreground is another process group is left as it is.
//   - Any other character device: read as it is.
// Every read waits without blocking the process's signals, and gives up at once when a break
// signal comes and within kBreakPollMs when the watcher notes a break key.
#ifndef KORVANTX_HOST_LINUX_TERMINAL_TERMINAL_POSIX_H_
#define KORVANTX_HOST_LINUX_TERMINAL_TERMINAL_POSIX_H_

#include <cstddef>

namespace korvantx::host {

// The lock file of the output being written (output_lock.h), removed by the handlers of
// the signals that end the run after the replacement (SetFileToRemoveAtCrash), while the
// process still holds its lock; null forgets it. The string must stay valid until changed.
void SetLockFileToRemoveAtCrash(const char* host_path);

// How long a wait for device input sleeps before it looks at the request word again.
inline constexpr int kBreakPollMs = 50;

// Takes `fd`, a character device just opened for input (non-blocking), for reading as above.
void AdoptInputDevice(int fd);

// Gives `fd` back (settings restored, keys no longer handed to it). Does nothing for a
// handle that was not adopted.
void ReleaseInputDevice(int fd);

// Whether a read of an adopted device would give a byte, or its end, without waiting.
bool InputDeviceReady(int fd);

// Reads up to `n` bytes of an adopted device, waiting until there is at least one. Returns
// the count (0 at the end of the data: the terminal hung up, the device has no more), or -1
// with errno set: EINTR when a break request is pending and nothing was read, else the
// read's own failure.
long ReadInputDevice(int fd, void* buf, size_t n);

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_TERMINAL_TERMINAL_POSIX_H_
