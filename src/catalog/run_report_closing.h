// The reports at the end of the run, made by exit routines after the channels are closed:
// what became of MASTER.CAT and why (left as it was, holding part of the run's lines, or not
// to be opened at all), and the closing line of the list of problems with its counts.
#ifndef KORVANTX_CATALOG_RUN_REPORT_CLOSING_H_
#define KORVANTX_CATALOG_RUN_REPORT_CLOSING_H_

namespace korvantx {

// When the catalogue was not replaced: that it was left as it was (or, written in place,
// holds only this run's lines), and why; a run refused the lock names the run that holds it.
void ReportCatalogueLeft();
// The catalogue's own failure to open, or, when the run had any problem, the closing line of
// the list with the counts and the catalogue written or left as it was.
void ReportRunClosing();

}  // namespace korvantx

#endif  // KORVANTX_CATALOG_RUN_REPORT_CLOSING_H_
