#include "runtime/line_input.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "runtime/channel_table.h"
#include "runtime/text_output.h"
#include "runtime/trap.h"
#include "support/channel_fixture.h"
#include "support/memory_file_system.h"
#include "support/run_frame.h"
#include "support/temp_drive.h"
#include "support/trap_test_util.h"

namespace korvantx {
namespace {

using testing::MemoryFileSystem;
using testing::RaisedCode;
using testing::TempDrive;

using namespace std::string_literals;

// One ReadLine: the line it gives, or the run error it raises.
struct Outcome {
  std::string line;
  uint16_t code = 0;
};
Outcome Line(std::string line) { return Outcome{std::move(line), 0}; }
Outcome Fails(uint16_t code) { return Outcome{std::string(), code}; }

Outcome ReadOne(int16_t number) {
  Outcome got;
  got.code = RaisedCode([&] { got.line = std::string(ReadLine(number).view()); });
  return got;
}

class LineInputTest : public testing::ChannelFixture {};

class LineInputRealTest : public LineInputTest {
 protected:
  TempDrive drive_;
};

TEST_F(LineInputRealTest, LinesOfAFile) {
  const std::string x511(511, 'x');
  const std::string long300(300, 'L');
  static const struct {
    const char* name;
    std::string bytes;
    std::vector<Outcome> outcomes;  // then 62, twice
  } cases[] = {
      {"two lines", "ABC\r\nDEF\r\n", {Line("ABC"), Line("DEF")}},
      {"last line without CR LF", "ABC\r\nDEF", {Line("ABC"), Line("DEF")}},
      {"CR LF alone", "\r\n", {Line("")}},
      {"two empty lines", "\r\n\r\n", {Line(""), Line("")}},
      {"empty file", "", {}},
      // A file whose first line end is a CR: an LF is part of the line.
      {"LF is part of the line", "X\r\nABC\nDEF\r\n", {Line("X"), Line("ABC\nDEF")}},
      {"CR after LF is part of the line", "X\rABC\n\rDEF\r\n", {Line("X"), Line("ABC\n\rDEF")}},
      {"LF LF CR go on", "X\r\nA\n\n\rB\r\n", {Line("X"), Line("A\n\n\rB")}},
      {"LF at the end of the data", "\r\nABC\n", {Line(""), Line("ABC\n")}},
      // A file whose first line end is an LF is a Unix text file: each LF ends a line, and
      // CR LF is one line end; every other rule holds.
      {"Unix: LF ends the line", "ABC\nDEF\n", {Line("ABC"), Line("DEF")}},
      {"Unix: a CR LF line inside", "ABC\nDEF\r\nGHI\n", {Line("ABC"), Line("DEF"), Line("GHI")}},
      {"Unix: the last line without LF", "ABC\nDEF", {Line("ABC"), Line("DEF")}},
      {"Unix: empty lines", "\n\n", {Line(""), Line("")}},
      {"Unix: a CR alone still ends a line", "ABC\nD\rE\n", {Line("ABC"), Line("D"), Line("E")}},
      {"Unix: LF CR", "ABC\n\rDEF\n", {Line("ABC"), Line(""), Line("DEF")}},
      {"Unix: NUL before the first LF", "\0A\n\0\nB"s, {Line("A"), Line(""), Line("B")}},
      {"Unix: 1Ah ends the data",
       "ABC\nDE\x1A"
       "F\n",
       {Line("ABC"), Line("DE")}},
      {"Unix: LF deep in a line",
       "ABCDEFGHIJKLMNOP\nQRSTUVWXYZ\r\nNEXT",
       {Line("ABCDEFGHIJKLMNOP"), Line("QRSTUVWXYZ"), Line("NEXT")}},
      {"Unix: LF ends a block", x511 + "\nZ\n", {Line(x511), Line("Z")}},
      {"Unix: CR LF split across blocks",
       "A\n" + std::string(509, 'y') + "\r\nZ",
       {Line("A"), Line(std::string(509, 'y')), Line("Z")}},
      // The data ended before any line end: nothing decided, nothing changed.
      {"1Ah before any line end", "ABC\x1A\nDEF\n", {Line("ABC")}},
      {"CR alone ends the line, the next byte is put back",
       "ABC\rDEF\r",
       {Line("ABC"), Line("DEF")}},
      {"CR CR LF", "ABC\r\r\n", {Line("ABC"), Line("")}},
      {"1Ah after a line",
       "ABC\r\n\x1A"
       "DEF\r\n",
       {Line("ABC")}},
      {"1Ah inside a line",
       "ABC\x1A"
       "DEF",
       {Line("ABC")}},
      {"1Ah right after CR",
       "ABC\r\x1A"
       "D",
       {Line("ABC")}},
      {"1Ah first",
       "\x1A"
       "ABC\r\n",
       {}},
      {"NUL dropped", "A\0B\r\n"s, {Line("AB")}},
      {"NUL bytes only", "\0\0\0"s, {Line("")}},
      {"tabs and high bytes unchanged", "\t\x80\xFF\xE9\r\n", {Line("\t\x80\xFF\xE9")}},
      // Bytes from 20h up are passed eight at a time: a byte that ends or changes the line
      // inside such a run, and bytes below 20h that do neither, are still seen one by one.
      {"NUL deep in a line",
       "ABCDEFGHIJKLMNOPQ\0RSTUVWXYZ\r\n"s,
       {Line("ABCDEFGHIJKLMNOPQRSTUVWXYZ")}},
      {"1Ah deep in a line", "ABCDEFGHIJKLMNOPQRST\x1AUVW\r\n", {Line("ABCDEFGHIJKLMNOPQRST")}},
      {"LF deep in a line",
       "\rABCDEFGHIJKLMNOP\nQRSTUVWXYZ\r\nNEXT",
       {Line(""), Line("ABCDEFGHIJKLMNOP\nQRSTUVWXYZ"), Line("NEXT")}},
      {"CR at the ninth byte",
       "ABCDEFGH\rIJKLMNOPQRSTU\r\n",
       {Line("ABCDEFGH"), Line("IJKLMNOPQRSTU")}},
      {"tabs and high bytes in long runs",
       "\t\x80"
       "ABCDEFG\xFF"
       "HIJKLMN\tOPQ\x7F\r\n",
       {Line("\t\x80"
             "ABCDEFG\xFF"
             "HIJKLMN\tOPQ\x7F")}},
      // A UTF-8 byte-order mark at the very start of the file is no part of its first line;
      // anywhere else, or cut short, its bytes are kept.
      {"byte-order mark dropped",
       "\xEF\xBB\xBF"
       "ABC\r\nDEF\r\n",
       {Line("ABC"), Line("DEF")}},
      {"Unix: byte-order mark dropped",
       "\xEF\xBB\xBF"
       "ABC\nDEF\n",
       {Line("ABC"), Line("DEF")}},
      {"byte-order mark alone", "\xEF\xBB\xBF", {}},
      {"byte-order mark, then 1Ah",
       "\xEF\xBB\xBF\x1A"
       "ABC\r\n",
       {}},
      {"byte-order mark, then an empty line", "\xEF\xBB\xBF\r\nA", {Line(""), Line("A")}},
      {"a second byte-order mark is kept",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "A\r\n",
       {Line("\xEF\xBB\xBF"
             "A")}},
      {"part of a byte-order mark is kept",
       "\xEF\xBB"
       "A\r\n",
       {Line("\xEF\xBB"
             "A")}},
      {"a byte-order mark after the first line is kept",
       "A\r\n\xEF\xBB\xBF"
       "B\r\n",
       {Line("A"), Line("\xEF\xBB\xBF"
                        "B")}},
      {"300-byte line", long300 + "\r\nX", {Line(long300), Line("X")}},
      {"CR LF split across blocks", x511 + "\r\nNEXT", {Line(x511), Line("NEXT")}},
      {"CR ends a block, next byte put back", x511 + "\rDEF", {Line(x511), Line("DEF")}},
      {"LF ends a block, CR begins the next",
       "\r" + x511 + "\n\rZ\r\n",
       {Line(""), Line(x511 + "\n\rZ")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drive_.WriteFile("BBS/IN.TXT", c.bytes);
    ASSERT_EQ(RaisedCode([] { OpenChannel("I", 2, "IN.TXT", -1); }), 0);
    for (const Outcome& want : c.outcomes) {
      const Outcome got = ReadOne(2);
      EXPECT_EQ(got.code, want.code) << c.name;
      EXPECT_EQ(got.line, want.line) << c.name;
      // A line that holds an LF, which only the DOS rules leave in it, is marked so.
      EXPECT_EQ(FindInputChannel(2)->lineHeldLf, got.line.find('\n') != std::string::npos)
          << c.name;
    }
    EXPECT_EQ(ReadOne(2).code, 62) << c.name;
    EXPECT_EQ(ReadOne(2).code, 62) << c.name << ": at end stays at end";
    ASSERT_NE(FindChannel(2), nullptr) << "the channel stays open at its end";
    EXPECT_EQ(RaisedCode([] { CloseChannel(2); }), 0);
    EXPECT_EQ(RaisedCode([] { CloseChannel(2); }), 0);
  }
}

// The end taken in place: the same lines as ReadLine, then false with the armed target, the
// failure noted as being handled, the line given before left alone and the channel still open
// and still at its end. A failure other than the end is raised as ReadLine raises it.
TEST_F(LineInputRealTest, EndOfDataTakenInPlace) {
  drive_.WriteFile("BBS/IN.TXT", "ABC\r\nDEF");
  ASSERT_EQ(RaisedCode([] { OpenChannel("I", 2, "IN.TXT", -1); }), 0);
  testing::ResetTrap();
  ArmTrap(testing::kTestTarget);
  ByteString line;
  TrapScope taken = kNoTarget;
  for (const char* want : {"ABC", "DEF"}) {
    ASSERT_TRUE(ReadLineOrTakeEnd(2, &line, &taken));
    EXPECT_EQ(line.view(), want);
    EXPECT_EQ(taken, kNoTarget);
    EXPECT_FALSE(Trap().handling);
  }
  EXPECT_FALSE(ReadLineOrTakeEnd(2, &line, &taken));
  EXPECT_EQ(taken, testing::kTestTarget);
  EXPECT_TRUE(Trap().handling);
  EXPECT_EQ(Trap().pendingError, 62);
  EXPECT_EQ(Trap().failingLocation & 0xFFFF, kOpReadLine) << "named as the line read";
  EXPECT_EQ(line.view(), "DEF");
  ASSERT_NE(FindChannel(2), nullptr);
  EndHandling();
  EXPECT_EQ(ReadOne(2).code, 62) << "still at its end";
  EXPECT_EQ(RaisedCode([] {
              ByteString unused;
              TrapScope ignored = kNoTarget;
              ReadLineOrTakeEnd(7, &unused, &ignored);
            }),
            52);
}

TEST_F(LineInputRealTest, LongestLines) {
  static const struct {
    const char* name;
    size_t length;
    std::vector<Outcome> outcomes;
  } cases[] = {
      {"32,766 bytes come back", 32766, {Line(std::string(32766, 'x')), Line("NEXT")}},
      // Lost: the whole line, with its CR LF; the channel goes on with the next line.
      {"32,767 bytes", 32767, {Fails(5), Line("NEXT")}},
      // Gathered per 255 bytes: the 129th piece reaches the limit, after 32,895 bytes.
      {"40,000 bytes", 40000, {Fails(5), Line(std::string(40000 - 129 * 255, 'x')), Line("NEXT")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drive_.WriteFile("BBS/LONG.TXT", std::string(c.length, 'x') + "\r\nNEXT\r\n");
    ASSERT_EQ(RaisedCode([] { OpenChannel("I", 3, "LONG.TXT", -1); }), 0);
    for (const Outcome& want : c.outcomes) {
      const Outcome got = ReadOne(3);
      EXPECT_EQ(got.code, want.code) << c.name;
      EXPECT_EQ(got.line.size(), want.line.size()) << c.name;
      EXPECT_TRUE(got.line == want.line) << c.name;
    }
    EXPECT_EQ(ReadOne(3).code, 62) << c.name;
    CloseChannel(3);
  }
}

TEST_F(LineInputRealTest, OutOfStringSpace) {
  drive_.WriteFile("BBS/IN.TXT", std::string(600, 'y') + "\r\nNEXT\r\n");
  ASSERT_EQ(RaisedCode([] { OpenChannel("I", 2, "IN.TXT", -1); }), 0);
  const size_t saved = StringStore::capacity();
  Outcome got;
  got.code = RaisedCode([&] {
    StringStore::SetCapacity(StringStore::used() + 300);
    ByteString line = ReadLine(2);
    got.line = std::string(line.view());
  });
  StringStore::SetCapacity(saved);
  EXPECT_EQ(got.code, 14);
  // The second piece did not fit: 510 bytes were taken and are lost.
  EXPECT_EQ(ReadOne(2).line, std::string(90, 'y'));
  EXPECT_EQ(ReadOne(2).line, "NEXT");
}

// Which numbers may be read is the channel table's (ChannelsAreFoundByNumberAndDirection).
TEST_F(LineInputRealTest, OneFileOnTwoInputChannels) {
  drive_.WriteFile("BBS/IN.TXT", "A\r\n");
  ASSERT_EQ(RaisedCode([] {
              OpenChannel("I", 3, "IN.TXT", -1);
              OpenChannel("I", 4, "IN.TXT", -1);
            }),
            0);
  // Each reads it from the start.
  EXPECT_EQ(ReadOne(3).line, "A");
  EXPECT_EQ(ReadOne(4).line, "A");
  EXPECT_EQ(ReadOne(4).code, 62);
}

TEST_F(LineInputRealTest, NulDeviceIsAtEndAtOnce) {
  ASSERT_EQ(RaisedCode([] { OpenChannel("I", 2, "nul", -1); }), 0);
  EXPECT_EQ(ReadOne(2).code, 62);
}

// Block sizes, devices and read failures, which a real folder cannot show.
class LineInputFakeTest : public LineInputTest {
 protected:
  void SetUp() override {
    LineInputTest::SetUp();
    fs_.AddDrive('C', "BBS");
    host::SetFiles(&fs_);
  }
  void TearDown() override {
    LineInputTest::TearDown();
    host::SetFiles(nullptr);
  }
  MemoryFileSystem fs_;
};

TEST_F(LineInputFakeTest, DiskFileIsReadInBlocks) {
  fs_.PutFile("C:\\BBS\\BIG.LST", std::string(1300, 'b'));
  ASSERT_EQ(RaisedCode([] { OpenChannel("I", 3, "BIG.LST", -1); }), 0);
  EXPECT_EQ(ReadOne(3).line.size(), 1300u);
  EXPECT_EQ(fs_.readSizes(), (std::vector<size_t>{512, 512, 512, 512}));
}

TEST_F(LineInputFakeTest, CharacterDeviceIsReadByteByByte) {
  fs_.PutFile("C:\\BBS\\CON",
              "AB\x1A"
              "C\r\nD\r\n",
              MemoryFileSystem::Kind::kCharDevice);
  ASSERT_EQ(RaisedCode([] { OpenChannel("I", 2, "CON", -1); }), 0);
  EXPECT_EQ(ReadOne(2).line,
            "AB\x1A"
            "C")
      << "1Ah is an ordinary byte on a device";
  for (size_t size : fs_.readSizes()) EXPECT_EQ(size, 1u);
  EXPECT_EQ(ReadOne(2).line, "D");
  EXPECT_EQ(ReadOne(2).code, 62);
}

// At the console the byte after a CR is the next key, typed who knows when: the line is
// given at its CR, and an LF that comes next still belongs to that line end.
TEST_F(LineInputFakeTest, DeviceLineEndsAtItsCrWithoutWaitingForTheNextKey) {
  fs_.SetKeysComeLater(true);
  fs_.PutFile("C:\\BBS\\CON", "AB\r\nCD\rEF\r\r\n\nG\r", MemoryFileSystem::Kind::kCharDevice);
  ASSERT_EQ(RaisedCode([] { OpenChannel("I", 2, "CON", -1); }), 0);
  EXPECT_EQ(ReadOne(2).line, "AB");
  EXPECT_EQ(fs_.readSizes().size(), 3u) << "waited for the key after the CR";
  EXPECT_EQ(ReadOne(2).line, "CD");
  EXPECT_EQ(ReadOne(2).line, "EF");
  EXPECT_EQ(ReadOne(2).line, "");
  EXPECT_EQ(ReadOne(2).line, "\nG") << "only the LF right after a CR is dropped";
  EXPECT_EQ(ReadOne(2).code, 62);
}

TEST_F(LineInputFakeTest, ReadFailures) {
  static const struct {
    const char* name;
    MemoryFileSystem::Kind kind;
    int err;
    uint16_t code;
  } cases[] = {
      {"disk: lock violation", MemoryFileSystem::Kind::kRegular, EAGAIN, 70},
      {"disk: access refused", MemoryFileSystem::Kind::kRegular, EACCES, 75},
      {"disk: other failure", MemoryFileSystem::Kind::kRegular, EBADF, 75},
      {"disk: medium failure", MemoryFileSystem::Kind::kRegular, EIO, 57},
      {"device: any failure", MemoryFileSystem::Kind::kCharDevice, EAGAIN, 57},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs_.PutFile("C:\\BBS\\IN.TXT", "ONE\r\nTWO\r\n", c.kind);
    ASSERT_EQ(RaisedCode([] { OpenChannel("I", 2, "IN.TXT", -1); }), 0);
    fs_.FailNext(MemoryFileSystem::Call::kRead, c.err);
    EXPECT_EQ(ReadOne(2).code, c.code) << c.name;
    ASSERT_NE(FindChannel(2), nullptr) << c.name << ": the channel stays open";
    EXPECT_EQ(ReadOne(2).line, "ONE") << c.name;
    CloseChannel(2);
  }
}

}  // namespace
}  // namespace korvantx
