/*
 * Checks that a raised failure reaches the armed target or else ends the run with the exact report
 * and exit status. The fixture captures the console and makes the return to the system throw
 * RunEnded, so StatusOf can run a whole ending inside the test program and hand back its status.
 * The trap state is global, so SetUp and TearDown both reset it. The table tests call that pair
 * again for their cases, because an ended run leaves changed state behind.
 */
#include "runtime/trap.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "host/keyboard_requests.h"
#include "host/terminal.h"
#include "runtime/console.h"
#include "runtime/run_end.h"
#include "runtime/run_error.h"
#include "support/console_capture.h"
#include "support/run_frame.h"

namespace korvantx {
namespace {

// Watches whole endings in process: the console is captured and the return to the
// system throws RunEnded instead of ending the test program.
class RunFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ResetTrap();
    testing::ResetRunEnd();
    capture_ = std::make_unique<testing::ConsoleCapture>();
    ASSERT_TRUE(capture_->ok());
    SetReturnToSystem([](int status) { throw RunEnded{status}; });
  }
  void TearDown() override {
    SetReturnToSystem(nullptr);
    capture_.reset();
    testing::ResetTrap();
    testing::ResetRunEnd();
  }

  std::string Output() { return capture_->Text(); }

  // Runs `body` until the run ends; returns the exit status, or -1 when it did not end.
  static int StatusOf(const std::function<void()>& body) {
    // RunEnded is the one type caught: a TrapTaken from the body leaves this function and fails
    // the test, so a failure that went to a target is not mistaken for an ended run.
    try {
      body();
    } catch (const RunEnded& end) {
      return end.status;
    }
    return -1;
  }

  std::unique_ptr<testing::ConsoleCapture> capture_;
};

TEST_F(RunFrameTest, TheArmedTargetTakesAnOrdinaryFailure) {
  ArmTrap(1);
  ArmTrap(3);  // replaces target 1
  StatementCheck(42, 7);
  try {
    ServiceScope scope(kOpReadLine);
    RaiseRunError(kInputPastEndOfFile);
    FAIL() << "RaiseRunError returned";
  } catch (const TrapTaken& taken) {
    EXPECT_EQ(taken.target, 3);
  }
  EXPECT_TRUE(Trap().handling);
  EXPECT_EQ(Trap().pendingError, kInputPastEndOfFile);
  EXPECT_EQ(Trap().failingLine, 42);
  EXPECT_EQ(Trap().failingLocation, (7u << 16) | kOpReadLine);
  EXPECT_EQ(Step().service, kOpNone) << "the service scope is left when the failure unwinds";
  EXPECT_EQ(Output(), "");
}

TEST_F(RunFrameTest, ResumeEndsTheHandlingAndKeepsTheTarget) {
  ArmTrap(2);
  try {
    RaiseRunError(kFileNotFound);
  } catch (const TrapTaken&) {
  }
  try {
    // Handling is still set from the raise above; without it ResumeAt would raise 20 and throw
    // TrapTaken instead of Resumed.
    ResumeAt(9);
    FAIL() << "ResumeAt returned";
  } catch (const Resumed& resumed) {
    EXPECT_EQ(resumed.point, 9);
  }
  EXPECT_FALSE(Trap().handling);
  EXPECT_EQ(Trap().pendingError, 0);
  EXPECT_EQ(Trap().armedTarget, 2);
  // The target is still armed: the next failure goes to it again.
  EXPECT_THROW(RaiseRunError(kDiskFull), TrapTaken);
}

