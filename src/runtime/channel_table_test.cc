/*
 * Drives the channel table through its public calls and checks the run error each one raises, what
 * the file then holds and whether the channel number is free again. RaisedCode turns a raised run
 * error into a number, 0 meaning that none came, so expected failures fit into tables of cases.
 * One fixture works on a temporary drive and checks full paths, the order of the opening checks,
 * sharing and replacement; the other puts a memory file system under the host layer, where one
 * chosen call can be made to fail or the disk to fill. Output is printed through
 * SelectOutputChannel and PrintItem and reaches the file when the 512-byte buffer overflows or the
 * channel is closed, so most write failures are armed just before one of those two points.
 */
#include "runtime/channel_table.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host_errno.h"
#include "runtime/console.h"
#include "runtime/line_input.h"
#include "runtime/run_end.h"
#include "runtime/text_output.h"
#include "runtime/trap.h"
#include "support/channel_fixture.h"
#include "support/console_capture.h"
#include "support/failing_allocation.h"
#include "support/memory_file_system.h"
#include "support/run_frame.h"
#include "support/temp_drive.h"
#include "support/trap_test_util.h"

namespace korvantx {
namespace {

using testing::MemoryFileSystem;
using testing::RaisedCode;
using testing::TempDrive;

// Channels over a temporary drive. The expected paths below rely on C: with the current directory
// \BBS, which is why files are put under "BBS/" and opened by bare names.
class ChannelTableTest : public testing::ChannelFixture {
 protected:
  // D: is mapped as well and its current directory is the root, so "d:a.b" becomes "D:\A.B" where
  // the same name on C: would gain "BBS". E: and Q: stay unmapped for the cases that expect 68.
  ChannelTableTest() : drive_({{'D', "DRIVED"}}) {}

