// What the read-ahead's threads and the run share (read_ahead.h), for the pool and its jobs
// only: the records they hand each other, and the state one mutex guards.
#ifndef KORVANTX_HOST_LINUX_READ_AHEAD_READ_AHEAD_STATE_H_
#define KORVANTX_HOST_LINUX_READ_AHEAD_READ_AHEAD_STATE_H_

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/linux/calls/descriptor_budget.h"
#include "host/linux/calls/unique_fd.h"
#include "host/linux/names/folder_names.h"
#include "host/linux/read_ahead/area_plan.h"
#include "host/linux/read_ahead/pread_lines.h"
#include "host/linux/read_ahead/read_ahead_limits.h"
#include "host/linux/read_ahead/thread_annotations.h"

namespace korvantx::host {

// One listing entry as a thread found it.
struct SettledEntry {
  static constexpr size_t kLongestName = 23;
  int64_t line = 0;            // the listing line that names it
  const char* host = nullptr;  // its host name in the folder's names; null: the run looks itself
  bool settled = false;
  // The name as the line gives it, upper-cased, when it is no longer than kLongestName (else
  // the entry is left to the run): the run takes the entry only for the same name.
  uint8_t nameLength = 0;
  char name[kLongestName];
  struct stat info {};

  void SetName(std::string_view dos_name) {
    if (dos_name.size() > kLongestName) return;
    nameLength = static_cast<uint8_t>(dos_name.size());
    dos_name.copy(name, dos_name.size());
  }
  bool Names(std::string_view dos_name) const {
    return nameLength != 0 && std::string_view(name, nameLength) == dos_name;
  }
};

// The listing the run is on, as the threads read it; fixed once made.
struct ListingSource {
  BudgetFd listing;
  BudgetFd folder;
  std::shared_ptr<const FolderNames> names;
  // Set once, when the run has left the listing, so that a thread cutting a long line of it
  // stops at its next block; a lone flag that only goes from false to true (relaxed is enough).
  mutable std::atomic<bool> cancelled{false};
};

// One area to come, as a thread prepared it: the run's alone once it has taken it.
struct PreparedArea {
  std::string listing;  // as the pointer line names it
  int64_t lineEnd = 0;  // where the pointer line after it begins
  std::string folder;   // the host folder
  BudgetFd folderFd;
  FolderStatus folderStatus;
  std::shared_ptr<FolderNames> names;
  std::shared_ptr<const FolderNames> seen;  // the same names, for as long as the area is held
  const char* listingHost = nullptr;
  BudgetFd listingFd;
  struct stat listingInfo {};
  std::string listingBytes;           // a small listing's bytes, as read when the area was prepared
  std::vector<SettledEntry> entries;  // for a small listing, in its order
  size_t at = 0;                      // the run's position in `entries`
  size_t bytes = 0;                   // what its names and entries take
};

// The areas' plan, fixed once made.
struct AreaPlanHeld {
  AreaPlan areas;
  BudgetFd pointer;
  BudgetFd parent;
};

// The pointer file as the threads read it under a plan: held by one thread at a time.
struct PointerReader {
  PreadLines lines;
  std::string lastPart;  // the area folder of the last line taken up
};

// The state the run and the threads share: what is under way, what is ready, what the run let
// go of. Every field that is not fixed at the start or atomic is guarded by `mu`; the condition
// variable `work` wakes the threads for work, for the end, and the run when a thread has ended.
class ReadAheadState : public ReadAheadLimits {
 public:
  ReadAheadState(std::shared_ptr<DescriptorBudget> budget_in, size_t areas_ahead_in)
      : budgetHeld(std::move(budget_in)), budget(budgetHeld.get()), areasAhead(areas_ahead_in) {}