// Taking a failure in place leaves the trap state as the thrown failure leaves it, and ending
// its handling in place as ResumeAt does; a second failure while it is handled, or one with no
// target armed, is reported and ends the run all the same.
TEST_F(RunFrameTest, AFailureTakenInPlaceLeavesTheStateAThrownOneLeaves) {
  ArmTrap(4);
  StatementCheck(41, 9);
  {
    ServiceScope scope(kOpOpenChannel);
    EXPECT_EQ(TakeRunError(kFileNotFound), 4);
  }
  EXPECT_TRUE(Trap().handling);
  EXPECT_EQ(Trap().pendingError, kFileNotFound);
  EXPECT_EQ(Trap().failingLine, 41);
  EXPECT_EQ(Trap().failingLocation, (9u << 16) | kOpOpenChannel);
  EndHandling();
  EXPECT_FALSE(Trap().handling);
  EXPECT_EQ(Trap().pendingError, 0);
  EXPECT_EQ(Trap().armedTarget, 4);
  // Target 4 takes this 20, which sets handling again. That is why the next TakeRunError finds the
  // target busy, reports its failure and ends the run.
  EXPECT_THROW(EndHandling(), TrapTaken) << "nothing is handled: 20 goes to the target";
  EXPECT_EQ(Trap().pendingError, kResumeWithoutError);
  EXPECT_EQ(Output(), "");

  StatementCheck(42, 10);
  EXPECT_EQ(StatusOf([] { TakeRunError(kPathNotFound); }), kExitFailedRun);
  EXPECT_EQ(Output(), "\r\nPath not found in line 42 of module KORVANTM at address 000A:0000\r\n");
}

TEST_F(RunFrameTest, ResumeWithNothingHandledRaisesTwentyToTheArmedTarget) {
  ArmTrap(5);
  try {
    ResumeAt(1);
    FAIL();
  } catch (const TrapTaken& taken) {
    EXPECT_EQ(taken.target, 5);
  }
  EXPECT_EQ(Trap().pendingError, kResumeWithoutError);
  // The low half holds the operation, set here by EndHandling's own ServiceScope because no outer
  // one is open.
  EXPECT_EQ(Trap().failingLocation & 0xFFFF, kOpResume);
}

