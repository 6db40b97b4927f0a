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
//
// Screen mode in detail. Only CR (0Dh), LF (0Ah) and tab (09h) act on the cursor. Every other
// byte takes one column and shows its glyph: 01h to 1Fh as the PC's symbols (a bell, a
// backspace, an ESC or a form feed is shown, never performed), 00h as a blank, 7Fh as the
// house, 80h to FFh as the code page's letters, lines and blocks. A CR or LF is sent as
// "\r\n"; a wrap at column 80 also sends "\r\n" but is not a line end of the text and does
// not flush.
//
// Writing. Bytes are collected and sent at every line end of the text (LineEnd, or a CR or
// LF inside it), when the collection is full, and by Flush. Callers flush before the program
// waits (the closing prompt) so that text without a line end is seen. A write interrupted by
// a signal is retried; a write that fails is dropped (printing on the console raises nothing).
//
// Printer echo. The printer receives the bytes the console would write in stream mode (CR LF
// line ends, every other byte unchanged, no wraps), whatever the console's mode, and is
// written together with the console. It is opened for appending on the first ToggleEcho that
// turns the echo on and stays open for the run; when it cannot be opened the echo stays off.
#ifndef KORVANTX_RUNTIME_CONSOLE_H_
#define KORVANTX_RUNTIME_CONSOLE_H_

#include <string_view>

namespace korvantx {

enum class ConsoleMode { kScreen, kStream };

class ConsoleChannel {
 public:
  static constexpr int kWidth = 80;

  ConsoleChannel() = default;
  // Sends what is still collected and closes the printer.
  ~ConsoleChannel();
  ConsoleChannel(const ConsoleChannel&) = delete;
  ConsoleChannel& operator=(const ConsoleChannel&) = delete;

  // Fixes the mode for the run and the column the cursor stands in (0 from a command line).
  // Standard output is written through `out_fd`. Bytes still collected for the previous
  // descriptor are sent there first.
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
  void StreamByte(unsigned char byte);
  void ScreenByte(unsigned char byte);
  // Shows one glyph-taking byte at the cursor, wrapping first at column 80.
  void ScreenGlyph(unsigned char byte);
  // Line end of the text: "\r\n" on the console and the printer, column 0, then a flush.
  void EndLine();
  void Append(const char* bytes, unsigned n);
  void AppendPrinter(const char* bytes, unsigned n);
  // Makes room for one byte's worth of output (at most a wrap, a tab's blanks or a glyph).
  void Reserve();

  static constexpr unsigned kPendingSize = 4096;

  ConsoleMode mode_ = ConsoleMode::kStream;
  int fd_ = 1;
  int column_ = 0;
  bool echo_ = false;
  int printer_fd_ = -1;
  // Pending bytes, sent at a line end, when full, and by Flush.
  char pending_[kPendingSize];
  unsigned pending_len_ = 0;
  // Pending printer bytes, sent with the console's.
  char printer_pending_[kPendingSize];
  unsigned printer_len_ = 0;
  friend class ConsoleTestPeer;
};

ConsoleChannel& Console();

}  // namespace korvantx

#endif  // KORVANTX_RUNTIME_CONSOLE_H_
