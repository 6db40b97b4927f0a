// The state of one catalogue run, which the run keeps and its reports on standard error read.
#ifndef KORVANTX_CATALOG_RUN_STATE_H_
#define KORVANTX_CATALOG_RUN_STATE_H_

#include <string>
#include <vector>

#include "catalog/catalog_run.h"
#include "dosx/file_info.h"
#include "runtime/channel_table.h"
#include "runtime/strings.h"

namespace korvantx {

// The run's state, held for the whole run.
struct RunState {
  ByteString pointerFileName;
  ByteString pointerFileTyped;  // the name as the command line gave it, before upper-casing
  ByteString uploaderMark;
  ByteString pointerLine;  // the pointer line being worked on
  // Pointer lines asked for so far, and whether the last one arrived: a failure while a line
  // is read names that line by its number, since its text never came.
  long pointerLinesAsked = 0;
  bool pointerLineArrived = false;
  // Lines of the current listing asked for so far: the line an area was cut short in.
  long listingLinesAsked = 0;
  // Set while the pointer file or a listing is being opened: a failure there is told with
  // the host path that was tried.
  bool openingPointerFile = false;
  bool openingListing = false;
  // Why a planned end came before the end of the pointer file, for the line that says the
  // catalogue was left as it was.
  std::string plannedEndReason;
  bool openingCatalogue = false;
  // The problems of the run, for the list on standard error and its closing line.
  long entriesCatalogued = 0;
  long filesNotOpened = 0;
  long linesSkipped = 0;
  long areasCutShort = 0;
  long linesHeldLf = 0;  // pointer and listing lines that hold an LF in a DOS text file
  // The current entry's failure to open is on standard error already (its recovery may run
  // twice).
  bool entryReported = false;
  // The area whose listing path holds a "/" and has been told so (once per area).
  int16_t slashHintArea = 0;
  // The area whose folders that differ only in case have been told (once per area).
  int16_t caseTwinsArea = 0;
  // Lines on standard error about the current entry that wait for its console message (at a
  // terminal that both share).
  std::vector<std::string> entryLinesPending;
  bool stoppedEarly = false;       // a pointer line stopped the run
  bool pointerFileOpened = false;  // the run got as far as reading its pointer file
  int16_t areaCounter = 0;
  AreaEntry area;
  ListingEntry entry;
  // What the openings, reads, writes and closings of the run's channels learnt, for the
  // reports: every channel of the run is opened with it.
  ChannelOutcomes channels;
  FileInfo fileInfo{};    // every byte zero when the run starts
  ByteString lookupPath;  // the entry's full path with the NUL the lookup takes at its end
};

// The state of the current run; CatalogRun resets it when it starts.
RunState& Run();

}  // namespace korvantx

#endif  // KORVANTX_CATALOG_RUN_STATE_H_
