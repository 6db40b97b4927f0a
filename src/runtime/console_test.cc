/*
 * Checks the exact bytes, the column count, the write boundaries and the printer copy that
 * ConsoleChannel gives in stream and screen mode. Table rows go through RunCases, which builds a
 * new PipeConsole for each row and compares the captured text and then the column. CountingConsole
 * puts itself in place of the host's write sink instead, since captured text cannot show where one
 * write ends and the next begins. Both helpers start the channel on standard output and must
 * detach it again before their capture or sink goes away. The printer tests add a temporary file,
 * named through KORVANTX_PRINTER, as a second destination.
 */
#include "runtime/console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/console_io.h"
#include "support/console_capture.h"
#include "support/environment.h"

namespace korvantx {
namespace {

using namespace std::literals;

// The console writing on standard output, captured, read back whole after a flush.
class PipeConsole {
 public:
  // Members are built before this body runs, so the capture is already in place when the console
  // starts on standard output.
  PipeConsole(ConsoleMode mode, int start_column) {
    console.Start(mode, host::kStdoutHandle, start_column);
  }
  // The body of a destructor runs before the members are destroyed, so the console leaves standard
  // output while the capture still exists.
  ~PipeConsole() { console.Start(ConsoleMode::kStream, -1, 0); }
  // Flushes first because text without a line end may still be held in the console. Clearing the
  // capture makes the next call return only newer bytes.
  std::string Output() {
    console.Flush();
    std::string out = capture_.text();
    capture_.Clear();
    return out;
  }

  ConsoleChannel console;

