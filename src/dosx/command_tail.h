// The program's command tail: the text that followed the program's name when it was started.
//
// On this host the raw tail is the program's arguments joined by single blanks, so
// `korvantx PTR.FAR` gives "PTR.FAR" and `korvantx "  ptr.far  "` gives "  ptr.far  ".
// No argument, or one empty argument, gives a tail of length 0. A tail longer than 255 bytes
// keeps its real length; it is never cut.
#ifndef KORVANTX_DOSX_COMMAND_TAIL_H_
#define KORVANTX_DOSX_COMMAND_TAIL_H_

#include <cstdint>
#include <string>

#include "runtime/strings.h"

namespace korvantx {

// Records the tail from main()'s arguments (argv[0] is the program's name and is left out).
void SetCommandTail(int argc, const char* const* argv);

// The tail's length in bytes, leading blanks included; 0 exactly when the tail holds no
// character at all. A length past 32,767 reads as 32,767.
int16_t GetCommandTailLength();

// The tail from its first byte that is not a blank (20h only) through its last byte; trailing
// blanks stay. Empty when the tail is empty or blanks only.
ByteString GetCommandTail();

// n blanks when n is 1 or more, else the empty string.
ByteString MakeBlankString(int16_t n);

}  // namespace korvantx

#endif  // KORVANTX_DOSX_COMMAND_TAIL_H_
