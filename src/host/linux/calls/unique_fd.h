// A descriptor with one owner: closed when its owner lets go of it, moved, never copied.
#ifndef KORVANTX_HOST_LINUX_CALLS_UNIQUE_FD_H_
#define KORVANTX_HOST_LINUX_CALLS_UNIQUE_FD_H_

#include <unistd.h>

#include <utility>

#include "host/linux/calls/host_calls.h"

namespace korvantx::host {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // The descriptor, no longer owned here.
  int Release() { return std::exchange(fd_, -1); }
  // Closes what is held and holds `fd` instead. close() is not retried on EINTR: on Linux the
  // descriptor is gone whatever it returns.
  void Reset(int fd = -1) {
    if (fd_ >= 0) Calls().Close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_CALLS_UNIQUE_FD_H_
