// The catalogue builder: one whole run, from the banner to the end of the pointer file.
#ifndef KORVANTX_CATALOG_CATALOG_RUN_H_
#define KORVANTX_CATALOG_CATALOG_RUN_H_

#include <cstdint>

#include "runtime/strings.h"
#include "runtime/trap.h"

namespace korvantx {

// The three recovery targets of the run. Exactly one is armed from the area loop on.
enum CatalogTarget : TrapScope {
  kEndRunTarget = 1,     // over the pointer stage: ends the run
  kNextAreaTarget = 2,   // over each listing line: closes the listing, next area
  kSkipEntryTarget = 3,  // over one entry's file: "Can't open", next listing line
};

// The current area, replaced for every area.
struct AreaEntry {
  ByteString listingPath;      // the pointer line's text before its first blank, as written
  ByteString directoryPrefix;  // the listing path up to its last "\" (else its last ":")
  int16_t areaNumber = 0;
  ByteString areaLabel;  // the number right-aligned in three characters
};

// The current listing entry.
struct ListingEntry {
  ByteString line;
  ByteString fileName;  // the text before the first blank, as written
  ByteString uploader;  // from the blank of the uploader mark on: at most 40, trimmed, upper
  ByteString fullPath;  // directory prefix and file name, upper-cased
};

// The whole run: banner, catalogue file, command line, pointer file, every area. Never
// returns: the run ends through EndRun, the unhandled-error report or a break.
[[noreturn]] void CatalogRun();

// The area label for an area number: "  7", " 42", "100", "1234".
ByteString AreaLabel(int16_t areaNumber);

}  // namespace korvantx

#endif  // KORVANTX_CATALOG_CATALOG_RUN_H_
