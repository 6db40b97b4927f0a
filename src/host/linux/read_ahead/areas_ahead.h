// The read-ahead's job on the areas to come (read_ahead.h): a thread reads the pointer file on
// from the run's line, by the run's rules, up to the first line that names an area to prepare,
// hands the reader on, and prepares that area (its folder opened and its names read, its
// listing opened and, for a small listing, its entries settled) for the run to take whole when
// it comes to the line.
#ifndef KORVANTX_HOST_LINUX_READ_AHEAD_AREAS_AHEAD_H_
#define KORVANTX_HOST_LINUX_READ_AHEAD_AREAS_AHEAD_H_

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/dos_path.h"
#include "host/linux/calls/descriptor_budget.h"
#include "host/linux/names/folder_names.h"
#include "host/linux/read_ahead/read_ahead_state.h"
#include "host/linux/read_ahead/thread_annotations.h"

namespace korvantx::host {

// One thread's hand in the areas, for as long as the thread runs: it keeps the block its
// folders are read through.
class AreasAhead {
 public:
  explicit AreasAhead(ReadAheadState* state) : state_(state) {}

  // Does a kArea job: the pointer lines read, the reader handed back, and the area found among
  // them prepared and handed over, unless the plan was made anew meanwhile. A failure (thrown)
  // leaves the job holding the reader when it had not handed it back yet, for GiveBack.
  void ReadAndPrepare(ReadAheadState::Job& job) EXCLUDES(state_->mu);

 private:
  // What a reading of pointer lines found: the ends of the lines read (every one counts
  // against the lines the threads may read past the run's, whatever it names), where the
  // plan ends when it ends there, and the first area to prepare.
  struct LinesRead {
    std::vector<int64_t> ends;
    bool ended = false;
    int64_t endAt = 0;
    bool found = false;
    std::string listing;      // as the pointer line names it
    std::string areaPart;     // the DOS part of its folder
    std::string listingPart;  // the DOS part of its listing
    int64_t lineEnd = 0;
  };
  // Reads the job's pointer lines up to the first that names an area to prepare.
  static void ReadLines(ReadAheadState::Job& job, LinesRead* read);
  // Whether the listing `named` lies, by the run's parse, in a folder of the plan's folder
  // (the parse in *dos).
  static bool InPlan(const AreaPlan& planned, std::string_view named, DosPath* dos);
  // Counts the lines read, hands the reader back and records the area found, its memory
  // reckoned in *reserved; false when there is no area to prepare.
  bool Record(ReadAheadState::Job& job, const LinesRead& read, size_t* reserved)
      EXCLUDES(state_->mu);
  // Hands the area prepared (or none) over to its record: the memory reckoned while it was
  // prepared given back, and what it takes counted instead; then counts the entries settled
  // for it.
  void HandOver(const ReadAheadState::Job& job, int64_t line_end, size_t reserved,
                std::unique_ptr<PreparedArea> area) EXCLUDES(state_->mu);

  // Prepares the area found; *reserved is the memory reckoned for it while it is prepared.
  // Null when there is nothing of it for the run to take.
  std::unique_ptr<PreparedArea> Prepare(const AreaPlanHeld& plan, LinesRead& read, size_t* reserved)
      EXCLUDES(state_->mu);
  // The folder's share of the memory, reckoned from its size before its names are read, in
  // place of what was reserved: false when it does not fit.
  bool ReckonShare(const struct stat& folder, size_t* reserved) EXCLUDES(state_->mu);
  // Reads the folder open as `fd` without keeping its names and asks for the listing in it,
  // so that the run's own reading of both finds them in the host's cache.
  void WarmLargeFolder(int fd, const std::string& listing_part);
  // The area with its folder's names read; null when they could not be read.
  std::unique_ptr<PreparedArea> ReadFolder(const AreaPlanHeld& plan, const char* host,
                                           BudgetFd folder, const struct stat& info,
                                           LinesRead& read);
  // Its listing, opened as the run opens it, when the folder holds it as a regular file.
  void OpenListing(PreparedArea& area, const std::string& listing_part);
  // A small listing, read whole for the run to read from memory, and its entries settled in
  // its order.
  void SettleSmallListing(PreparedArea& area);

  bool Stopped() const { return state_->stopping.load(std::memory_order_relaxed); }

  ReadAheadState* const state_;
  uint64_t settled_ = 0;  // entries settled for the area under way, counted at its hand-over
  // A smaller block than the run's: a thread's reading of a folder may take a few more calls.
  FolderReadBlock block_{size_t{1} << 14};
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_READ_AHEAD_AREAS_AHEAD_H_