 private:
  testing::HandleCapture capture_{host::kStdoutHandle};
};

struct ByteCase {
  const char* name;
  int start_column;
  // A view made from a plain literal stops at its first NUL, so rows that contain one need the sv
  // suffix to keep their full length.
  std::string_view text;
  bool line_end;  // a LineEnd after the text
  std::string_view expected;
  // The column expected after the write, the optional line end and the flush.
  int column;
};

void RunCases(ConsoleMode mode, const ByteCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const ByteCase& c = cases[i];
    SCOPED_TRACE(c.name);
    // Built inside the loop so that neither the column nor held text passes from one row to the
    // next.
    PipeConsole pipe(mode, c.start_column);
    pipe.console.Write(c.text);
    if (c.line_end) pipe.console.LineEnd();
    EXPECT_EQ(pipe.Output(), c.expected);
    EXPECT_EQ(pipe.console.column(), c.column);
  }
}

const std::string k100 = std::string(100, 'x');

TEST(ConsoleStreamTest, WritesBytesUnchangedAndCountsColumns) {
  // A tab moves to the next multiple of 8: from 3 to 8, and from 8 to 16. From 250 it reaches 256,
  // which the modulo 256 count gives as 0. Here CR and LF each make a line end, so the pair makes
  // two.
  static const ByteCase cases[] = {
      {"plain text", 0, "abc", false, "abc", 3},
      {"line end", 5, "", true, "\r\n", 0},
      {"CR in the text becomes CR LF", 0, "a\rb", false, "a\r\nb", 1},
      {"LF in the text becomes CR LF", 0, "a\nb", false, "a\r\nb", 1},
      {"CR LF in the text is two line ends", 0, "a\r\n", false, "a\r\n\r\n", 0},
      {"tab to the next stop", 3, "\t", false, "\t", 8},
      {"tab on a stop moves a whole stop", 8, "\t", false, "\t", 16},
      {"tab past 255 wraps the count", 250, "\t", false, "\t", 0},
      {"VT sets column 0", 7, "ab\v", false, "ab\v", 0},
      {"FF sets column 0", 7, "\f", false, "\f", 0},
      {"ESC and other controls count one each", 0, "\x1b[2J\a\b\0"sv, false, "\x1b[2J\a\b\0"sv, 7},
      {"high bytes unchanged", 0, "\xb3\xff", false, "\xb3\xff", 2},
      {"column counts modulo 256", 255, "x", false, "x", 0},
      {"no wrap at 80: 100 bytes stay one line", 0, k100, false, k100, 100},
  };
  RunCases(ConsoleMode::kStream, cases, std::size(cases));
}

const std::string kWrapped100 = std::string(80, 'x') + "\r\n" + std::string(20, 'x');

TEST(ConsoleScreenTest, ShowsGlyphsAndEmulatesTheScreen) {
  // The wrap is delayed: a byte that fills the line leaves the column at 80, and only the next
  // glyph sends CR LF first. From 79, "ab" puts a at the edge, then wraps and leaves b at column
  // 1. A line end at 80 therefore gives one CR LF, not two. Columns count glyphs, not the UTF-8
  // bytes sent for them.
  static const ByteCase cases[] = {
      {"plain text", 0, "abc", false, "abc", 3},
      {"line end", 5, "", true, "\r\n", 0},
      {"CR starts the next line", 0, "a\rb", false, "a\r\nb", 1},
      {"LF starts the next line", 0, "a\nb", false, "a\r\nb", 1},
      {"ESC is shown, never sent", 0, "\x1b[2J", false, "\u2190[2J", 4},
      {"bell, backspace, VT, FF are shown", 4, "\a\b\v\f", false, "\u2022\u25d8\u2642\u2640", 8},
      {"NUL is a blank", 0, "\0"sv, false, " ", 1},
      {"DEL is the house", 0, "\x7f", false, "\u2302", 1},
      {"code page letters and lines", 0, "\x80\x9b\xb0\xb3\xc4\xc9\xdb\xe1\xe6\xf8\xfd\xff", false,
       "\u00c7\u00a2\u2591\u2502\u2500\u2554\u2588\u00df\u00b5\u00b0\u00b2\u00a0", 12},
      {"tab from column 0 writes 8 blanks", 0, "\t", false, "        ", 8},
      {"tab writes blanks to the next stop", 3, "\t", false, "     ", 8},
      {"tab on a stop writes a whole stop", 8, "\t", false, "        ", 16},
      {"tab at 79 fills the line", 79, "\t", false, " ", 80},
      {"tab at 80 wraps first", 80, "\t", false, "\r\n        ", 8},
      {"100 bytes wrap after 80", 0, k100, false, kWrapped100, 20},
      {"a byte at 80 wraps", 79, "ab", false, "a\r\nb", 1},
      {"a glyph at 80 wraps", 80, "\x1b", false, "\r\n\u2190", 1},
      {"CR at 80 is one line end", 80, "\r", false, "\r\n", 0},
      {"line end at 80 is one line end", 80, "", true, "\r\n", 0},
  };
  RunCases(ConsoleMode::kScreen, cases, std::size(cases));
}

TEST(ConsoleScreenTest, ControlBytesShowThePcSymbols) {
  // 01h to 1Fh without tab, LF and CR, which act instead.
  std::string controls;
  // Of these 31 bytes three are left out, so 28 glyphs and a final column of 28 are expected.
  for (int b = 1; b < 0x20; ++b) {
    if (b != '\t' && b != '\n' && b != '\r') controls += static_cast<char>(b);
  }
  PipeConsole pipe(ConsoleMode::kScreen, 0);
  pipe.console.Write(controls);
  EXPECT_EQ(pipe.Output(), "☺☻♥♦♣♠•◘♂♀♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼");
  EXPECT_EQ(pipe.console.column(), 28);
}

// Whatever is printed, the terminal receives valid UTF-8 with no control byte but CR and LF.
TEST(ConsoleScreenTest, NoByteReachesTheTerminalAsAControl) {
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  PipeConsole pipe(ConsoleMode::kScreen, 0);
  pipe.console.Write(every);
  const std::string out = pipe.Output();
  size_t i = 0;
  while (i < out.size()) {
    // Where char is signed, a byte from 80h up would be negative and fail the comparison with
    // 0x20.
    const auto lead = static_cast<unsigned char>(out[i]);
    ASSERT_TRUE(lead >= 0x20 || lead == '\r' || lead == '\n') << "control byte at " << i;
    ASSERT_NE(lead, 0x7F) << "DEL at " << i;
    // Gets the sequence length from its first byte: E2h gives 3, C3h gives 2, and 80h to BFh gives
    // 0, as such a byte cannot begin a character.
    const size_t length = lead < 0x80 ? 1 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    ASSERT_NE(length, 0u) << "stray continuation byte at " << i;
    // Must come before the loop below, which would otherwise index past the end on a cut-off
    // sequence.
    ASSERT_LE(i + length, out.size());
    for (size_t k = 1; k < length; ++k) {
      ASSERT_EQ(static_cast<unsigned char>(out[i + k]) & 0xC0, 0x80) << "at " << i;
    }
    i += length;
  }
}

// The console on standard output, every write the host is asked for kept as one string.
class CountingConsole : public host::WriteSink {
 public:
  explicit CountingConsole(ConsoleMode mode) : before_(host::SetWriteSink(this)) {
    console.Start(mode, host::kStdoutHandle, 0);
  }
  ~CountingConsole() override {
    // Detaches the console while this object is still the sink, so a write made by Start still
    // arrives here; the earlier sink is put back only afterwards.
    console.Start(ConsoleMode::kStream, -1, 0);
    host::SetWriteSink(before_);
  }
  // Standard output is recorded and goes no further. Other handles are passed to the earlier sink,
  // and the result is false when there was none.
  bool Write(int handle, const char* bytes, size_t n) override {
    if (handle != host::kStdoutHandle)
      return before_ != nullptr && before_->Write(handle, bytes, n);
    writes_.emplace_back(bytes, n);
    return true;
  }
  // The writes made since the last call, one string each.
  std::vector<std::string> Writes() { return std::move(writes_); }

  ConsoleChannel console;

