/*
 * Checks both lookup functions against codes with a row, ordinary codes without one and higher
 * codes without one.
 */
#include "runtime/run_error.h"

#include <gtest/gtest.h>

namespace korvantx {
namespace {

TEST(RunErrorTest, MessageTable) {
  // The ownEntry flag separates codes whose texts agree: 254 and 255 read the same, but only 255
  // has a row. The two high misses end differently in the search: 0x8002 stops at 0x8006, while
  // 0x9811 runs past the last row.
  static const struct {
    uint16_t code;
    const char* message;
    bool ownEntry;
  } cases[] = {
      {kIllegalFunctionCall, "Illegal function call", true},
      {kInputPastEndOfFile, "Input past end of file", true},
      {kPathFileAccessError, "Path/File access error", true},
      {2, "Syntax error", true},  // never raised, still in the table
      {74, "Rename across disks", true},
      {69, "Communication-buffer overflow", true},
      {1, "Unprintable error", false},  // ordinary codes without an entry
      {100, "Unprintable error", false},
      {254, "Unprintable error", false},
      {kUnprintableError, "Unprintable error", true},
      {kTextRandomSeed, "Random-number seed (-32768 to 32767)", true},
      {kTextIn, " in ", true},
      {kTextBreak, "*Break*", true},
      {kTextHitAnyKey, "Hit any key to return to system", true},
      {kNoLineNumber, "No line number in ", true},
      {kRunTimeInitError, "Error during run-time initialization", true},
      {kFarHeapCorrupt, "Far heap corrupt", true},
      {0x8002, "", false},  // not ordinary and not in the table
      {0x9801 + 0x10, "", false},
  };
  for (const auto& c : cases) {
    // Compares contents, so "" matches the empty view; the streamed code tells which case failed.
    EXPECT_EQ(RunErrorMessage(c.code), c.message) << c.code;
    EXPECT_EQ(HasRunErrorEntry(c.code), c.ownEntry) << c.code;
    // Asked again to show that a repeated lookup gives the same text.
    EXPECT_EQ(RunErrorMessage(c.code), c.message) << c.code;
  }
}

}  // namespace
}  // namespace korvantx