TEST_F(RunFrameTest, UnhandledReportsByteForByte) {
  static const struct {
    const char* name;
    TrapScope armed;
    bool handling;
    uint16_t code;
    uint16_t line;
    // Printed as four hex digits before the colon: 40 gives 0028, and 65535, the largest value,
    // gives FFFF.
    uint16_t statement;
    const char* report;
  } cases[] = {
      {"no target armed", kNoTarget, false, kFileNotFound, 13, 12,
       "\r\nFile not found in line 13 of module KORVANTM at address 000C:0000\r\n"},
      {"failure while handling", 2, true, kPathFileAccessError, 100, 40,
       "\r\nPath/File access error in line 100 of module KORVANTM at address 0028:0000\r\n"},
      {"fatal code with a target armed", 2, false, kStringSpaceCorrupt, 7, 3,
       "\r\nString space corrupt in line 7 of module KORVANTM at address 0003:0000\r\n"},
      {"no line number class", 2, false, kNoLineNumber, 7, 3,
       "\r\nNo line number in module KORVANTM at address 0003:0000\r\n"},
      {"code without an entry", kNoTarget, false, 1, 500, 65535,
       "\r\nUnprintable error in line 500 of module KORVANTM at address FFFF:0000\r\n"},
      {"unlisted ordinary code", kNoTarget, false, 254, 1, 1,
       "\r\nUnprintable error in line 1 of module KORVANTM at address 0001:0000\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Closes the frame that gtest or the previous case set up, so the calls stay paired and
    // gtest's final TearDown matches the last SetUp made here.
    TearDown();
    SetUp();
    ArmTrap(c.armed);
    // Set directly, so a case can begin inside a recovery without raising a first failure.
    Trap().handling = c.handling;
    StatementCheck(c.line, c.statement);
    EXPECT_EQ(StatusOf([&] { RaiseRunError(c.code); }), kExitFailedRun);
    EXPECT_EQ(Output(), c.report);
  }
}

// ServiceScope sets the service only when none is set, so the inner scope leaves kOpOpenChannel in
// place and the address ends in 0001, not 0009.
TEST_F(RunFrameTest, ReportNamesTheOuterServiceOperation) {
  StatementCheck(13, 12);
  EXPECT_EQ(StatusOf([] {
              ServiceScope outer(kOpOpenChannel);
              ServiceScope inner(kOpString);
              RaiseRunError(kBadFileName);
            }),
            kExitFailedRun);
  EXPECT_EQ(Output(), "\r\nBad file name in line 13 of module KORVANTM at address 000C:0001\r\n");
}

TEST_F(RunFrameTest, EachEndReturnsItsStatus) {
  static const struct {
    const char* name;
    std::function<void()> end;
    int status;
    const char* output;
  } cases[] = {
      {"planned end of a good run", [] { EndRun(); }, kExitGoodRun, ""},
      {"planned end without a command line",
       [] {
         SetPlannedExitStatus(kExitNoCommandLine);
         EndRun();
       },
       kExitNoCommandLine, ""},
      {"planned end clears a handled failure",
       [] {
         // The caught failure leaves handling set and a code pending, yet ending the run from
         // within the recovery still gives the good status and prints nothing.
         ArmTrap(1);
         try {
           RaiseRunError(kInputPastEndOfFile);
         } catch (const TrapTaken&) {
         }
         EndRun();
       },
       kExitGoodRun, ""},
      {"break", [] { BreakRun(); }, kExitBreak, "*Break*"},
      {"start-up failure", [] { FailStartUp(kRunTimeInitError); }, kExitFailedRun,
       "\r\nError during run-time initialization\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    EXPECT_EQ(StatusOf(c.end), c.status);
    EXPECT_EQ(Output(), c.output);
  }
}

// At namespace scope, within reach of exit routines that capture nothing.
int g_calls[3];

// The failure turns a planned good end into a failed one: it is reported although target 1 was
// armed, and the end goes on. Routines that finished are not entered again, while the failed one
// gets a second call, hence the counts 1, 2 and 1. Statement 77 appears as 004D in the address.
TEST_F(RunFrameTest, ExitRoutinesRunOnceEvenWhenOneFails) {
  g_calls[0] = g_calls[1] = g_calls[2] = 0;
  RegisterExitRoutine([] { ++g_calls[0]; });
  RegisterExitRoutine([] {
    // Fails the first time it is entered, as a close that meets a full disk does; the next
    // pass enters it again to finish its work.
    if (++g_calls[1] == 1) RaiseRunError(kDiskFull);
  });
  RegisterExitRoutine([] { ++g_calls[2]; });
  StatementCheck(500, 77);
  ArmTrap(1);
  EXPECT_EQ(StatusOf([] { EndRun(); }), kExitFailedRun);
  EXPECT_EQ(g_calls[0], 1);
  EXPECT_EQ(g_calls[1], 2);
  EXPECT_EQ(g_calls[2], 1);
  EXPECT_EQ(Output(), "\r\nDisk full in line 500 of module KORVANTM at address 004D:0000\r\n");
}

// Passes only if the end stops re-entering a routine that keeps failing; otherwise StatusOf would
// not come back.
TEST_F(RunFrameTest, ARoutineThatAlwaysFailsCannotHoldTheEnd) {
  RegisterExitRoutine([] { RaiseRunError(kDeviceIoError); });
  EXPECT_EQ(StatusOf([] { EndRun(); }), kExitFailedRun);
}

TEST_F(RunFrameTest, StatementCheckActsOnAPendingBreak) {
  StatementCheck(1, 1);  // nothing pending: returns
  KeyboardRequests().fetch_or(kBreakRequest);
  // The check uses up the request: the flags read 0 afterwards, so a later check does not see the
  // same break again.
  EXPECT_EQ(StatusOf([] { StatementCheck(2, 2); }), kExitBreak);
  EXPECT_EQ(Output(), "*Break*");
  EXPECT_EQ(KeyboardRequests().load(), 0u);
  EXPECT_EQ(Trap().pendingError, kTextBreak);
}

}  // namespace
}  // namespace korvantx