  TempDrive drive_;
};

TEST_F(ChannelTableTest, FullPathRules) {
  // With "C:\" in front, 126 characters make exactly 129, the longest path taken. One more X gives
  // 130 and 64, while a separator at the end is not counted. A part that is too long but removed
  // by a later ".." does no harm, because the finished path is what gets measured: "C:\Z" is 4
  // characters.
  const std::string long126(126, 'X');
  static const struct {
    const char* name;
    std::string input;
    // Compared in the failing cases too: the string is assigned only after MakeFullPath returns,
    // so a raise leaves it empty.
    std::string full;  // "" when `code` is raised
    uint16_t code;
  } cases[] = {
      {"relative name against the current directory", "mastER.CAT", "C:\\BBS\\MASTER.CAT", 0},
      {"relative folders", "files/area7.lst", "C:\\BBS\\FILES\\AREA7.LST", 0},
      {"rooted with backslash", "\\bbs\\x.lst", "C:\\BBS\\X.LST", 0},
      {"rooted with slash", "/bbs/x.lst", "C:\\BBS\\X.LST", 0},
      {"dot dropped", ".\\a.b", "C:\\BBS\\A.B", 0},
      {"dot-dot pops the current directory", "..\\x", "C:\\X", 0},
      {"dot-dot inside the name", "a\\..\\b", "C:\\BBS\\B", 0},
      {"doubled separators", "c:\\bbs\\\\f", "C:\\BBS\\F", 0},
      {"a trailing separator is kept", "c:\\bbs\\\\f\\", "C:\\BBS\\F\\", 0},
      {"a trailing slash is kept as a backslash", "bbs/", "C:\\BBS\\BBS\\", 0},
      {"dot-dot to the root with a trailing separator", "\\bbs\\..\\", "C:\\", 0},
      {"129 characters and a trailing separator", "\\" + long126 + "\\", "C:\\" + long126 + "\\",
       0},
      {"drive prefix, root current directory", "d:a.b", "D:\\A.B", 0},
      {"drive root", "D:\\", "D:\\", 0},
      {"drive prefix alone", "d:", "D:\\", 0},
      {"blank and high bytes are kept", "a b\xE9", "C:\\BBS\\A B\xE9", 0},
      {"129 characters", "\\" + long126, "C:\\" + long126, 0},
      {"length counted after dot-dot", "\\" + long126 + "YYYY\\..\\Z", "C:\\Z", 0},
      {"130 characters", "\\" + long126 + "X", "", 64},
      {"dot-dot above the root", "..\\..\\x", "", 64},
      {"dot-dot at the root", "\\..", "", 64},
      {"unmapped drive, relative", "e:x", "", 68},
      {"unmapped drive, rooted", "E:\\X", "", 68},
      {"unmapped drive comes before a bad name", "e:a*b", "", 68},
      {"digit before a colon is a drive that does not exist", "1:x", "", 68},
      {"sign before a colon is a drive that does not exist", "@:x", "", 68},
      {"colon before a colon is a drive that does not exist", "::x", "", 68},
      {"double quote", "a\"b", "", 64},
      {"plus", "a+b", "", 64},
      {"comma", "a,b", "", 64},
      {"colon outside the drive prefix", "c:a:b", "", 64},
      {"semicolon", "a;b", "", 64},
      {"less-than", "a<b", "", 64},
      {"equals", "a=b", "", 64},
      {"greater-than", "a>b", "", 64},
      {"left bracket", "a[b", "", 64},
      {"right bracket", "a]b", "", 64},
      {"vertical bar", "a|b", "", 64},
      {"star", "*.lst", "", 64},
      {"question mark", "area?.lst", "", 64},
      {"control byte",
       "a\x1F"
       "b",
       "", 64},
      {"tab", "a\tb", "", 64},
      {"two dots in a part", "a.b.c", "", 64},
      {"two dots in a folder", "x.y.z\\a", "", 64},
      {"part beginning with a dot", ".profile", "", 64},
      {"three dots", "...", "", 64},
      {"already a full path", "C:\\BBS\\A.ZIP", "C:\\BBS\\A.ZIP", 0},
      {"full form with a part ending in a dot", "C:\\A.\\B", "C:\\A.\\B", 0},
      {"full form with lower case", "C:\\BBS\\a.zip", "C:\\BBS\\A.ZIP", 0},
      {"full form with doubled separators", "C:\\BBS\\\\A", "C:\\BBS\\A", 0},
      {"full form with a dot part", "C:\\.\\A", "C:\\A", 0},
      {"full form with dot-dot", "C:\\A\\..\\B", "C:\\B", 0},
      {"full form with a slash", "C:\\BBS/A", "C:\\BBS\\A", 0},
      {"full form with a trailing separator", "C:\\BBS\\", "C:\\BBS\\", 0},
      {"full form with two dots in a part", "C:\\BBS\\A.B.C", "", 64},
      {"full form with a part beginning with a dot", "C:\\BBS\\.X", "", 64},
      {"full form with a forbidden byte", "C:\\BBS\\A+B", "", 64},
      {"full form on an unmapped drive", "E:\\X.ZIP", "", 68},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string full;
    // The result is copied into a std::string inside the lambda, so the check below does not
    // depend on how long the ByteString lives.
    const uint16_t code =
        RaisedCode([&] { full = std::string(MakeFullPath(ByteString(c.input)).view()); });
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(full, c.full) << c.name;
  }
}

// Several rows break more than one rule at once, and the code raised shows which check came first.
// The first row has an empty mode, an empty name, number 0 and record length 0, which alone would
// give 54, 52, 52 and 5; 54 wins. A new check placed between the old ones should get a row of this
// kind.
TEST_F(ChannelTableTest, OpenChecksComeInOrder) {
  drive_.WriteFile("BBS/IN.TXT", "x\r\n");
  // Channel 9 stays open for the whole table. It makes the "number in use" row possible, and it
  // holds IN.TXT open so that the last row, output to the same file spelled in lower case with its
  // drive, meets 55.
  ASSERT_EQ(RaisedCode([] { OpenChannel("I", 9, "IN.TXT", -1); }), 0);
  static const struct {
    const char* name;
    const char* mode;
    int16_t number;
    const char* file;
    int16_t recordLength;
    uint16_t code;
  } cases[] = {
      {"empty mode before anything", "", 0, "", 0, 54},
      {"unknown mode letter", "X", 1, "IN.TXT", -1, 54},
      {"empty name before the number", "O", 0, "", -1, 52},
      {"bad name before the number", "I", 0, "A*B", -1, 64},
      {"unmapped drive before the number", "I", 300, "Q:IN.TXT", -1, 68},
      {"number 0", "I", 0, "IN.TXT", -1, 52},
      {"number 256", "I", 256, "IN.TXT", -1, 52},
      {"negative number", "I", -3, "IN.TXT", -1, 52},
      {"number in use before the record length", "I", 9, "IN.TXT", 0, 55},
      {"record length 0", "I", 1, "IN.TXT", 0, 5},
      {"record length -2", "O", 1, "OUT.TXT", -2, 5},
      {"missing input file", "i", 1, "NONE.TXT", -1, 53},
      {"missing folder, input", "I", 1, "NOWHERE\\IN.TXT", -1, 76},
      {"missing folder, output", "O", 1, "NOWHERE\\OUT.TXT", -1, 76},
      {"a file used as a folder", "I", 1, "IN.TXT\\X", -1, 76},
      {"directory for input", "I", 1, "\\BBS", -1, 75},
      {"directory for output", "O", 1, "\\BBS", -1, 75},
      {"output on a file open for input", "O", 1, "c:\\bbs\\in.txt", -1, 55},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RaisedCode([&] { OpenChannel(c.mode, c.number, c.file, c.recordLength); }), c.code)
        << c.name;
    // Channel 9 is left out because it is open on purpose, and numbers outside 1 to 255 because
    // FindChannel gives null for them whatever happened.
    if (c.number >= 1 && c.number <= 255 && c.number != 9) {
      EXPECT_EQ(FindChannel(c.number), nullptr)
          << c.name << ": a failed open leaves the number free";
    }
  }
  // Two rows name OUT.TXT as output. The one with record length -2 reaches the last of the
  // argument checks and must still be refused before the host is asked to create anything.
  EXPECT_FALSE(drive_.Exists("BBS/OUT.TXT"));
}

// A line is read from an open input channel and output goes to an open output channel: any
// other number, and a channel open the other way, is refused with the run error that says so.
TEST_F(ChannelTableTest, ChannelsAreFoundByNumberAndDirection) {
  // One line is enough: of all the numbers tried, channel 2 alone can be read, and it is read
  // once, so the end of the data is not met.
  drive_.WriteFile("BBS/IN.TXT", "A\r\n");
  ASSERT_EQ(RaisedCode([] {
              OpenChannel("O", 1, "OUT.CAT", -1);
              OpenChannel("I", 2, "IN.TXT", -1);
            }),
            0);
  static const struct {
    const char* name;
    int16_t number;
    uint16_t read;    // the code ReadLine raises, 0 for a line
    uint16_t select;  // the code SelectOutputChannel raises
  } cases[] = {
      {"number 0", 0, 52, 52}, {"number 256", 256, 52, 52},  {"negative number", -1, 52, 52},
      {"not open", 5, 52, 52}, {"output channel", 1, 62, 0}, {"input channel", 2, 0, 54},
  };
  for (const auto& c : cases) {
    // Both directions are tried on the same number, so the two open channels each show one success
    // and one refusal: reading channel 1 gives 62, printing on channel 2 gives 54.
    EXPECT_EQ(RaisedCode([&] { ReadLine(c.number); }), c.read) << c.name;
    EXPECT_EQ(RaisedCode([&] { SelectOutputChannel(c.number); }), c.select) << c.name;
  }
}

TEST_F(ChannelTableTest, InputModesAndSharing) {
  drive_.WriteFile("BBS/AREA.LST", "A\r\n");
  static const struct {
    const char* mode;
  } modes[] = {{"I"}, {"i"}, {"input"}, {"R"}, {"a"}, {"B"}};
  // "R", "a" and "B" are accepted and, like "I", end in an input channel; "input" shows that the
  // letters after the first do not matter. The name is given in lower case and must be held as the
  // upper-cased full path.
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    ASSERT_EQ(RaisedCode([&] { OpenChannel(m.mode, 3, "area.lst", -1); }), 0) << m.mode;
    ASSERT_NE(FindInputChannel(3), nullptr) << m.mode;
    EXPECT_EQ(FindInputChannel(3)->path, "C:\\BBS\\AREA.LST");
    EXPECT_EQ(FindInputChannel(3)->capacity, kDefaultBufferSize);
    // Without this close the next mode would find number 3 in use and raise 55.
    CloseChannel(3);
  }
  // One file on two input channels at once, but never output on a file that is open.
  EXPECT_EQ(RaisedCode([] { OpenChannel("I", 3, "AREA.LST", -1); }), 0);
  // The same file under another spelling. The comparison for output works on full paths, so
  // "AREA.LST", "\BBS\AREA.LST" and "/bbs/area.lst" count as one file, and the output opening that
  // follows is refused although the channels holding it are input channels.
  EXPECT_EQ(RaisedCode([] { OpenChannel("I", 4, "\\BBS\\AREA.LST", -1); }), 0);
  EXPECT_EQ(RaisedCode([] { OpenChannel("O", 5, "/bbs/area.lst", -1); }), 55);
  EXPECT_EQ(RaisedCode([] { OpenChannel("O", 1, "OUT.CAT", -1); }), 0);
  // Output against output: channel 1 has the file under the same full path, upper-cased, even
  // though nothing exists on disk under that name yet.
  EXPECT_EQ(RaisedCode([] { OpenChannel("O", 2, "out.cat", -1); }), 55);
  // The file being replaced keeps its old contents, which an input channel reads.
  drive_.WriteFile("BBS/OLD.CAT", "old\r\n");
  // Number 2 can be used here because the refused opening above left it free.
  EXPECT_EQ(RaisedCode([] { OpenChannel("O", 2, "old.cat", -1); }), 0);
  EXPECT_EQ(RaisedCode([] { OpenChannel("I", 6, "old.cat", -1); }), 0)
      << "input is not checked against open channels";
  EXPECT_EQ(ReadLine(6).view(), "old");
  EXPECT_EQ(RaisedCode([] { OpenChannel("I", 8, "out.cat", -1); }), 53)
      << "a new output file does not exist before it is closed";
  // A positive record length sets the buffer's size.
  EXPECT_EQ(RaisedCode([] { OpenChannel("I", 7, "AREA.LST", 128); }), 0);
  // The same file opened with -1 has a capacity of 512, so 128 can only come from the record
  // length.
  EXPECT_EQ(FindInputChannel(7)->capacity, 128);
}

