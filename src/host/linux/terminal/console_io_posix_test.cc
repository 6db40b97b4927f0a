// Console output on a POSIX host: a write that fails (a pipe nobody reads) is dropped.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "runtime/console.h"

namespace korvantx {
namespace {

TEST(ConsoleWritesTest, AFailedWriteIsDroppedAndTheColumnStillCounts) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ::sigaction(SIGPIPE, &ignore, &before);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  {
    ConsoleChannel console;
    console.Start(ConsoleMode::kStream, fds[1], 0);
    console.Write("lost");
    console.LineEnd();
    console.Write("abc");
    console.Flush();
    EXPECT_EQ(console.column(), 3);
  }
  ::close(fds[1]);
  ::sigaction(SIGPIPE, &before, nullptr);
}

}  // namespace
}  // namespace korvantx
