// The read-ahead's threads under a limit on the address space (ulimit -v, RLIMIT_AS): each
// thread's stack and malloc arena are address space the run itself may need later, so a
// thread taken there could turn a run that fits into one that runs out of memory. Under such
// a limit the threads get small stacks, share the malloc arenas that fit, and are only as many
// as leave the run most of the room; where the room is tight, none are started at all.
#ifndef KORVANTX_HOST_LINUX_READ_AHEAD_THREAD_ROOM_H_
#define KORVANTX_HOST_LINUX_READ_AHEAD_THREAD_ROOM_H_

#include <cstddef>

namespace korvantx::host {

struct ThreadRoom {
  size_t threads = 0;     // how many of the threads asked for may be started
  size_t stackBytes = 0;  // the stack each of them gets; 0: the system's own
};

// The room for `wanted` more threads beside the `started` ones the read-ahead runs already,
// as the process's limit on the address space and what it maps now leave it. Without a limit
// all of them, with the system's stacks. Under one, the malloc arenas the threads may make are
// capped at once (before any of them allocates) to the ones that fit.
ThreadRoom RoomForThreads(size_t wanted, size_t started);

// The address space the threads may take of `room` bytes left under the limit, and what
// each costs: pure arithmetic, for RoomForThreads and its tests.
size_t ThreadsInRoom(size_t room, size_t wanted, size_t started);

// While it lives, the threads started (std::thread among them) get stacks of `bytes`; 0
// leaves the system's. The default the process had comes back when it goes.
class ThreadStacks {
 public:
  explicit ThreadStacks(size_t bytes);
  ~ThreadStacks();
  ThreadStacks(const ThreadStacks&) = delete;
  ThreadStacks& operator=(const ThreadStacks&) = delete;

 private:
  size_t before_ = 0;  // the default stack size to put back; 0: nothing was changed
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_READ_AHEAD_THREAD_ROOM_H_