TEST_F(ChannelTableTest, DevicesForInput) {
  ASSERT_EQ(RaisedCode([] { OpenChannel("I", 2, "NUL", -1); }), 0);
  ASSERT_NE(FindInputChannel(2), nullptr);
  EXPECT_TRUE(FindInputChannel(2)->device);
  // The record length of -1 would ask for 512 bytes; being a device overrides it.
  EXPECT_EQ(FindInputChannel(2)->capacity, 1);
}

// The empty file comes from the close and not from the opening: the old text is still there in
// between. An output channel that prints nothing therefore still replaces its file, provided
// outputs are not being held back.
TEST_F(ChannelTableTest, OutputOpenedAndClosedWithoutOutputLeavesTheFileEmpty) {
  drive_.WriteFile("BBS/MASTER.CAT", "old catalogue\r\n");
  ASSERT_EQ(RaisedCode([] { OpenChannel("O", 1, "mastER.CAT", -1); }), 0);
  EXPECT_EQ(FindOutputChannel(1)->path, "C:\\BBS\\MASTER.CAT");
  EXPECT_EQ(drive_.ReadFile("BBS/MASTER.CAT"), "old catalogue\r\n") << "nothing goes at opening";
  EXPECT_EQ(RaisedCode([] { CloseChannel(1); }), 0);
  EXPECT_EQ(drive_.ReadFile("BBS/MASTER.CAT"), "");
  EXPECT_EQ(FindChannel(1), nullptr);
  // Closing must tolerate numbers that are free or out of range, unlike opening, which raises 52
  // for 0 and 300.
  EXPECT_EQ(RaisedCode([] { CloseChannel(1); }), 0) << "closing a free number does nothing";
  EXPECT_EQ(RaisedCode([] { CloseChannel(0); }), 0);
  EXPECT_EQ(RaisedCode([] { CloseChannel(300); }), 0);
}

