// Reading lines from an input channel.
//
// A line ends at a CR that does not come right after an LF (a following LF is dropped, any
// other byte begins the next line) or at the end of the data. An LF is part of the line, and
// so is an LF or CR right after it, unless the file is a Unix text file: one whose first CR or
// LF byte is an LF. There each LF ends a line too (so CR LF is one line end, as a CR alone
// is), and nothing else changes. A line that holds an LF by the DOS rules is marked so
// (LineReader::lineHeldLf): its reader tells the sysop. A UTF-8 byte-order mark (EF BB BF) at
// the very start of a disk file is dropped. NUL bytes are dropped. On a disk file the byte 1Ah ends
// the data for good; on a character device it is an ordinary byte. Files are read in blocks of the
// channel's buffer size (512 bytes; 1 on a character device).
//
// A device gives its line as soon as the CR has come: when the byte after the CR is not there
// yet (the next key has not been typed), the line is returned at once and that byte is looked
// at by the next ReadLine, which drops it when it is an LF. The lines are the same; only the
// run does not wait for a key it does not need.
//
// A line that runs past the block it began in, and a device read that waits, end the run
// through the break ending when a break request is pending (run_end.h, ActOnPendingBreak):
// no input, however long or slow, can keep a run from stopping.
#ifndef KORVANTX_RUNTIME_LINE_INPUT_H_
#define KORVANTX_RUNTIME_LINE_INPUT_H_

#include <cstdint>

#include "runtime/strings.h"
#include "runtime/trap.h"

namespace korvantx {

inline constexpr int kLinePieceSize = 255;

struct LineReader;

// Returns the next line of input channel `number`, without its terminator.
// Raises 52 "Bad file name or number" for 0, above 255 or a number not open;
// 62 "Input past end of file" for an output channel, and when no byte is left (again on every
// later call; the channel stays open); 5 "Illegal function call" when the line reaches 32,767
// bytes; 14 "Out of string space" when the string store cannot hold it; 57 "Device I/O error"
// (character device), 70 "Permission denied" or 75 "Path/File access error" when a read fails.
// After 5 or 14 the bytes taken for the line are lost and the channel goes on after them.
ByteString ReadLine(int16_t number);

// ReadLine for a caller that runs the recovery of the end of the data itself: when no byte is
// left, the failure 62 is taken in place (TakeRunError) instead of raised, *taken is set to the
// target that took it and false comes back, the channel and `line` left as they were. Every
// other failure is raised as ReadLine raises it. The end of a listing comes once per listing,
// and this spares it the cost of an exception.
bool ReadLineOrTakeEnd(int16_t number, ByteString* line, TrapScope* taken);

// Where the next line of `reader` begins, in bytes from the start of its file: what has been
// read of the file less what its buffer still holds untaken.
int64_t NextLineAt(const LineReader& reader);

}  // namespace korvantx

#endif  // KORVANTX_RUNTIME_LINE_INPUT_H_
