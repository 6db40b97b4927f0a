// A termination signal on a POSIX host is a break request, acted on at the next statement.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "host/keyboard_requests.h"
#include "host/terminal.h"
#include "runtime/console.h"
#include "runtime/run_end.h"
#include "runtime/trap.h"

namespace korvantx {
namespace {

TEST(RunFrameSignalTest, TerminationSignalIsActedOnAtTheNextStatement) {
  EXPECT_EXIT(
      {
        Console().Start(ConsoleMode::kStream, 1, 0);
        host::TakeTerminal();
        StatementCheck(1, 1);
        raise(SIGTERM);
        // The handler only notes the request; the run goes on until the next check.
        if ((KeyboardRequests().load() & kBreakRequest) == 0) std::_Exit(3);
        StatementCheck(2, 2);
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "");
}

}  // namespace
}  // namespace korvantx
