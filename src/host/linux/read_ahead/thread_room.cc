#include "host/linux/read_ahead/thread_room.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdint>

namespace korvantx::host {

namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;

// A thread's stack under a limit: its calls go a few frames deep and keep their buffers on the
// heap, so a fraction of the system's 8 MiB is ample.
constexpr size_t kLimitedStack = 256 * kKiB;
// What one thread costs beside its stack: its guard page, its block and its folder reads (up
// to 128 KiB of names), its share of the allocator's caches.
constexpr size_t kThreadCost = kLimitedStack + 256 * kKiB;
// What the pool holds whatever its threads: the batches of the window, the areas prepared
// ahead (at most 512 KiB), the listing being cut.
constexpr size_t kPoolCost = 2 * kMiB;
// The part of the room left under the limit that the threads may take: the rest stays the
// run's, whose own memory grows as it goes (folders read, lines longer than before).
constexpr size_t kThreadShare = 4;

// The address space the process maps now (its VmSize), or 0 where that cannot be told.
size_t MappedNow() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64];
  const ssize_t got = ::read(fd, text, sizeof text);
  ::close(fd);
  size_t pages = 0;
  for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i) {
    pages = pages * 10 + static_cast<size_t>(text[i] - '0');
  }
  return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// The malloc arenas beside the main one that fit in half the threads' part of `room`. A new arena
// of glibc reserves a heap of 2 * 4 MiB * sizeof(long) (64 MiB on a 64-bit system), and maps
// twice that for a moment to align it; a thread that finds no arena to make shares one.
void CapArenas(size_t room) {
#if defined(M_ARENA_MAX)
  constexpr size_t kArenaHeap = 2 * 4 * kMiB * sizeof(long);
  const size_t extra = room / (2 * kThreadShare) / (2 * kArenaHeap);
  ::mallopt(M_ARENA_MAX, static_cast<int>(std::min<size_t>(1 + extra, 64)));
#else
  (void)room;
#endif
}

}  // namespace

size_t ThreadsInRoom(size_t room, size_t wanted, size_t started) {
  // The room was measured with the started threads in it: theirs counts in their share. In 64
  // bits, so the sum cannot wrap in a 32-bit process.
  const uint64_t share = (uint64_t{room} + uint64_t{started} * kThreadCost) / kThreadShare;
  if (share <= kPoolCost) return 0;
  const uint64_t fit = (share - kPoolCost) / kThreadCost;
  return fit > started ? static_cast<size_t>(std::min<uint64_t>(wanted, fit - started)) : 0;
}

ThreadRoom RoomForThreads(size_t wanted, size_t started) {
  ThreadRoom room;
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    room.threads = wanted;
    return room;
  }
  const size_t most = static_cast<size_t>(std::min<rlim_t>(limit.rlim_cur, SIZE_MAX));
  const size_t mapped = MappedNow();
  // Where what is mapped cannot be told, half the limit is taken to be in use.
  const size_t used = mapped != 0 ? mapped : most / 2;
  const size_t left = most > used ? most - used : 0;
  room.threads = ThreadsInRoom(left, wanted, started);
  if (room.threads == 0) return room;
  CapArenas(left);
  room.stackBytes =
      std::max(kLimitedStack, static_cast<size_t>(std::max(::sysconf(_SC_THREAD_STACK_MIN), 0L)));
  return room;
}

ThreadStacks::ThreadStacks(size_t bytes) {
#if defined(__GLIBC__)
  if (bytes == 0) return;
  pthread_attr_t attr;
  if (::pthread_getattr_default_np(&attr) != 0) return;
  size_t before = 0;
  if (::pthread_attr_getstacksize(&attr, &before) == 0 && before > bytes &&
      ::pthread_attr_setstacksize(&attr, bytes) == 0 && ::pthread_setattr_default_np(&attr) == 0) {
    before_ = before;
  }
  ::pthread_attr_destroy(&attr);
#else
  (void)bytes;
#endif
}

ThreadStacks::~ThreadStacks() {
#if defined(__GLIBC__)
  if (before_ == 0) return;
  pthread_attr_t attr;
  if (::pthread_getattr_default_np(&attr) != 0) return;
  if (::pthread_attr_setstacksize(&attr, before_) == 0) ::pthread_setattr_default_np(&attr);
  ::pthread_attr_destroy(&attr);
#endif
}

}  // namespace korvantx::host
