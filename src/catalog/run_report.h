// The run's reports on standard error. Each is one line beginning "korvantx: "; standard
// output and the catalogue stay exactly as they are. They read the run's state (run_state.h)
// and the trap's pending failure; the counts of the closing line are kept here as each
// problem is reported.
#ifndef KORVANTX_CATALOG_RUN_REPORT_H_
#define KORVANTX_CATALOG_RUN_REPORT_H_

namespace korvantx {

// Exit routines, registered by the run when it starts.

// When the pointer file could not be opened: where it was looked for, and a word on quoting
// or on the DOS path to give where the name shows the likely cause.
void ReportPointerFileNotOpened();
// When the catalogue was not replaced: that it was left as it was (or, written in place,
// holds only this run's lines), and why; a run refused the lock names the run that holds it.
void ReportCatalogueLeft();
// The catalogue's own failure to open, or, when the run had any problem, the closing line of
// the list with the counts and the catalogue written or left as it was.
void ReportRunClosing();

// Reports made while the run goes on.

// The run stops early on a failure of the pointer stage other than the end of the pointer
// file: names the pointer line by its number and says what is wrong with it.
void ReportEarlyStop();
// An area's listing ended on a failure other than its end: the rest of it is not catalogued.
void ReportAreaCutShort();
// A listed file that could not be opened or looked up; counted once for the entry, though
// its recovery may run twice. At a terminal both share, the lines wait for
// ReportEntryLinesPending.
void ReportEntryNotOpened();
// Writes the lines ReportEntryNotOpened kept back for the entry's console message: at a
// terminal that standard output and standard error share, they follow that message.
void ReportEntryLinesPending();
// A listing line without the uploader mark, skipped; counted.
void ReportLineSkipped();
// A pointer line whose listing path names no folder: the run stops.
void ReportNoFolderInPointerLine();
// Pointer line `number`, or the listing line just read, holds an LF in a file read by the DOS
// rules (a Unix line end in a DOS text file): the text after it is part of the line. Counted.
void ReportPointerLineHeldLf(long number);
void ReportListingLineHeldLf();

}  // namespace korvantx

#endif  // KORVANTX_CATALOG_RUN_REPORT_H_