TEST_F(ChannelTableTest, OutputCreatesAMissingFileUnderTheUpperCasedName) {
  ASSERT_EQ(RaisedCode([] { OpenChannel("O", 1, "new.cat", -1); }), 0);
  EXPECT_FALSE(drive_.Exists("BBS/NEW.CAT")) << "it comes into being whole, at the close";
  SelectOutputChannel(1);
  // Six bytes with the line end, far below the buffer's 512, so they wait in memory until
  // CloseChannel writes them.
  PrintItem("line", PrintSeparator::kLineEnd);
  CloseChannel(1);
  EXPECT_TRUE(drive_.Exists("BBS/NEW.CAT"));
  EXPECT_EQ(drive_.ReadFile("BBS/NEW.CAT"), "line\r\n") << "no 1Ah or anything else at the close";
}

TEST_F(ChannelTableTest, OutOfMemoryLeavesTheNumberFreeAndTheFileAlone) {
  // The failure is armed in the allocator of the test build; where that cannot be done, the
  // openings below would simply succeed and the expected 7 would not come.
  if (!kNothrowAllocationFails) GTEST_SKIP() << "no allocation can be made to fail here";
  drive_.WriteFile("BBS/MASTER.CAT", "kept");
  drive_.WriteFile("BBS/IN.TXT", "x\r\n");
  // Armed for a single allocation, so it must stand directly before the opening it is meant for.
  FailNextNothrowAllocation();
  EXPECT_EQ(RaisedCode([] { OpenChannel("O", 1, "MASTER.CAT", -1); }), 7);
  EXPECT_EQ(FindChannel(1), nullptr);
  EXPECT_EQ(drive_.ReadFile("BBS/MASTER.CAT"), "kept");
  // An input channel kept from an earlier close would serve the opening without any memory:
  // one held open takes it.
  ASSERT_EQ(RaisedCode([] { OpenChannel("I", 3, "IN.TXT", -1); }), 0);
  FailNextNothrowAllocation();
  EXPECT_EQ(RaisedCode([] { OpenChannel("I", 2, "MASTER.CAT", -1); }), 7);
  EXPECT_EQ(FindChannel(2), nullptr);
  CloseChannel(3);
  // Output is refused with 55 on a path that an open channel holds, so this success shows that
  // neither failed opening left MASTER.CAT in the table.
  EXPECT_EQ(RaisedCode([] { OpenChannel("O", 1, "MASTER.CAT", -1); }), 0)
      << "the file was closed again, so it is not open twice";
}

// Cases the real file system cannot show (running as root, lock violations, failing writes).
class ChannelTableFakeTest : public testing::ChannelFixture {
 protected:
  // The memory file system goes in before the base fixture is set up and is taken out after the
  // base is torn down, so whatever the base does with files in either step reaches fs_. Reversing
  // either order would split one test's handles between two file systems.
  void SetUp() override {
    fs_.AddDrive('C', "BBS");
    host::SetFiles(&fs_);
    ChannelFixture::SetUp();
  }
  void TearDown() override {
    ChannelFixture::TearDown();
    // fs_ dies with the fixture; clearing the pointer keeps the host layer from holding an object
    // that is gone.
    host::SetFiles(nullptr);
  }

  // Written in place: bytes show up in Contents as soon as a buffer is written, where the
  // temporary drive keeps the old file until the close.
  MemoryFileSystem fs_;
};

