// The few system calls by which the read-ahead's threads, the folder index and the line cutter
// read the host's files and folders: open, status, read, folder read and close, made through
// one small seam. The host's own calls stand behind it; a test puts calls of its own in their
// place to hold one, fail it or slow it, and so sees the threads meet a slow or failing disk
// case by case rather than by chance.
#ifndef KORVANTX_HOST_LINUX_CALLS_HOST_CALLS_H_
#define KORVANTX_HOST_LINUX_CALLS_HOST_CALLS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>

namespace korvantx::host {

class HostCalls {
 public:
  virtual ~HostCalls() = default;
  // Each as the system call of its name does, with its result and errno.
  virtual int Open(const char* path, int flags);                          // open
  virtual int OpenAt(int folder, const char* name, int flags);            // openat
  virtual int StatusAt(int folder, const char* name, struct stat* info);  // fstatat, links followed
  virtual int Status(int fd, struct stat* info);                          // fstat
  virtual ssize_t ReadAt(int fd, void* buffer, size_t size, off_t offset);  // pread
  virtual ssize_t ReadFolder(int fd, void* buffer, size_t size);            // getdents64
  virtual int Close(int fd);                                                // close
};

namespace host_calls_internal {
extern std::atomic<HostCalls*> current;
}  // namespace host_calls_internal

// The calls in use: the host's own, unless a test has put others in their place.
inline HostCalls& Calls() { return *host_calls_internal::current.load(std::memory_order_acquire); }

// For tests: `calls` from now on in place of the host's own (null: the host's own again), for
// every thread. Returns the calls in use before. `calls` must stay until it is replaced and
// no call made through it is under way.
HostCalls* ReplaceHostCalls(HostCalls* calls);

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_CALLS_HOST_CALLS_H_
