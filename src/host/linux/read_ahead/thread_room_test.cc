#include "host/linux/read_ahead/thread_room.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace korvantx::host {
namespace {

// The stack size a std::thread started now gets.
size_t StackOfANewThread() {
  size_t size = 0;
  std::thread([&size] {
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
      ::pthread_attr_getstacksize(&attr, &size);
      ::pthread_attr_destroy(&attr);
    }
  }).join();
  return size;
}

TEST(ThreadStacksTest, ThreadsStartedMeanwhileGetTheSmallStackThenTheDefaultComesBack) {
  const size_t before = StackOfANewThread();
  ASSERT_GT(before, size_t{256} << 10);
  {
    const ThreadStacks stacks(size_t{256} << 10);
    // glibc rounds up to whole pages and may put the thread's static TLS on top.
    const size_t small = StackOfANewThread();
    EXPECT_GE(small, size_t{256} << 10);
    EXPECT_LT(small, size_t{320} << 10);
  }
  EXPECT_EQ(StackOfANewThread(), before);
  {
    const ThreadStacks unchanged(0);
    EXPECT_EQ(StackOfANewThread(), before);
  }
}

// The threads' part of the room: none where the room is tight, never more than asked for,
// and those already started count against it.
TEST(ThreadRoomTest, ThreadsTakeAQuarterOfTheRoomAtMost) {
  constexpr size_t kMiB = size_t{1} << 20;
  struct Case {
    size_t room, wanted, started, threads;
  } const cases[] = {
      {0, 8, 0, 0},         {8 * kMiB, 8, 0, 0},     {10 * kMiB, 8, 0, 1},
      {16 * kMiB, 8, 0, 4}, {16 * kMiB, 2, 0, 2},    {16 * kMiB, 8, 3, 1},
      {16 * kMiB, 8, 8, 0}, {120 * kMiB, 64, 0, 56}, {size_t{3} << 30, 64, 0, 64},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThreadsInRoom(c.room, c.wanted, c.started), c.threads)
        << c.room / kMiB << " MiB, " << c.wanted << " wanted, " << c.started << " started";
  }
}

}  // namespace
}  // namespace korvantx::host