// The code depends on the errno, on where it arose and on the operation. ENOENT in a folder on the
// way gives 76, and ELOOP, which has no code of its own, falls back to 53 for input but to 67 for
// output. EACCES gives 75 in both directions.
TEST_F(ChannelTableFakeTest, HostRefusalsOfOpening) {
  using Call = MemoryFileSystem::Call;
  static const struct {
    const char* name;
    const char* mode;
    Call call;
    int err;
    bool inFolder;
    uint16_t code;
  } cases[] = {
      {"input: access refused", "I", Call::kOpenRead, EACCES, false, 75},
      {"input: not permitted", "I", Call::kOpenRead, EPERM, false, 75},
      {"input: lock violation", "I", Call::kOpenRead, EAGAIN, false, 70},
      {"input: busy text file", "I", Call::kOpenRead, ETXTBSY, false, 70},
      {"input: device failure", "I", Call::kOpenRead, EIO, false, 57},
      {"input: folder missing", "I", Call::kOpenRead, ENOENT, true, 76},
      {"input: other refusal", "I", Call::kOpenRead, ELOOP, false, 53},
      {"output: read-only file", "O", Call::kOpenWrite, EACCES, false, 75},
      {"output: read-only disk", "O", Call::kOpenWrite, EROFS, false, 70},
      {"output: lock violation", "O", Call::kOpenWrite, EAGAIN, false, 70},
      {"output: folder is not a folder", "O", Call::kOpenWrite, ENOTDIR, true, 76},
      {"output: other refusal", "O", Call::kOpenWrite, ELOOP, false, 67},
      {"create: directory full", "O", Call::kCreate, ENOSPC, false, 67},
      {"create: access refused", "O", Call::kCreate, EACCES, false, 75},
      {"create: read-only disk", "O", Call::kCreate, EROFS, false, 70},
  };
  fs_.PutFile("C:\\BBS\\F.TXT", "data");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Creation is reached only for a file that is missing.
    const char* file = c.call == Call::kCreate ? "NEW.TXT" : "F.TXT";
    // Only the next call of this kind fails, so the rows do not disturb one another. The file is
    // chosen to match: for an existing F.TXT the create call would not be made and the failure
    // would stay armed for a later row.
    fs_.FailNext(c.call, c.err, c.inFolder);
    EXPECT_EQ(RaisedCode([&] { OpenChannel(c.mode, 4, file, -1); }), c.code) << c.name;
    EXPECT_EQ(FindChannel(4), nullptr) << c.name;
    // A refused opening must give back whatever it took from the host, not just the channel
    // number.
    EXPECT_EQ(fs_.openHandles(), 0u) << c.name;
  }
  EXPECT_EQ(fs_.Contents("C:\\BBS\\F.TXT"), "data");
}

// What an opening, a read and a closing learn goes to the record the channel's opener handed it,
// and to no other: beside it, a channel opened with a record of its own notes nothing there.
TEST_F(ChannelTableFakeTest, OutcomesGoToTheRecordOfTheChannelsOpener) {
  using Call = MemoryFileSystem::Call;
  fs_.PutFile("C:\\BBS\\F.TXT", "line\r\n");
  fs_.PutFile("C:\\BBS\\MASTER.CAT", "old");
  ChannelOutcomes mine;
  ChannelOutcomes other;
  // Channel 2 stays open on the same input file until near the end, beside all the failures noted
  // in `mine`. If outcomes were kept per file or in one shared place, the checks on `other` at the
  // end would find them.
  ASSERT_EQ(RaisedCode([&] { OpenChannel("I", 2, "F.TXT", -1, &other); }), 0);
  const std::string input = "C:\\BBS\\F.TXT";
  const std::string output = "C:\\BBS\\MASTER.CAT";

  fs_.FailNext(Call::kOpenRead, EACCES);
  EXPECT_EQ(RaisedCode([&] { OpenChannel("I", 4, "F.TXT", -1, &mine); }), 75);
  EXPECT_EQ(mine.refusedInput.path, input);
  EXPECT_EQ(mine.refusedInput.err, EACCES);
  EXPECT_EQ(mine.hostFailure.code, 75);
  EXPECT_EQ(mine.hostFailure.err, EACCES);
  // The next opening clears the refusal; the failure stays the last one made of an errno.
  ASSERT_EQ(RaisedCode([&] { OpenChannel("I", 4, "F.TXT", -1, &mine); }), 0);
  EXPECT_EQ(mine.refusedInput.path, "");
  EXPECT_EQ(mine.hostFailure.err, EACCES);
  // A read of the channel notes its failure in the same record.
  fs_.FailNext(Call::kRead, EIO);
  // The opening succeeded without reading data, so the first ReadLine is what makes the read call
  // that fails. The channel remains open afterwards, as the clean close below shows.
  EXPECT_EQ(RaisedCode([] { (void)ReadLine(4); }), 57);
  EXPECT_EQ(mine.hostFailure.code, 57);
  EXPECT_EQ(mine.hostFailure.err, EIO);
  ASSERT_EQ(RaisedCode([] { CloseChannel(4); }), 0);

  fs_.FailNext(Call::kOpenWrite, EACCES);
  EXPECT_EQ(RaisedCode([&] { OpenChannel("O", 1, "MASTER.CAT", -1, &mine); }), 75);
  EXPECT_EQ(mine.refusedOutput.path, output);
  EXPECT_EQ(mine.refusedOutput.err, EACCES);
  // MASTER.CAT was put there at the start, so the refusal concerns a file that exists and not one
  // that could not be created.
  EXPECT_TRUE(mine.refusedOutput.existing);
  // Closed before the output is whole, with nothing written: the file is left as it was.
  HoldOutputsUntilWhole();
  // The failed opening before left number 1 free and the path unheld, so both can be used again at
  // once.
  ASSERT_EQ(RaisedCode([&] { OpenChannel("O", 1, "MASTER.CAT", -1, &mine); }), 0);
  ASSERT_EQ(RaisedCode([] { CloseChannel(1); }), 0);
  EXPECT_EQ(mine.leftAsTheyWere, std::vector<std::string>{output});
  EXPECT_EQ(mine.lastClosed.path, output);
  EXPECT_FALSE(mine.lastClosed.wroteFile);
  EXPECT_TRUE(mine.lastClosed.existedBefore);
  // Closed once the output is whole: the file holds what the channel wrote.
  CommitOutputsOnClose();
  // Same steps as before with nothing printed; what differs is the commit. The file now ends up
  // empty and is listed in `replaced`, where the held close left "old" alone and listed it in
  // `leftAsTheyWere`.
  ASSERT_EQ(RaisedCode([&] { OpenChannel("O", 1, "MASTER.CAT", -1, &mine); }), 0);
  ASSERT_EQ(RaisedCode([] { CloseChannel(1); }), 0);
  EXPECT_EQ(mine.replaced, std::vector<std::string>{output});
  EXPECT_TRUE(mine.lastClosed.wroteFile);
  EXPECT_EQ(fs_.Contents(output), "");

  ASSERT_EQ(RaisedCode([] { CloseChannel(2); }), 0);
  EXPECT_EQ(other.refusedInput.path, "");
  EXPECT_EQ(other.hostFailure.code, 0);
  EXPECT_EQ(other.refusedOutput.path, "");
  EXPECT_EQ(other.lastClosed.path, "");
  EXPECT_TRUE(other.leftAsTheyWere.empty() && other.replaced.empty());
}

