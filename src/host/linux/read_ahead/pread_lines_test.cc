// The read-ahead's line cutter against the run's line reading: the same lines of the same
// bytes, whether cut from a file with pread or from bytes read already.
#include "host/linux/read_ahead/pread_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/channel_table.h"
#include "runtime/line_input.h"
#include "runtime/text_output.h"
#include "runtime/trap.h"
#include "support/run_frame.h"
#include "support/temp_drive.h"
#include "support/trap_test_util.h"

namespace korvantx::host {
namespace {

using namespace std::string_literals;

// The lines the run's reading gives of the file, up to its end or the first failure.
std::vector<std::string> RunLines() {
  std::vector<std::string> lines;
  EXPECT_EQ(testing::RaisedCode([] { OpenChannel("I", 2, "IN.TXT", -1); }), 0);
  for (;;) {
    std::string line;
    if (testing::RaisedCode([&] { line = std::string(ReadLine(2).view()); }) != 0) break;
    lines.push_back(line);
  }
  testing::RaisedCode([] { CloseChannel(2); });
  return lines;
}

std::vector<std::string> CutLines(PreadLines& cutter) {
  std::vector<std::string> lines;
  for (std::string line; cutter.Next(&line);) lines.push_back(line);
  EXPECT_EQ(cutter.lines(), static_cast<int64_t>(lines.size()));
  return lines;
}

TEST(PreadLinesTest, CutsTheLinesTheRunReads) {
  static const std::string kCases[] = {
      "ABC\r\nDEF\r\n",
      "ABC\nDEF\r\nGHI\n",
      "X\r\nA ' b\nC ' d\n",
      "X\r\nA\n\n\rB\r\n",
      "A\r\n\n",
      "A\0B\r\n\x1A"
      "C\r\n"s,
      // A byte-order mark is dropped at the very start only, and not when cut short.
      "\xEF\xBB\xBF"
      "ABC\r\nDEF\r\n",
      "\xEF\xBB\xBF"
      "ABC\nDEF\n",
      "\xEF\xBB\xBF",
      "\xEF\xBB\xBF\xEF\xBB\xBF"
      "A\r\n",
      "\xEF\xBB"
      "A\r\n",
      "\xEF\xBB\xBF\x1A"
      "A\r\n",
      "A\r\n\xEF\xBB\xBF"
      "B\r\n",
      "\xEF\xBB\xBF" + std::string(20000, 'x') + "\r\nnext\r\n",
  };
  testing::TempDrive drive;
  testing::ResetTrap();
  InstallOutputTargetReset();
  for (const std::string& bytes : kCases) {
    SCOPED_TRACE(::testing::PrintToString(bytes.substr(0, 40)));
    drive.WriteFile("BBS/IN.TXT", bytes);
    const std::vector<std::string> want = RunLines();
    const int fd = ::open(drive.HostPath("BBS/IN.TXT").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    PreadLines fromFile;
    fromFile.Reset(fd, 0, PreadLines::Ends::kNotYetSeen);
    EXPECT_EQ(CutLines(fromFile), want);
    ::close(fd);
    PreadLines fromBytes;
    fromBytes.ResetToBytes(bytes);
    EXPECT_EQ(CutLines(fromBytes), want);
  }
  testing::RaisedCode([] { CloseAllChannels(); });
}

// Read from an offset past the start, as the pointer file is read ahead of the run: the bytes
// there are a line's, whatever they are.
TEST(PreadLinesTest, ReadFromAnOffsetKeepsAMarkThere) {
  testing::TempDrive drive;
  drive.WriteFile("BBS/IN.TXT",
                  "A\r\n\xEF\xBB\xBF"
                  "B\r\n");
  const int fd = ::open(drive.HostPath("BBS/IN.TXT").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  PreadLines lines;
  lines.Reset(fd, 3, PreadLines::Ends::kDos);
  std::string line;
  ASSERT_TRUE(lines.Next(&line));
  EXPECT_EQ(line,
            "\xEF\xBB\xBF"
            "B");
  EXPECT_FALSE(lines.Next(&line));
  ::close(fd);
}

}  // namespace
}  // namespace korvantx::host
