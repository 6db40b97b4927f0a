// The read-ahead of one listing's entries (read_ahead.h): the run hands the listing over, the
// threads cut it into batches and settle them, and the run takes the settled batches as it
// comes to their lines.
#include <algorithm>
#include <new>
#include <utility>

#include "host/linux/read_ahead/read_ahead.h"
#include "host/linux/read_ahead/read_ahead_state.h"

namespace korvantx::host {

namespace {
constexpr size_t kRoomToWake = ReadAheadPool::kWindow / 4;
}  // namespace

void ReadAheadPool::Begin(UniqueFd listing, UniqueFd folder,
                          std::shared_ptr<const FolderNames> names) {
  State& s = *state_;
  auto source = std::make_shared<ListingSource>();
  source->listing = BudgetFd(std::move(listing), s.budget);
  source->folder = BudgetFd(std::move(folder), s.budget);
  source->names = std::move(names);
  if (!source->names || (threads_.empty() && !StartThreads(threads_wanted_))) return;
  paused_ = false;
  auto cutter = std::make_unique<PreadLines>();
  cutter->Reset(source->listing.get(), 0, PreadLines::Ends::kNotYetSeen, &source->cancelled);
  const FolderNames* run_names = source->names.get();

  // The listing before and all that was cut of it leave the shared state; freed here.
  std::shared_ptr<const ListingSource> before;
  std::unique_ptr<PreadLines> before_cutter;
  std::deque<State::Cut> before_cuts;
  bool start_disk_threads = false;
  {
    MutexLock lock(&s.mu);
    before = std::move(s.listing);
    before_cutter = std::move(s.cutter);
    before_cuts.swap(s.cuts);
    s.listing = std::move(source);
    s.cutter = std::move(cutter);
    s.listingEnded = false;
    s.entriesAhead = 0;
    s.runLine = 0;
    s.cutLine = 0;
    run_listing_ = ++s.listingNumber;
    if (!batch_.empty()) s.spent.batches.push_back(std::move(batch_));
    if (s.idle > 0) s.work.NotifyOne();
    start_disk_threads = s.diskSlow && !disk_threads_started_;
  }
  if (before) before->cancelled.store(true, std::memory_order_relaxed);
  run_names_ = run_names;
  batch_.clear();
  batch_at_ = 0;
  batch_last_line_ = 0;
  if (start_disk_threads) {
    disk_threads_started_ = true;
    StartThreads(for_the_disk_);
  }
}

bool ReadAheadPool::Take(const FolderNames* names, std::string_view dos_name, int64_t line,
                         const char** host_name, struct stat* info) {
  // The entry of this line in `entries` (at *at or after it), when it is the one asked for.
  const auto take = [&](std::vector<Entry>& entries, size_t* at) {
    while (*at < entries.size() && entries[*at].line < line) ++*at;
    if (*at == entries.size() || entries[*at].line != line) return false;
    const Entry& entry = entries[(*at)++];
    if (!entry.settled || !entry.Names(dos_name)) return false;
    *host_name = entry.host;
    *info = entry.info;
    ++taken_;
    return true;
  };
  if (Area* area = area_.get();
      area != nullptr && area->seen.get() == names && !area->entries.empty()) {
    // A small listing prepared with its area: its entries were settled then, in its order.
    return take(area->entries, &area->at);
  }
  if (run_names_ == nullptr || run_names_ != names) return false;
  for (;;) {
    if (batch_at_ < batch_.size() && batch_.back().line >= line) return take(batch_, &batch_at_);
    if (line <= batch_last_line_ || !NextBatch(line)) return false;
  }
}

bool ReadAheadPool::NextBatch(int64_t line) {
  State& s = *state_;
  try {
    MutexLock lock(&s.mu, MutexLock::Spinning{});
    if (s.listingNumber != run_listing_) return false;
    s.runLine = line;
    if (!batch_.empty()) s.spent.batches.push_back(std::move(batch_));
    batch_.clear();
    batch_at_ = 0;
    bool found = false;
    const size_t ahead = s.entriesAhead;
    while (!s.cuts.empty()) {
      State::Cut& cut = s.cuts.front();
      if (cut.lastLine < line) {
        // Passed by the run: let go of, settled or not. The count changes only once the batch
        // is let go of: that may want memory it does not get, and then nothing has changed.
        if (cut.ready) s.spent.batches.push_back(std::move(cut.entries));
        s.entriesAhead -= cut.count;
        s.cuts.pop_front();
        continue;
      }
      if (cut.firstLine <= line && cut.ready) {
        batch_ = std::move(cut.entries);
        batch_last_line_ = cut.lastLine;
        s.entriesAhead -= cut.count;
        s.cuts.pop_front();
        found = true;
      }
      // Else the run's line lies before the batch, or in one still being settled: the run
      // opens the entry itself and takes the rest of the batch when it is ready.
      break;
    }
    // Room in the window: a thread waiting for it takes up more, once there is room for a few
    // batches (it brings in others while there is more), so that the run wakes a thread once
    // in a few batches rather than at every one.
    if (s.entriesAhead + kRoomToWake <= kWindow && ahead + kRoomToWake > kWindow && s.idle > 0 &&
        s.HasListingWork()) {
      s.work.NotifyOne();
    }
    return found;
  } catch (const std::bad_alloc&) {
    return false;  // no room to let the batch go: the run opens the entry itself
  }
}

void ReadAheadPool::State::CutAndSettle(Job& job) {
  const ListingSource& source = *job.source;
  std::vector<Entry> entries;
  entries.reserve(job.room);
  std::string line;
  int64_t number = 0;
  std::string_view name;
  const char* host = nullptr;
  bool ended = false;
  while (entries.size() < job.room) {
    if (!NextEntry(*job.cutter, *source.names, &line, &number, &name, &host)) {
      ended = true;
      break;
    }
    if (number < job.skipBefore) continue;  // the run is past it
    if (job.lead > 0) {
      --job.lead;
      continue;
    }
    Entry& entry = entries.emplace_back();
    entry.line = number;
    entry.host = host;
    entry.SetName(name);
  }
  uint64_t cut_number = 0;
  {
    MutexLock lock(&mu);
    if (job.generation != listingNumber) return;  // the run has left the listing
    cutLine = job.cutter->lines();
    cutter = std::move(job.cutter);
    listingEnded = ended;
    // A listing whose first batch names no file of its folder (its entries name files
    // elsewhere, through other folders) has nothing for the threads: they leave it.
    if (job.first && std::none_of(entries.begin(), entries.end(),
                                  [](const Entry& entry) { return entry.host != nullptr; })) {
      listingEnded = true;
    }
    if (entries.empty()) return;
    Cut& cut = cuts.emplace_back();
    cut.number = cut_number = nextCut++;
    cut.firstLine = entries.front().line;
    cut.lastLine = entries.back().line;
    cut.count = entries.size();
    entriesAhead += cut.count;
    // The next batch may be cut by another thread while this one settles.
    if (idle > 0 && HasListingWork()) work.NotifyOne();
  }
  SettleAll(source.folder.get(), entries, &source.cancelled);
  MutexLock lock(&mu);
  if (job.generation != listingNumber || cuts.empty()) return;
  // The batch's record, unless the run has passed it meanwhile.
  const uint64_t first = cuts.front().number;
  if (cut_number < first || cut_number - first >= cuts.size()) return;
  Cut& cut = cuts[cut_number - first];
  cut.entries = std::move(entries);
  cut.ready = true;
}

}  // namespace korvantx::host