// No descriptor left (the host gave up its own before it says so) is no failure of the file:
// no target takes it for a missing file or listing; the run ends with 67 "Too many files".
TEST_F(ChannelTableFakeTest, NoFreeHandleEndsTheRunWhateverTargetIsArmed) {
  using Call = MemoryFileSystem::Call;
  static const struct {
    const char* name;
    const char* mode;
    Call call;
    int err;
    bool takeInPlace;  // through OpenInputChannel, which takes a refusal without a throw
  } cases[] = {
      {"input: no free handle", "I", Call::kOpenRead, EMFILE, false},
      {"input: system table full", "I", Call::kOpenRead, ENFILE, false},
      {"input taken in place: no free handle", "I", Call::kOpenRead, EMFILE, true},
      {"output: no free handle", "O", Call::kOpenWrite, EMFILE, false},
      {"create: system table full", "O", Call::kCreate, ENFILE, false},
  };
  fs_.PutFile("C:\\BBS\\F.TXT", "data");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ResetRunEnd();
    // The real hook would end the process. Throwing RunEnded instead brings the exit status back
    // to the test, and RaisedCode lets that exception through because it is no run error.
    SetReturnToSystem([](int status) { throw RunEnded{status}; });
    testing::ConsoleCapture capture;
    const char* file = c.call == Call::kCreate ? "NEW.TXT" : "F.TXT";
    fs_.FailNext(c.call, c.err);
    // Neither value changes unless something happens: -1 means that the run did not end, and
    // `taken` is assigned only if RaisedCode returns normally.
    int status = -1;
    uint16_t taken = 0;
    try {
      taken = RaisedCode([&] {
        if (c.takeInPlace) {
          // This path hands a refusal back as null when a target takes it, so it has to leave out
          // the descriptor errors by itself; the throwing path alone would not prove that.
          OpenInputChannel(4, ByteString(file));
        } else {
          OpenChannel(c.mode, 4, file, -1);
        }
      });
    } catch (const RunEnded& end) {
      status = end.status;
    }
    SetReturnToSystem(nullptr);
    // A non-zero value would mean that a target had taken the error as an ordinary 67.
    EXPECT_EQ(taken, 0) << c.name;
    EXPECT_EQ(status, kExitFailedRun) << c.name;
    EXPECT_NE(capture.Text().find("\r\nToo many files in line "), std::string::npos) << c.name;
    EXPECT_EQ(FindChannel(4), nullptr) << c.name;
    // The ended run leaves its state in the trap and in the run-end code; both are cleared so that
    // the next row starts a fresh run.
    testing::ResetTrap();
    testing::ResetRunEnd();
  }
  EXPECT_EQ(fs_.Contents("C:\\BBS\\F.TXT"), "data");
}

