/*
 * Runs short print statements against a real file channel and a captured console and compares the
 * bytes that come out. The two placement tests are tables: a case lists steps, RunOp turns a step
 * into a PrintItem or TabTo call, and the loop checks the output and, for file cases, the
 * channel's column. StartConsole comes before a console case so that its output and starting
 * column do not depend on the case before. The last two tests cover when buffered bytes reach the
 * disk and what turns the target back to the console.
 */
#include "runtime/text_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/channel_table.h"
#include "runtime/console.h"
#include "runtime/line_input.h"
#include "runtime/trap.h"
#include "support/channel_fixture.h"
#include "support/console_capture.h"
#include "support/temp_drive.h"
#include "support/trap_test_util.h"

namespace korvantx {
namespace {

using testing::RaisedCode;
using testing::TempDrive;

constexpr PrintSeparator kNone = PrintSeparator::kNoSeparator;
constexpr PrintSeparator kZone = PrintSeparator::kNextZone;
constexpr PrintSeparator kEnd = PrintSeparator::kLineEnd;

// One step of a print statement: an item with its separator, or a TabTo.
struct Op {
  // Decides which fields count: RunOp reads n when this is true, and text and separator when it is
  // false.
  bool tab;
  std::string text;
  PrintSeparator separator;
  int16_t n;
};
Op Item(std::string text, PrintSeparator separator = kNone) {
  return Op{false, std::move(text), separator, 0};
}
Op Tab(int16_t n) { return Op{true, "", kNone, n}; }

void RunOp(const Op& op) {
  if (op.tab) {
    TabTo(op.n);
  } else {
    PrintItem(ByteString(op.text), op.separator);
  }
}

std::string Blanks(size_t n) { return std::string(n, ' '); }

// A real drive for the file channels and the console in stream mode on standard output,
// captured, so what the console wrote can be read back.
class TextOutputTest : public testing::ChannelFixture {
 protected:
  void SetUp() override {
    ChannelFixture::SetUp();
    StartConsole(0);
  }
  void TearDown() override {
    ChannelFixture::TearDown();
    // Flushed while console_ still exists, so bytes a test left behind land in the capture before
    // the shared console restarts at column 0.
    Console().Flush();
    Console().Start(ConsoleMode::kStream, host::kStdoutHandle, 0);
  }

  // Empties what the console wrote so far and sets its column.
  void StartConsole(int column) {
    // The flush comes before the clear: bytes the console still held would otherwise reach the
    // capture later and count as output of the next case.
    Console().Flush();
    console_.Clear();
    Console().Start(ConsoleMode::kStream, host::kStdoutHandle, column);
  }
  std::string ConsoleBytes() {
    Console().Flush();
    return console_.text();
  }

