// Sends the console to a memory file for the life of the object, so a test can read back the
// exact bytes the run wrote. The console goes back to standard output afterwards.
#ifndef KORVANTX_TESTS_SUPPORT_CONSOLE_CAPTURE_H_
#define KORVANTX_TESTS_SUPPORT_CONSOLE_CAPTURE_H_

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "runtime/console.h"

namespace korvantx::testing {

// The whole of a memory file, read from its start.
inline std::string MemoryFileText(int fd) {
  std::string out;
  char buf[8192];
  ssize_t n;
  off_t at = 0;
  while ((n = pread(fd, buf, sizeof buf, at)) > 0) {
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return out;
}

class ConsoleCapture {
 public:
  ConsoleCapture() : fd_(memfd_create("console", 0)) {
    Console().Start(ConsoleMode::kStream, fd_, 0);
  }
  ~ConsoleCapture() {
    Console().Start(ConsoleMode::kStream, 1, 0);
    close(fd_);
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Everything written on the console so far.
  std::string Text() const {
    Console().Flush();
    return MemoryFileText(fd_);
  }

 private:
  int fd_;
};

}  // namespace korvantx::testing

#endif  // KORVANTX_TESTS_SUPPORT_CONSOLE_CAPTURE_H_
