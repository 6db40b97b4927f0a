/*
 * Writes bytes to host descriptors until all are out, fills closed standard descriptors, and opens
 * and closes a printer target. Both write loops go on after partial writes and interruptions;
 * WriteAllToHost drops a failure silently, while WriteAnswer returns its text, or "" on success.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/console_io.h"

namespace korvantx::host {

void WriteAllToHost(int handle, const char* bytes, size_t n) {
  if (handle < 0) return;
  while (n > 0) {
    const ssize_t written = ::write(handle, bytes, n);
    if (written > 0) {
      bytes += written;
      n -= static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking descriptor that is full is waited for without a time limit, instead of
      // spinning on write.
      pollfd ready{handle, POLLOUT, 0};
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return;
  }
}

std::string WriteAnswer(const char* bytes, size_t n) {
  while (n > 0) {
    const ssize_t written = ::write(kStdoutHandle, bytes, n);
    if (written > 0) {
      bytes += written;
      n -= static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{kStdoutHandle, POLLOUT, 0};
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return written < 0 ? std::strerror(errno) : "nothing could be written";
  }
  return "";
}

// Without this a file opened later could get number 0, 1 or 2 and receive console output.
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
  // With O_NONBLOCK a FIFO that has no reader fails at once instead of hanging the open; the flag
  // is cleared afterwards so that writes wait.
  const int fd = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

void ClosePrinter(int handle) {
  if (handle >= 0) ::close(handle);
}

}  // namespace korvantx::host
