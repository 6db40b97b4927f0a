// The channel table on files only a POSIX host has: a FIFO, and a device that refuses every
// write as a full disk does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "runtime/channel_table.h"
#include "runtime/console.h"
#include "runtime/line_input.h"
#include "runtime/text_output.h"
#include "runtime/trap.h"
#include "support/channel_fixture.h"
#include "support/console_capture.h"
#include "support/temp_drive.h"
#include "support/trap_test_util.h"

namespace korvantx {
namespace {

using testing::RaisedCode;

constexpr PrintSeparator kEnd = PrintSeparator::kLineEnd;

class ChannelsPosixTest : public testing::ChannelFixture {
 protected:
  void SetUp() override {
    ChannelFixture::SetUp();
    Console().Start(ConsoleMode::kStream, host::kStdoutHandle, 0);
  }
  std::string ConsoleBytes() {
    Console().Flush();
    return console_.text();
  }

  testing::TempDrive drive_;
  testing::HandleCapture console_{host::kStdoutHandle};
};

// A full disk for real: the catalogue file is the device /dev/full, which refuses every write
// with ENOSPC.
TEST_F(ChannelsPosixTest, AFifoIsNeverOpenedForInput) {
  ASSERT_EQ(mkfifo(drive_.HostPath("BBS/PIPE").c_str(), 0600), 0);
  EXPECT_EQ(RaisedCode([] { OpenChannel("I", 2, "PIPE", -1); }), 53);
  EXPECT_EQ(FindInputChannel(2), nullptr);
}

TEST_F(ChannelsPosixTest, FullDiskClosesTheChannel) {
  std::filesystem::create_symlink("/dev/full", drive_.HostPath("BBS/MASTER.CAT"));
  ASSERT_EQ(RaisedCode([] { OpenChannel("O", 1, "MASTER.CAT", -1); }), 0);
  const std::string line(100, 'c');
  uint16_t code = 0;
  int printed = 0;
  for (int i = 0; i < 10 && code == 0; ++i) {
    code = RaisedCode([&] {
      SelectOutputChannel(1);
      PrintItem(ByteString(line), kEnd);
    });
    if (code == 0) ++printed;
  }
  EXPECT_EQ(code, 61);
  EXPECT_EQ(printed, 5) << "the sixth line holds the 513th byte";
  EXPECT_EQ(FindChannel(1), nullptr);
  EXPECT_EQ(RaisedCode([] { SelectOutputChannel(1); }), 52);
  EXPECT_EQ(RaisedCode([] { PrintItem("after", kEnd); }), 0) << "the console is the target";
  EXPECT_EQ(ConsoleBytes(), "after\r\n");

  // At the close: the buffer's last bytes meet the full disk too.
  ASSERT_EQ(RaisedCode([] {
              OpenChannel("O", 1, "MASTER.CAT", -1);
              SelectOutputChannel(1);
              PrintItem("one line", kEnd);
            }),
            0);
  EXPECT_EQ(RaisedCode([] { CloseChannel(1); }), 61);
  EXPECT_EQ(FindChannel(1), nullptr);
}

}  // namespace
}  // namespace korvantx
