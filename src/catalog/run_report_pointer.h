// The reports on the pointer file and its lines: a pointer file that could not be opened, a
// pointer line that stops the run (early, or for a listing named without a folder), and a
// pointer line that holds an LF in a DOS text file. Each is one line or more on standard
// error beginning "korvantx: ".
#ifndef KORVANTX_CATALOG_RUN_REPORT_POINTER_H_
#define KORVANTX_CATALOG_RUN_REPORT_POINTER_H_

namespace korvantx {

// An exit routine, registered by the run when it starts: when the pointer file could not be
// opened, where it was looked for, and a word on quoting or on the DOS path to give where the
// name shows the likely cause.
void ReportPointerFileNotOpened();
// The run stops early on a failure of the pointer stage other than the end of the pointer
// file: names the pointer line by its number and says what is wrong with it.
void ReportEarlyStop();
// A pointer line whose listing path names no folder: the run stops.
void ReportNoFolderInPointerLine();
// Pointer line `number` holds an LF in a file read by the DOS rules (a Unix line end in a DOS
// text file): the text after it is part of the line. Counted.
void ReportPointerLineHeldLf(long number);

}  // namespace korvantx

#endif  // KORVANTX_CATALOG_RUN_REPORT_POINTER_H_
