// Writing the console's bytes to standard output or standard error, and the printer's.
//
// A handle here is 1 for standard output, 2 for standard error, or what OpenPrinter returned
// (on POSIX any file descriptor will do, which the tests use for pipes).
#ifndef KORVANTX_HOST_CONSOLE_IO_H_
#define KORVANTX_HOST_CONSOLE_IO_H_

#include <cstddef>
#include <string>

namespace korvantx::host {

inline constexpr int kStdoutHandle = 1;
inline constexpr int kStderrHandle = 2;

// Writes all `n` bytes to `handle`, retrying when a signal interrupts the call and waiting
// when the handle was made non-blocking by someone else. Any other failure drops the rest:
// console output never fails the run. A negative handle writes nothing. When a WriteSink is
// set and takes the bytes, they go there instead.
void WriteAll(int handle, const char* bytes, size_t n);

// Writes a text that is the program's whole answer (--help, --version) to standard output as
// WriteAll does. Returns "" when every byte was written, else the system's reason for the
// failure ("No space left on device"): an answer that did not reach its reader is a failure.
std::string WriteAnswer(const char* bytes, size_t n);

// WriteAll on the host itself (one per platform).
void WriteAllToHost(int handle, const char* bytes, size_t n);

// Where console bytes may go instead of the host: a test reads back what the run wrote on
// standard output or standard error this way, the same on every platform.
class WriteSink {
 public:
  virtual ~WriteSink() = default;
  // Takes the bytes written to `handle`; false leaves them to the host.
  virtual bool Write(int handle, const char* bytes, size_t n) = 0;
};
// Sets the sink (null: none) and returns the one set before.
WriteSink* SetWriteSink(WriteSink* sink);

// Opens each of the standard streams 0, 1 and 2 that is closed on the null device, so that no
// file the run opens later takes a standard stream's number (and gets what is meant for the
// console or standard error). Called first thing at start-up; nothing to do on a platform
// whose files never take those numbers.
void OpenClosedStandardStreams();

// Opens the printer, a file or device, for appending (created when missing), without blocking
// on the opening itself (a FIFO with no reader is refused); later writes block as usual.
// Returns -1 when it cannot be opened.
int OpenPrinter(const char* name);
void ClosePrinter(int handle);

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_CONSOLE_IO_H_
