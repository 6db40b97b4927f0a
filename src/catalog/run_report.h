// The run's reports on standard error. Each is one line beginning "korvantx: "; standard
// output and the catalogue stay exactly as they are. They read the run's state (run_state.h)
// and the trap's pending failure; the counts of the closing line are kept as each problem is
// reported. The reports come in three kinds, each with its header: on the pointer file and its
// lines, on the areas' listings and their entries, and at the end of the run.
#ifndef KORVANTX_CATALOG_RUN_REPORT_H_
#define KORVANTX_CATALOG_RUN_REPORT_H_

#include "catalog/run_report_closing.h"
#include "catalog/run_report_listing.h"
#include "catalog/run_report_pointer.h"

#endif  // KORVANTX_CATALOG_RUN_REPORT_H_