  TempDrive drive_;
  testing::HandleCapture console_{host::kStdoutHandle};
};

TEST_F(TextOutputTest, FileChannelPlacement) {
  const std::string p250(250, 'p');
  // 36 bytes, 24 of them from 20h up: the count runs eight bytes at a time and then one by one.
  std::string mixed;
  // The length is passed because the group starts with a NUL, where a plain C string would end.
  // Five of its bytes are 20h or above (20, 7F, 80, FF, 9B), so four groups take 20 columns and
  // WXYZ makes 24. TabTo 40 aims at column 39 and so writes 15 blanks.
  for (int i = 0; i < 4; ++i) mixed.append("\x00\x1F\x20\x7F\x80\xFF\x1A\x9B", 8);
  mixed.append("WXYZ");
  // With W at 255, TabTo counts mod 255: TabTo 300 gives 299 mod 255 = 44, which is 43 blanks
  // after the one-byte A. The column itself wraps mod 256, so 250 + 100 bytes leave 94. After 255
  // printable bytes TabTo 2 lies to the left and needs a line end; after 256 the column is 0 and
  // one blank is enough.
  static const struct {
    const char* name;
    std::vector<Op> ops;
    std::string file;
    int column;  // of channel 1 before it is closed
  } cases[] = {
      {"13-byte name, TabTo 14 writes no blank",
       {Item("ABCDEFGHI.ZIP"), Tab(14), Item("DATE", kEnd)},
       "ABCDEFGHI.ZIPDATE\r\n",
       0},
      {"14-byte name, TabTo 14 ends the line",
       {Item("ABCDEFGHIJ.ZIP"), Tab(14), Item("DATE", kEnd)},
       "ABCDEFGHIJ.ZIP\r\n" + Blanks(13) + "DATE\r\n",
       0},
      {"TabTo 1 after text", {Item("AB"), Tab(1), Item("C")}, "AB\r\nC", 1},
      {"TabTo 0 after text", {Item("AB"), Tab(0), Item("C")}, "AB\r\nC", 1},
      {"TabTo -5 after text", {Item("AB"), Tab(-5), Item("C")}, "AB\r\nC", 1},
      {"TabTo 1 at column 0", {Tab(1), Item("C")}, "C", 1},
      {"TabTo 300 is column 44", {Item("A"), Tab(300), Item("B")}, "A" + Blanks(43) + "B", 45},
      {"next zone at column 3", {Item("ABC", kZone), Item("X")}, "ABC" + Blanks(11) + "X", 15},
      {"next zone at column 14 writes 14 blanks",
       {Item("ABCDEFGHIJKLMN", kZone), Item("X")},
       "ABCDEFGHIJKLMN" + Blanks(14) + "X",
       29},
      {"next zone at column 56 stays on the line",
       {Item(std::string(56, 'z'), kZone)},
       std::string(56, 'z') + Blanks(14),
       70},
      {"no fit test on a file",
       {Item(p250), Item(std::string(100, 'q'))},
       p250 + std::string(100, 'q'),
       (350 % 256)},
      {"a tab does not advance the column", {Item("\tX"), Tab(3), Item("Y")}, "\tX Y", 3},
      {"an LF leaves the column", {Item("ABC\nD"), Tab(6), Item("E")}, "ABC\nD E", 6},
      {"a CR sets column 0", {Item("ABC\rD"), Tab(3), Item("E")}, "ABC\rD E", 3},
      {"256 printable bytes wrap to column 0",
       {Item(std::string(256, 'w')), Tab(2), Item("Z")},
       std::string(256, 'w') + " Z",
       2},
      {"255 printable bytes leave column 255",
       {Item(std::string(255, 'w')), Tab(2), Item("Z")},
       std::string(255, 'w') + "\r\n Z",
       2},
      {"1Ah and high bytes stored unchanged",
       {Item("A\x1A\xFF"
             "B",
             kEnd)},
       "A\x1A\xFF"
       "B\r\n",
       0},
      {"bytes below 20h take no column, from 20h up one each, in a long item",
       {Item(mixed), Tab(40), Item("E")},
       mixed + Blanks(40 - 1 - 24) + "E",
       40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RaisedCode([] { OpenChannel("O", 1, "MASTER.CAT", -1); }), 0);
    for (const Op& op : c.ops) {
      // Every item is its own print statement here: the target returns after a line end.
      EXPECT_EQ(RaisedCode([&] {
                  SelectOutputChannel(1);
                  RunOp(op);
                }),
                0);
    }
    ASSERT_NE(FindOutputChannel(1), nullptr);
    // The column has to be read while the channel is open, the file after the close, which writes
    // out what the buffer still holds.
    EXPECT_EQ(FindOutputChannel(1)->column, c.column) << c.name;
    EXPECT_EQ(RaisedCode([] { CloseChannel(1); }), 0);
    EXPECT_EQ(drive_.ReadFile("BBS/MASTER.CAT"), c.file) << c.name;
  }
  EXPECT_EQ(ConsoleBytes(), "") << "nothing went to the console";
}

TEST_F(TextOutputTest, ConsolePlacement) {
  const std::string message = ", this pseudo-dir needs to be cleaned !, skipping.";
  // The lengths are asserted because the cases rest on exact sums: "Can't open " has 11 bytes, and
  // 11 + 19 + 50 = 80 still fits the line, while 11 + 20 + 50 = 81 does not.
  ASSERT_EQ(message.size(), 50u);
  const std::string path19 = "C:\\BBS\\AREA\\FOO.LST";
  const std::string path20 = "C:\\BBS\\AREA\\FOO1.LST";
  ASSERT_EQ(path19.size(), 19u);
  ASSERT_EQ(path20.size(), 20u);
  // These 28 bytes and the 20-byte path reach column 48; the next zone needs 8 blanks, and 48 + 8
  // + 14 = 70 fits, so the label lands at 56. The 28-byte path reaches 56, and 56 + 14 + 14 = 84
  // passes 80, so a line end takes the place of the blanks.
  const std::string working = "Working on pseudo-dir area :";
  const std::string listing20 = "C:\\BBS\\FILES\\A17.LST";
  ASSERT_EQ(listing20.size(), 20u);
  const std::string listing28 = "C:\\BBS\\FILES\\GAMES\\AREA7.LST";
  ASSERT_EQ(listing28.size(), 28u);
  static const struct {
    const char* name;
    // Handed to the console without writing anything, so the expected bytes hold no text for it.
    // From column 20, 60 bytes end exactly at 80 and stay; 61 do not fit.
    int startColumn;
    std::vector<Op> ops;
    std::string console;
  } cases[] = {
      {"60 bytes at column 20 stay on the line",
       20,
       {Item(std::string(60, 'a'))},
       std::string(60, 'a')},
      {"61 bytes at column 20 start a new line",
       20,
       {Item(std::string(61, 'a'))},
       "\r\n" + std::string(61, 'a')},
      {"100 bytes at column 0 get no line end, the next item does",
       0,
       {Item(std::string(100, 'b')), Item("X", kEnd)},
       std::string(100, 'b') + "\r\nX\r\n"},
      {"progress line, 20-byte path: label at column 56",
       0,
       {Item(working), Item(listing20, kZone), Item("area 7", kEnd)},
       working + listing20 + Blanks(8) + "area 7\r\n"},
      {"progress line, 28-byte path: label on the next line",
       0,
       {Item(working), Item(listing28, kZone), Item("area 7", kEnd)},
       working + listing28 + "\r\narea 7\r\n"},
      {"next zone at column 14 writes 14 blanks",
       0,
       {Item("ABCDEFGHIJKLMN", kZone), Item("X")},
       "ABCDEFGHIJKLMN" + Blanks(14) + "X"},
      {"next zone at column 42 reaches 56", 42, {Item("", kZone), Item("X")}, Blanks(14) + "X"},
      {"Can't open, 19-byte path: one line",
       0,
       {Item("Can't open "), Item(path19), Item(message, kEnd)},
       "Can't open " + path19 + message + "\r\n"},
      {"Can't open, 20-byte path: the message begins a new line",
       0,
       {Item("Can't open "), Item(path20), Item(message, kEnd)},
       "Can't open " + path20 + "\r\n" + message + "\r\n"},
      {"TabTo 81 is column 0", 0, {Item("AB"), Tab(81), Item("C")}, "AB\r\nC"},
      {"TabTo 81 at column 0", 0, {Tab(81), Item("C")}, "C"},
      {"TabTo 14 after 14 bytes",
       0,
       {Item("ABCDEFGHIJKLMN"), Tab(14), Item("D")},
       "ABCDEFGHIJKLMN\r\n" + Blanks(13) + "D"},
      {"TabTo 300 on the console is column 59", 0, {Tab(300), Item("D")}, Blanks(59) + "D"},
      {"empty item at column 0", 0, {Item("", kEnd)}, "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartConsole(c.startColumn);
    for (const Op& op : c.ops) EXPECT_EQ(RaisedCode([&] { RunOp(op); }), 0) << c.name;
    EXPECT_EQ(ConsoleBytes(), c.console) << c.name;
  }
}

// A full buffer is written when the next byte arrives, not when it fills, so 512 bytes leave the
// replacement empty and the 513th sends them out, staying behind itself until the close. The old
// contents show that MASTER.CAT changes at the close and no sooner.
TEST_F(TextOutputTest, BufferReachesTheFileAtThe513thByte) {
  drive_.WriteFile("BBS/MASTER.CAT", "old contents");
  ASSERT_EQ(RaisedCode([] {
              OpenChannel("O", 1, "MASTER.CAT", -1);
              SelectOutputChannel(1);
              PrintItem(ByteString(std::string(512, 'a')), kNone);
            }),
            0);
  // The bytes go to the replacement that takes MASTER.CAT's place at the close.
  const std::string replacement = "BBS/.MASTER.CAT.korvantx-new-" + std::to_string(::getpid());
  EXPECT_EQ(drive_.ReadFile(replacement), "") << "512 bytes stay in the buffer";
  ASSERT_EQ(RaisedCode([] {
              SelectOutputChannel(1);
              PrintItem("b", kNone);
            }),
            0);
  EXPECT_EQ(drive_.ReadFile(replacement), std::string(512, 'a'));
  EXPECT_EQ(drive_.ReadFile("BBS/MASTER.CAT"), "old contents") << "kept until the close";
  CloseChannel(1);
  EXPECT_FALSE(drive_.Exists(replacement));
  EXPECT_EQ(drive_.ReadFile("BBS/MASTER.CAT"), std::string(512, 'a') + "b");
}

TEST_F(TextOutputTest, SelectingTheOutputChannel) {
  // Which numbers may be selected is the channel table's (ChannelsAreFoundByNumberAndDirection).
  ASSERT_EQ(RaisedCode([] { OpenChannel("O", 1, "MASTER.CAT", -1); }), 0);
  // The target is the console again after a line end, after CloseChannel and after a raise.
  StartConsole(0);
  RaisedCode([] {
    SelectOutputChannel(1);
    PrintItem("file 1", kEnd);
    PrintItem("console 1", kEnd);
    SelectOutputChannel(1);
    PrintItem("file 2 ", kNone);
    // Channel 7 was not opened here, yet closing it turns the target back to the console, while
    // channel 1 stays open for file 3.
    CloseChannel(7);
    PrintItem("console 2", kEnd);
    SelectOutputChannel(1);
    PrintItem("file 3", kNone);
  });
  // Channel 1 is still the target at this point, as file 3 had no line end. The raise for the
  // unopened channel 9 has to bring the console back, since console 3 selects nothing.
  EXPECT_EQ(RaisedCode([] { ReadLine(9); }), 52);
  RaisedCode([] { PrintItem("console 3", kEnd); });
  EXPECT_EQ(ConsoleBytes(), "console 1\r\nconsole 2\r\nconsole 3\r\n");
  CloseChannel(1);
  EXPECT_EQ(drive_.ReadFile("BBS/MASTER.CAT"), "file 1\r\nfile 2 file 3");
}

}  // namespace
}  // namespace korvantx
