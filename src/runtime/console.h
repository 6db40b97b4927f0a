// The console: the output channel without a number, always open, 80 columns wide.
//
// Screen mode when standard output is a terminal: the 80-column PC text screen is emulated,
// every byte shown as its code page 437 glyph in UTF-8 (control bytes too, so nothing printed
// can reach the terminal as an escape sequence); CR and LF start a new line, a tab writes
// blanks to the next multiple of 8, and a printable byte at column 80 first wraps the line.
// Stream mode otherwise: bytes go out unchanged, CR or LF as CR LF, the column counted modulo
// 256. Output reaches the terminal or standard output at the latest at every line end and
// before the program waits or ends; it is written per item or line, not per byte. While the
// printer echo is on, every console byte is copied to the printer as well.
#ifndef KORVANTX_RUNTIME_CONSOLE_H_
#define KORVANTX_RUNTIME_CONSOLE_H_

#include <string_view>

namespace korvantx {

enum class ConsoleMode { kScreen, kStream };

class ConsoleChannel {
 public:
  static constexpr int kWidth = 80;

  // Fixes the mode for the run and the column the cursor stands in (0 from a command line).
  // Standard output is written through `out_fd`.
  void Start(ConsoleMode mode, int out_fd = 1, int start_column = 0);

  ConsoleMode mode() const { return mode_; }
  // 0-based column of the next byte: 0 to 80 in screen mode, 0 to 255 in stream mode.
  int column() const { return column_; }

  // Writes each byte by the console's byte rule. No fit test: that is the print layer's.
  void Write(std::string_view bytes);
  // A line end: CR LF in stream mode, a move to the next screen line in screen mode.
  void LineEnd();
  // Everything written so far reaches the terminal or standard output now.
  void Flush();

  // Printer echo. The printer is the file or device named by KORVANTX_PRINTER (appended to);
  // without it ToggleEcho does nothing.
  void ToggleEcho();
  bool echo() const { return echo_; }

 private:
  ConsoleMode mode_ = ConsoleMode::kStream;
  int fd_ = 1;
  int column_ = 0;
  bool echo_ = false;
  int printer_fd_ = -1;
  // Pending bytes, sent at a line end, when full, and by Flush.
  char pending_[4096];
  unsigned pending_len_ = 0;
  friend class ConsoleTestPeer;
};

ConsoleChannel& Console();

}  // namespace korvantx

#endif  // KORVANTX_RUNTIME_CONSOLE_H_
