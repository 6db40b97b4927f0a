#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/console_io.h"
#include "host/linux/calls/unique_fd.h"

namespace korvantx::host {

namespace {

// Writes all `n` bytes to `handle`, going on after an interruption and waiting while a
// non-blocking descriptor is full. 0 when all were written; else the errno of the write that
// failed, or -1 for one that wrote nothing.
int WriteEvery(int handle, const char* bytes, size_t n) {
  while (n > 0) {
    const ssize_t written = ::write(handle, bytes, n);
    if (written > 0) {
      bytes += written;
      n -= static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{handle, POLLOUT, 0};
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return written < 0 ? errno : -1;
  }
  return 0;
}

}  // namespace

void WriteAllToHost(int handle, const char* bytes, size_t n) {
  if (handle >= 0) WriteEvery(handle, bytes, n);
}

std::string WriteAnswer(const char* bytes, size_t n) {
  const int failed = WriteEvery(kStdoutHandle, bytes, n);
  if (failed == 0) return "";
  return failed > 0 ? std::strerror(failed) : "nothing could be written";
}

void OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, and the ones below are open by now: it is `fd` itself.
    const int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

int OpenPrinter(const char* name) {
  UniqueFd printer(::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!printer.valid()) return -1;
  const int flags = ::fcntl(printer.get(), F_GETFL);
  if (flags >= 0) ::fcntl(printer.get(), F_SETFL, flags & ~O_NONBLOCK);
  // The caller's from here on, until it hands the descriptor back to ClosePrinter.
  return printer.Release();
}

void ClosePrinter(int handle) {
  // Taken back, and closed as it goes.
  UniqueFd printer(handle);
}

}  // namespace korvantx::host