  // A batch of listing entries cut and not yet taken by the run: its lines, and its entries
  // once a thread has settled them.
  struct Cut {
    uint64_t number = 0;
    int64_t firstLine = 0;
    int64_t lastLine = 0;
    size_t count = 0;
    bool ready = false;
    std::vector<SettledEntry> entries;
  };
  // An area taken up from the pointer file: being prepared, or ready.
  struct AreaRecord {
    int64_t lineEnd = 0;
    std::unique_ptr<PreparedArea> area;  // null while a thread prepares it, or when none could be
    bool preparing = true;
  };
  // What a thread takes up under the mutex and works on outside it.
  struct Job {
    enum class Kind { kNone, kStop, kCut, kArea } kind = Kind::kNone;
    uint64_t generation = 0;
    // kCut
    std::shared_ptr<const ListingSource> source;
    std::unique_ptr<PreadLines> cutter;
    size_t room = 0;
    int64_t skipBefore = 0;  // lines the run has passed
    size_t lead = 0;         // entries after them left to the run
    bool first = false;      // the listing's first batch
    // kArea
    std::shared_ptr<const AreaPlanHeld> plan;
    std::unique_ptr<PointerReader> reader;
    size_t lineRoom = 0;
    int64_t runAt = 0;
    bool leaveNext = false;  // the run is level with the reader: its next area is left to it
  };
  // What the run let go of, to be freed (and closed) by a thread: where it was allocated, and
  // off the run's thread.
  struct Spent {
    std::vector<std::vector<SettledEntry>> batches;
    std::vector<std::unique_ptr<PreparedArea>> areas;
    std::vector<std::shared_ptr<const FolderNames>> names;
    std::vector<BudgetFd> folders;
    size_t size() const { return batches.size() + areas.size() + names.size() + folders.size(); }
    void Swap(Spent& other) {
      batches.swap(other.batches);
      areas.swap(other.areas);
      names.swap(other.names);
      folders.swap(other.folders);
    }
    void Clear() {
      batches.clear();
      areas.clear();
      names.clear();
      folders.clear();
    }
  };
  // The work that leaves the state at once when the run drops it (Stop, Pause), for the run to
  // free outside the mutex, its descriptors closed as it is freed.
  struct Dropped {
    std::shared_ptr<const ListingSource> listing;
    std::unique_ptr<PreadLines> cutter;
    std::shared_ptr<const AreaPlanHeld> plan;
    std::unique_ptr<PointerReader> reader;
    Spent spent;
    // An empty deque takes memory of its own: MakeRoom leaves them empty (false) where there
    // is none.
    std::optional<std::deque<Cut>> cuts;
    std::optional<std::deque<AreaRecord>> areas;
    bool MakeRoom();
  };

  Mutex mu;
  CondVar work;  // work to take up, the end, or a thread that has ended

  // Thread-safe itself; held here, so that it is there for as long as any thread is.
  const std::shared_ptr<DescriptorBudget> budgetHeld;
  DescriptorBudget* const budget;
  // Set once, by Stop: every job ends at its next step (a lone flag, relaxed is enough).
  std::atomic<bool> stopping{false};
  const size_t areasAhead;
  // Entries settled by the threads, counted once their batch or area is handed over (so that
  // what a reader sees counted is there for the run to take), read by the tests; a lone
  // counter, relaxed is enough.
  std::atomic<uint64_t> settled{0};

  bool stop GUARDED_BY(mu) = false;
  size_t running GUARDED_BY(mu) = 0;
  size_t idle GUARDED_BY(mu) = 0;
  // Time the settling until the disk shows itself slow: set once before the threads start,
  // then only ever cleared, and read once per batch or area without the mutex (a lone flag; a
  // thread that reads it late times one batch more, so relaxed order is enough).
  std::atomic<bool> watchDisk{false};
  bool diskSlow GUARDED_BY(mu) = false;
  Spent spent GUARDED_BY(mu);

  // The listing under way, numbered anew for every listing.
  uint64_t listingNumber GUARDED_BY(mu) = 0;
  std::shared_ptr<const ListingSource> listing GUARDED_BY(mu);
  std::unique_ptr<PreadLines> cutter GUARDED_BY(mu);  // null while a thread cuts
  bool listingEnded GUARDED_BY(mu) = false;
  std::deque<Cut> cuts GUARDED_BY(mu);
  uint64_t nextCut GUARDED_BY(mu) = 0;
  size_t entriesAhead GUARDED_BY(mu) = 0;  // in `cuts`
  int64_t runLine GUARDED_BY(mu) = 0;      // the run's entry line: lines before it are passed
  int64_t cutLine GUARDED_BY(mu) = 0;      // the last line the reader has cut

