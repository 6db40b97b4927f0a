// The frame of a test that opens channels: the run's trap state as a new run has it, the
// output target put back to the console after every raise, and no channel left open after it.
#ifndef KORVANTX_TESTS_SUPPORT_CHANNEL_FIXTURE_H_
#define KORVANTX_TESTS_SUPPORT_CHANNEL_FIXTURE_H_

#include <gtest/gtest.h>

#include "runtime/channel_table.h"
#include "runtime/text_output.h"
#include "support/run_frame.h"
#include "support/trap_test_util.h"

namespace korvantx::testing {

// A fixture that sets more up calls these first in its own SetUp, and TearDown while the
// file system the channels were opened on is still in place.
class ChannelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTrap();
    InstallOutputTargetReset();
  }
  // Closes whatever the test left open.
  void TearDown() override {
    RaisedCode([] { CloseAllChannels(); });
  }
};

}  // namespace korvantx::testing

#endif  // KORVANTX_TESTS_SUPPORT_CHANNEL_FIXTURE_H_
