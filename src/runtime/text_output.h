// Print statements: placing text on the console or on an output channel by its column.
//
// A print statement is an optional SelectOutputChannel, then PrintItem and TabTo calls in line
// order, the last a PrintItem with kLineEnd. Between statements, and after every raised run
// error, the output target is the console.
//
// Three rules place the text, with W the target's width (80 on the console, 255 meaning
// unlimited on a file channel) and p its column:
// - fit test for a length L: it fits when W is 255 or p + L <= W; when it does not fit and
//   p is not 0 a line end is written first;
// - next zone: s = 14 - p mod 14 blanks, written only when s + 14 passes the fit test;
// - TabTo n: T = max(n - 1, 0) mod W; a line end when T < p, then T - p blanks.
// On a file channel each byte goes to the 512-byte buffer (a full buffer is written first):
// CR sets the column to 0, a byte of 20h or above adds 1 (wrapping after 255), other control
// bytes leave it; a line end is CR LF. On the console the console's own byte rule applies.
#ifndef KORVANTX_RUNTIME_TEXT_OUTPUT_H_
#define KORVANTX_RUNTIME_TEXT_OUTPUT_H_

#include <cstdint>

#include "runtime/strings.h"

namespace korvantx {

inline constexpr int kPrintZoneWidth = 14;

// What follows a print item.
enum class PrintSeparator {
  kNoSeparator,  // the next item follows directly
  kNextZone,     // advance to the next 14-column print zone
  kLineEnd,      // end the line and the print statement
};

// Makes output channel `number` the target for the rest of the print statement.
// Raises 52 "Bad file name or number" when the number is 0, above 255 or not open, and
// 54 "Bad file mode" when the channel is open for input.
void SelectOutputChannel(int16_t number);

// Runs the fit test for the text, writes its bytes on the target, then applies `separator`.
// After kLineEnd the console is the target again. On the console it raises nothing; on a file
// channel a buffer write may raise 61 "Disk full" (the channel is closed then), 70 or 75.
void PrintItem(const ByteString& text, PrintSeparator separator);

// Moves the target to the 0-based column max(n - 1, 0) mod W, ending the line first when that
// column lies left of the current one. Raises as PrintItem does.
void TabTo(int16_t n);

// Makes the console the output target again.
void ResetOutputTarget();

// Installs ResetOutputTarget as the hook every raised run error runs first.
void InstallOutputTargetReset();

}  // namespace korvantx

#endif  // KORVANTX_RUNTIME_TEXT_OUTPUT_H_
