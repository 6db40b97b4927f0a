// Every system call that may be interrupted goes through RetryOnEintr: it is made again while
// it fails with EINTR.
#ifndef KORVANTX_HOST_LINUX_CALLS_RETRY_H_
#define KORVANTX_HOST_LINUX_CALLS_RETRY_H_

#include <cerrno>

namespace korvantx::host {

template <typename Call>
auto RetryOnEintr(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_CALLS_RETRY_H_