TEST_F(ChannelTableFakeTest, BufferWriteFailures) {
  using Call = MemoryFileSystem::Call;
  static const struct {
    const char* name;
    Call call;
    int err;
    uint16_t code;
    // Running out of room (61, from ENOSPC or the quota errno) closes the channel at once; a
    // refusal leaves it open and its number in use.
    bool staysOpen;
  } cases[] = {
      {"write: lock violation", Call::kWrite, EAGAIN, 70, true},
      {"write: access refused", Call::kWrite, EACCES, 75, true},
      {"write: other failure", Call::kWrite, EBADF, 75, true},
      {"write: disk full", Call::kWrite, ENOSPC, 61, false},
      {"write: quota", Call::kWrite, host::kErrQuota, 61, false},
      {"cutting: lock violation", Call::kTruncate, EAGAIN, 70, true},
      {"cutting: other failure", Call::kTruncate, EINVAL, 75, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Put back for each row, since the row before may have cut the file off or closed it empty.
    fs_.PutFile("C:\\BBS\\MASTER.CAT", "old");
    ASSERT_EQ(RaisedCode([] { OpenChannel("O", 1, "MASTER.CAT", -1); }), 0);
    fs_.FailNext(c.call, c.err);
    // One byte more than the buffer holds, so the write takes place inside PrintItem and not at
    // the close. The first buffer write also cuts off the old contents, which is how the two
    // truncate rows are reached.
    const std::string block(513, 'x');
    EXPECT_EQ(RaisedCode([&] {
                SelectOutputChannel(1);
                PrintItem(ByteString(block), PrintSeparator::kNoSeparator);
              }),
              c.code)
        << c.name;
    EXPECT_EQ(FindChannel(1) != nullptr, c.staysOpen) << c.name;
    EXPECT_EQ(fs_.openHandles(), c.staysOpen ? 1u : 0u) << c.name;
    // The output target is the console again after the raise.
    EXPECT_EQ(RaisedCode([] { PrintItem("", PrintSeparator::kNoSeparator); }), 0);
    // Succeeds in both situations: a number already freed is passed over, and a channel still open
    // has an emptied buffer, so the refused bytes are not tried again.
    EXPECT_EQ(RaisedCode([] { CloseChannel(1); }), 0) << c.name;
    EXPECT_EQ(fs_.openHandles(), 0u);
  }
}

TEST_F(ChannelTableFakeTest, ShortWriteIsDiskFull) {
  // 1000 bytes are printed. The first 512 fit, leaving 700 - 512 = 188, and the remaining 488 wait
  // for the close, where only part of them can be placed.
  fs_.SetDiskSpace(700);
  ASSERT_EQ(RaisedCode([] { OpenChannel("O", 1, "MASTER.CAT", -1); }), 0);
  SelectOutputChannel(1);
  PrintItem(ByteString(std::string(1000, 'x')), PrintSeparator::kNoSeparator);  // first 512 written
  EXPECT_EQ(fs_.Contents("C:\\BBS\\MASTER.CAT").size(), 512u);
  EXPECT_EQ(RaisedCode([] { CloseChannel(1); }), 61) << "488 bytes held, 188 room left";
  EXPECT_EQ(FindChannel(1), nullptr);
  EXPECT_EQ(fs_.openHandles(), 0u);
}

TEST_F(ChannelTableFakeTest, AFailedWriteCutsTheFileBackToItsLastWholeLine) {
  // The first line's CR is the last byte of the first block, its LF the first of the next.
  const std::string first = std::string(511, 'a') + "\r\n";
  // After the first line the file holds 512 bytes, ending in the CR, and the LF waits in the
  // buffer. The second print makes that 1 + 100 + 2 = 103 bytes, written at the close. With 600
  // bytes of disk 88 of them fit, the LF among them, and the cut goes back to 513. With 512
  // nothing fits, no line is whole and the file is cut to 0. With 513 just the LF fits, which
  // completes the first line.
  static const struct {
    const char* name;
    size_t diskSpace;
    bool failWrite;
    uint16_t code;
    std::string left;
  } cases[] = {
      {"short write after the LF", 600, false, 61, first},
      {"short write before the LF", 512, false, 61, ""},
      {"no room after the first line", 513, false, 61, first},
      {"refused write: the CR without its LF goes too", SIZE_MAX, true, 75, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs_.PutFile("C:\\BBS\\MASTER.CAT", "");
    fs_.SetDiskSpace(c.diskSpace);
    ASSERT_EQ(RaisedCode([&] {
                OpenChannel("O", 1, "MASTER.CAT", -1);
                SelectOutputChannel(1);
                PrintItem(ByteString(std::string(511, 'a')), PrintSeparator::kLineEnd);
              }),
              0);
    // Armed after the first block is safely in the file, so it hits the second write. The 512
    // bytes already placed hold no whole line and must go as well.
    if (c.failWrite) fs_.FailNext(MemoryFileSystem::Call::kWrite, EACCES);
    EXPECT_EQ(RaisedCode([] {
                SelectOutputChannel(1);
                PrintItem(ByteString(std::string(100, 'b')), PrintSeparator::kLineEnd);
                CloseChannel(1);
              }),
              c.code);
    EXPECT_EQ(fs_.Contents("C:\\BBS\\MASTER.CAT"), c.left);
    if (FindChannel(1) != nullptr) {
      // Still open after a refusal: the next line follows the whole lines, from column 0.
      EXPECT_EQ(RaisedCode([] {
                  SelectOutputChannel(1);
                  PrintItem("c", PrintSeparator::kNoSeparator);
                  TabTo(5);
                  PrintItem("d", PrintSeparator::kLineEnd);
                  CloseChannel(1);
                }),
                0);
      EXPECT_EQ(fs_.Contents("C:\\BBS\\MASTER.CAT"), c.left + "c   d\r\n");
    }
    EXPECT_EQ(fs_.openHandles(), 0u);
    fs_.SetDiskSpace(SIZE_MAX);
  }
}

TEST_F(ChannelTableFakeTest, FailedCloseStillFreesTheNumberAndCloseAllGoesOn) {
  ASSERT_EQ(RaisedCode([] {
              OpenChannel("O", 1, "ONE.CAT", -1);
              // Input is opened on a file that channel 1 is writing, which is allowed; it also
              // puts a channel between the two outputs for CloseAllChannels to reach in number
              // order.
              OpenChannel("I", 2, "ONE.CAT", -1);
              OpenChannel("O", 3, "THREE.CAT", -1);
              SelectOutputChannel(1);
              PrintItem("one", PrintSeparator::kLineEnd);
              SelectOutputChannel(3);
              PrintItem("three", PrintSeparator::kLineEnd);
            }),
            0);
  // Number order makes channel 1 the first to write its buffer, so the failure falls on ONE.CAT
  // and not on THREE.CAT.
  fs_.FailNext(MemoryFileSystem::Call::kWrite, EIO);
  EXPECT_EQ(RaisedCode([] { CloseAllChannels(); }), 57);
  EXPECT_EQ(FindChannel(1), nullptr) << "the failing channel is closed before the raise";
  // The raise stops the pass at channel 1. The caller has to call again for the rest, which works
  // because the failed channel is no longer in the table and cannot fail a second time.
  EXPECT_NE(FindChannel(3), nullptr);
  EXPECT_EQ(RaisedCode([] { CloseAllChannels(); }), 0);
  EXPECT_EQ(FindChannel(2), nullptr);
  EXPECT_EQ(FindChannel(3), nullptr);
  EXPECT_EQ(fs_.Contents("C:\\BBS\\THREE.CAT"), "three\r\n");
  EXPECT_EQ(fs_.openHandles(), 0u);

  // A failing close of the file itself is raised as well, after the number is freed.
  ASSERT_EQ(RaisedCode([] { OpenChannel("I", 4, "ONE.CAT", -1); }), 0);
  // An input channel has nothing to write, so the error can come from closing the handle alone.
  fs_.FailNext(MemoryFileSystem::Call::kClose, EIO);
  EXPECT_EQ(RaisedCode([] { CloseChannel(4); }), 57);
  EXPECT_EQ(FindChannel(4), nullptr);
}

// The exit routine: every end of the run writes the last buffer, and a failing channel does
// not keep the others from being closed.
TEST_F(ChannelTableFakeTest, FinishRunClosesEveryChannel) {
  // The report goes to the console, captured.
  testing::HandleCapture report(host::kStdoutHandle);
  Console().Start(ConsoleMode::kStream, host::kStdoutHandle, 0);

  testing::ResetRunEnd();
  // Makes CloseAllChannels an exit routine, so EndRun reaches the open channels without the test
  // closing them.
  RegisterChannelTable();
  SetReturnToSystem([](int status) { throw RunEnded{status}; });
  ASSERT_EQ(RaisedCode([] {
              OpenChannel("O", 1, "FIRST.CAT", -1);
              OpenChannel("O", 2, "SECOND.CAT", -1);
              SelectOutputChannel(1);
              PrintItem("first", PrintSeparator::kLineEnd);
              SelectOutputChannel(2);
              PrintItem("second", PrintSeparator::kLineEnd);
            }),
            0);
  // Meant for channel 1, which is closed first. SECOND.CAT can be written only if closing goes on
  // after that error.
  fs_.FailNext(MemoryFileSystem::Call::kWrite, EACCES);
  testing::ResetTrap();
  int status = -1;
  try {
    EndRun();
  } catch (const RunEnded& ended) {
    status = ended.status;
  }
  EXPECT_EQ(status, kExitFailedRun);
  // The error met while closing is still pending at the end, and it turns an otherwise normal end
  // into a failed run.
  EXPECT_EQ(Trap().pendingError, 75);
  EXPECT_EQ(FindChannel(1), nullptr);
  EXPECT_EQ(FindChannel(2), nullptr);
  EXPECT_EQ(fs_.Contents("C:\\BBS\\SECOND.CAT"), "second\r\n");
  EXPECT_EQ(fs_.openHandles(), 0u);

  // Pushes out what the console still holds while the capture is in place, before the hooks are
  // reset and the console is started again.
  Console().Flush();
  SetReturnToSystem(nullptr);
  testing::ResetRunEnd();
  testing::ResetTrap();
  Console().Start(ConsoleMode::kStream, host::kStdoutHandle, 0);
}

}  // namespace
}  // namespace korvantx
