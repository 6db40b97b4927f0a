#include "host/linux/calls/host_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace korvantx::host {

namespace {
// The host's own calls, made before any other static and never destroyed: a thread left in a
// call on a hung mount may still close what it held while the process ends.
union NeverDestroyed {
  constexpr NeverDestroyed() : calls() {}
  ~NeverDestroyed() {}
  HostCalls calls;
};
constinit NeverDestroyed g_host;
}  // namespace

namespace host_calls_internal {
constinit std::atomic<HostCalls*> current{&g_host.calls};
}  // namespace host_calls_internal

int HostCalls::Open(const char* path, int flags) { return ::open(path, flags); }
int HostCalls::OpenAt(int folder, const char* name, int flags) {
  return ::openat(folder, name, flags);
}
int HostCalls::StatusAt(int folder, const char* name, struct stat* info) {
  return ::fstatat(folder, name, info, 0);
}
int HostCalls::Status(int fd, struct stat* info) { return ::fstat(fd, info); }
ssize_t HostCalls::ReadAt(int fd, void* buffer, size_t size, off_t offset) {
  return ::pread(fd, buffer, size, offset);
}
ssize_t HostCalls::ReadFolder(int fd, void* buffer, size_t size) {
  return ::getdents64(fd, buffer, size);
}
int HostCalls::Close(int fd) { return ::close(fd); }

HostCalls* ReplaceHostCalls(HostCalls* calls) {
  return host_calls_internal::current.exchange(calls != nullptr ? calls : &g_host.calls,
                                               std::memory_order_acq_rel);
}

}  // namespace korvantx::host
