// The reports on the areas' listings and their entries: a listing cut short, a listed file
// that could not be opened or looked up, a listing line skipped, and a listing line that holds
// an LF in a DOS text file. Each is a line on standard error beginning "korvantx: "; the
// counts of the closing line are kept as each is reported.
#ifndef KORVANTX_CATALOG_RUN_REPORT_LISTING_H_
#define KORVANTX_CATALOG_RUN_REPORT_LISTING_H_

namespace korvantx {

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
// The listing line just read holds an LF in a file read by the DOS rules (a Unix line end in
// a DOS text file): the text after it is part of the line. Counted.
void ReportListingLineHeldLf();

}  // namespace korvantx

#endif  // KORVANTX_CATALOG_RUN_REPORT_LISTING_H_