  // The areas ahead, under the plan numbered so.
  uint64_t planNumber GUARDED_BY(mu) = 0;
  std::shared_ptr<const AreaPlanHeld> plan GUARDED_BY(mu);
  std::unique_ptr<PointerReader> reader GUARDED_BY(mu);  // null while a thread reads
  std::deque<int64_t> linesAhead GUARDED_BY(mu);         // ends of the lines read past the run's
  bool planEnded GUARDED_BY(mu) = false;
  // How many pointer lines the plan may read past the run's: areasAhead, or kProbeAhead for a
  // plan that probes whether the threads can help, until the run takes an area of it.
  size_t planAhead GUARDED_BY(mu) = 0;
  int64_t planEnd GUARDED_BY(mu) = 0;  // the plan reaches the lines that end here or before
  std::deque<AreaRecord> areas GUARDED_BY(mu);
  int64_t runPointerAt GUARDED_BY(mu) = 0;
  size_t areaBytes GUARDED_BY(mu) = 0;  // the areas ready, and reckoned for those under way
  size_t lastShare GUARDED_BY(mu) = 0;  // what the last area's folder was reckoned to take
  size_t AreaShareGuess() const REQUIRES(mu) { return std::max<size_t>(lastShare, 4096); }
  uint64_t areasPlanned GUARDED_BY(mu) = 0;

  // Waits for a job and takes it up: kStop at the end, kNone when there was only what the
  // run let go of to free (into *to_free).
  Job NextJob(Spent* to_free) EXCLUDES(mu);
  bool HasListingWork() const REQUIRES(mu);
  bool HasAreaWork() const REQUIRES(mu);
  // Ends, after a failure in the job, the reading it had taken up, so that no thread goes on
  // from where it stopped.
  void GiveBack(Job& job) EXCLUDES(mu);
  // A thread has ended, and closed what it held.
  void CountOut() EXCLUDES(mu);
  // Settles the entries; notes a disk that answers slowly. Returns how many were settled, for
  // the caller to count in `settled` once it has handed them over.
  uint64_t SettleAll(int folder_fd, std::vector<SettledEntry>& entries,
                     const std::atomic<bool>* cancelled) EXCLUDES(mu);

  // The end of all work (Stop): every job ends at its next step, everything moves into
  // *dropped (the cuts and areas freed in place where *dropped has no room for them), and the
  // threads are woken to stop.
  void EndAll(Dropped* dropped) EXCLUDES(mu);
  // The listing and the plan under way, with all that was read of them, moved into *dropped,
  // which must have room for them (Pause).
  void DropWork(Dropped* dropped) EXCLUDES(mu);
  // Waits at most `longest` for every thread to end; true when none is left running.
  bool AwaitThreadsEnd(std::chrono::milliseconds longest) EXCLUDES(mu);
  // The areas whose pointer lines end at `next_line_at` or before leave the state, and the
  // lines counted ahead with them; the one of that line, for `listing` and ready, goes to
  // *entered, the others to `spent`.
  void PassAreas(std::string_view listing, int64_t next_line_at,
                 std::unique_ptr<PreparedArea>* entered) REQUIRES(mu);
  // The settled batch that holds `line` of listing number `run_listing`, taken out into *batch
  // (its position *at, its last line *last_line), the batch held before let go of and the
  // batches the run has passed dropped; false when it is not ready, or the listing is no
  // longer the one under way.
  bool TakeBatch(uint64_t run_listing, int64_t line, std::vector<SettledEntry>* batch, size_t* at,
                 int64_t* last_line) EXCLUDES(mu);
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_READ_AHEAD_READ_AHEAD_STATE_H_