 private:
  host::WriteSink* const before_;
  std::vector<std::string> writes_;
};

TEST(ConsoleWritesTest, OneWritePerLineNotPerByte) {
  for (const ConsoleMode mode : {ConsoleMode::kStream, ConsoleMode::kScreen}) {
    SCOPED_TRACE(mode == ConsoleMode::kStream ? "stream" : "screen");
    CountingConsole c(mode);

    // A progress line made of several items is one write, sent at its line end.
    c.console.Write("Working on pseudo-dir area :");
    c.console.Write("C:\\BBS\\AREA1.LST");
    EXPECT_TRUE(c.Writes().empty()) << "sent before the line end";
    c.console.Write("    ");
    c.console.Write("Area 1");
    c.console.LineEnd();
    EXPECT_EQ(c.Writes(), std::vector<std::string>{
                              "Working on pseudo-dir area :C:\\BBS\\AREA1.LST    Area 1\r\n"});

    // A line end inside the text sends what came before it.
    c.console.Write("abc\rdef");
    // The CR sends "abc" with its line end, while "def" stays held until the flush.
    EXPECT_EQ(c.Writes(), std::vector<std::string>{"abc\r\n"});
    c.console.Flush();
    EXPECT_EQ(c.Writes(), std::vector<std::string>{"def"});

    // A 100-byte item is one write in both modes: the screen's wrap does not send.
    c.console.Write(k100);
    c.console.LineEnd();
    EXPECT_EQ(c.Writes().size(), 1u);

    // A long item goes out in full buffers.
    c.console.Write(std::string(10000, 'y'));
    c.console.Flush();
    const std::vector<std::string> writes = c.Writes();
    size_t total = 0;
    for (const std::string& w : writes) total += w.size();
    EXPECT_LE(writes.size(), 3u);
    // A lower bound, because screen mode adds a CR LF at each wrap: 10,000 bytes fill 125 lines,
    // with 124 wraps between them.
    EXPECT_GE(total, 10000u);
  }
}

class PrinterEchoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    dir_ = (std::filesystem::temp_directory_path() /
            ("korvantx-printer-" + std::to_string(seed() % 1000000000)))
               .string();
    // create_directory returns false for a folder that already exists, so a repeated random name
    // stops the test instead of sharing files.
    ASSERT_TRUE(std::filesystem::create_directory(dir_));
    // Not LPT1: on Windows that name is the printer port in any folder.
    printer_ = dir_ + "/PRINTER.TXT";
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a value left here would reach later tests.
    testing::SetEnvironment("KORVANTX_PRINTER", nullptr);
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing.
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Printed() const {
    // Binary mode keeps CR LF from being translated on Windows. A file that cannot be opened reads
    // as an empty string.
    std::ifstream in(printer_, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  std::string dir_;
  std::string printer_;
};

TEST_F(PrinterEchoTest, CopiesTheStreamBytesWhileOn) {
  { std::ofstream(printer_, std::ios::binary) << "kept\r\n"; }
  testing::SetEnvironment("KORVANTX_PRINTER", printer_.c_str());
  PipeConsole pipe(ConsoleMode::kScreen, 0);
  ConsoleChannel& console = pipe.console;
  console.Write("before");
  console.LineEnd();
  console.ToggleEcho();
  EXPECT_TRUE(console.echo());
  // The printer gets the raw bytes with CR LF line ends and no wrap, while the screen shows
  // glyphs and wraps at 80.
  console.Write("on\x1b\t|\n");
  console.Write(k100);
  console.LineEnd();
  console.ToggleEcho();
  EXPECT_FALSE(console.echo());
  console.Write("after");
  console.LineEnd();
  // "on" and the ESC glyph take columns 0 to 2, so the tab becomes five blanks up to column 8.
  EXPECT_EQ(pipe.Output(), "before\r\non\u2190     |\r\n" + kWrapped100 + "\r\nafter\r\n");
  // "before" and "after" are missing because echo was off for them, and "kept" shows that opening
  // the printer file does not empty it.
  EXPECT_EQ(Printed(), "kept\r\non\x1b\t|\r\n" + k100 + "\r\n");

  // On again: appended to what the printer already holds.
  console.ToggleEcho();
  console.Write("again");
  // Echo is still on and no line end has come, so the flush has to bring "again" to the printer
  // file.
  console.Flush();
  EXPECT_EQ(Printed(), "kept\r\non\x1b\t|\r\n" + k100 + "\r\nagain");
}

TEST_F(PrinterEchoTest, NoPrinterNoEcho) {
  static const struct {
    const char* name;
    const char* printer;  // nullptr: KORVANTX_PRINTER unset
  } cases[] = {
      {"unset", nullptr},
      {"empty", ""},
      {"cannot be opened", "/nonexistent-korvantx-dir/LPT1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SetEnvironment("KORVANTX_PRINTER", c.printer);
    PipeConsole pipe(ConsoleMode::kStream, 0);
    pipe.console.ToggleEcho();
    // When no printer can be opened the toggle leaves echo off, and the text must still reach
    // standard output.
    EXPECT_FALSE(pipe.console.echo());
    pipe.console.Write("text");
    EXPECT_EQ(pipe.Output(), "text");
  }
}

}  // namespace
}  // namespace korvantx
