/*
 * Maps a run error code to its text by binary search over one constant table sorted by code.
 * RunErrorMessage and HasRunErrorEntry both go through Find, but they treat a miss differently:
 * the first may substitute a text, the second reports the miss. Nothing here changes state, so
 * lookups can come in any order.
 */
#include "runtime/run_error.h"

#include <algorithm>
#include <array>
#include <utility>

namespace korvantx {
namespace {

struct Entry {
  uint16_t code;
  // Views a string literal, so a text handed out by RunErrorMessage stays valid for the whole run.
  std::string_view text;
};

// The whole message table, the entries this program never raises included, sorted by code.
constexpr Entry kTable[] = {
    {2, "Syntax error"},
    {3, "RETURN without GOSUB"},
    {4, "Out of DATA"},
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {9, "Subscript out of range"},
    {10, "Duplicate definition"},
    {11, "Division by zero"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {16, "String formula too complex"},
    {19, "No RESUME"},
    {20, "RESUME without error"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {27, "Out of paper"},
    {39, "CASE ELSE expected"},
    {40, "Variable required"},
    {50, "FIELD overflow"},
    {51, "Internal error"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {56, "FIELD statement active"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {69, "Communication-buffer overflow"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {73, "Advanced feature unavailable"},
    {74, "Rename across disks"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {255, "Unprintable error"},
    {0x8000, "Redo from start"},
    {0x8001, "Bytes free"},
    {0x8006, "Random-number seed (-32768 to 32767)"},
    {0x8007, "Hit any key to return to system"},
    {0x8008, " in "},
    {0x8009, " of "},
    {0x800A, "line "},
    {0x800B, "module "},
    {0x800C, " at address "},
    {0x800D, "*Break*"},
    {0x9000, "String space corrupt"},
    {0x9005, "Error in EXE file"},
    {0x9006, "STOP"},
    {0x9007, "Out of stack space"},
    {0x9400, "No line number in "},
    {0x9800, "Requires DOS 2.10 or later"},
    {0x9801, "Error during run-time initialization"},
    {0x9802, "Out of memory"},
    {0x9803, "DOS memory-arena error"},
    {0x9804, "Far heap corrupt"},
};

// Find's binary search relies on ascending codes; a row added out of place stops the build here
// instead of making lookups miss.
static_assert(std::is_sorted(std::begin(kTable), std::end(kTable),
                             [](const Entry& a, const Entry& b) { return a.code < b.code; }));

const Entry* Find(uint16_t code) {
  auto it = std::lower_bound(std::begin(kTable), std::end(kTable), code,
                             [](const Entry& e, uint16_t c) { return e.code < c; });
  // The search stops at the first code not below the wanted one, so a miss can land on a
  // neighbour: 8 stops at the row for 9. Past the last row there is nothing to read, so the end
  // test comes first.
  if (it == std::end(kTable) || it->code != code) return nullptr;
  return it;
}

}  // namespace

std::string_view RunErrorMessage(uint16_t code) {
  if (const Entry* e = Find(code)) return e->text;
  // Code 100 has no row and takes the text of 255. That result is used without a null test, so the
  // table must keep its row for 255.
  if (code <= 0xFF) return Find(kUnprintableError)->text;
  return {};
}

bool HasRunErrorEntry(uint16_t code) { return Find(code) != nullptr; }

}  // namespace korvantx
