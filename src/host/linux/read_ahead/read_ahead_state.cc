// The shared state of the read-ahead (read_ahead_state.h): how a thread takes up its next job
// and hands a failed one back, and the moves of work in and out of the state that the run
// makes under the mutex.
#include "host/linux/read_ahead/read_ahead_state.h"

#include <chrono>
#include <new>
#include <utility>

#include "host/linux/read_ahead/settle_file.h"

namespace korvantx::host {

namespace {
constexpr size_t kRoomToWake = ReadAheadLimits::kWindow / 4;
}  // namespace

bool ReadAheadState::Dropped::MakeRoom() {
  try {
    cuts.emplace();
    areas.emplace();
    return true;
  } catch (const std::bad_alloc&) {
    cuts.reset();
    areas.reset();
    return false;
  }
}

bool ReadAheadState::HasListingWork() const {
  return listing && cutter && !listingEnded && entriesAhead < kWindow;
}

bool ReadAheadState::HasAreaWork() const {
  // A new area only while the memory of the areas ready and under way leaves room for one
  // more like the last: the areas are prepared in the run's order, never one far ahead in place
  // of the next.
  return plan && reader && !planEnded && linesAhead.size() < planAhead &&
         areaBytes + AreaShareGuess() <= kAreaBytes;
}

ReadAheadState::Job ReadAheadState::NextJob(Spent* to_free) {
  MutexLock lock(&mu, MutexLock::Spinning{});
  while (!stop && !HasListingWork() && !HasAreaWork() && spent.size() == 0) {
    ++idle;
    work.Wait(&mu);
    --idle;
  }
  Job job;
  if (stop) {
    job.kind = Job::Kind::kStop;
    return job;
  }
  to_free->Swap(spent);
  // The listing the run is on comes first, but for the next two areas, which the run would
  // otherwise come to before the threads are done with the listing.
  const bool area_first = HasAreaWork() && this->areas.size() < 2;
  if (HasListingWork() && !area_first) {
    job.kind = Job::Kind::kCut;
    job.generation = listingNumber;
    job.source = listing;
    job.cutter = std::move(cutter);
    job.room = std::min(kBatch, kWindow - entriesAhead);
    job.skipBefore = runLine;
    // Less than a batch ahead of the run, the threads would settle what the run comes to
    // before the batch is ready: the entries it comes to meanwhile are left to it, and the
    // batch begins after them, where the run finds it ready.
    job.lead = runLine > 0 && cutLine < runLine + static_cast<int64_t>(kBatch) ? kBatch : 0;
    job.first = cutLine == 0;
  } else if (HasAreaWork()) {
    job.kind = Job::Kind::kArea;
    job.generation = planNumber;
    job.plan = plan;
    job.reader = std::move(reader);
    job.lineRoom = planAhead - linesAhead.size();
    job.runAt = runPointerAt;
    // No line is read past the run's yet: the first area found is the run's next.
    job.leaveNext = linesAhead.empty();
  }
  return job;
}

void ReadAheadState::GiveBack(Job& job) {
  // The reader the job held may have stopped inside a line, which would number every line
  // after it wrongly: it is not given back, and the threads leave that listing (the run reads
  // it alone) or that plan (the run plans anew at its next area).
  MutexLock lock(&mu);
  if (job.cutter && job.generation == listingNumber) listingEnded = true;
  if (job.reader && job.generation == planNumber) {
    planEnded = true;
    planEnd = runPointerAt;
  }
  job.cutter.reset();
  job.reader.reset();
  if (idle > 0) work.NotifyOne();
}

void ReadAheadState::CountOut() {
  MutexLock lock(&mu);
  --running;
  work.NotifyAll();
}

uint64_t ReadAheadState::SettleAll(int folder_fd, std::vector<SettledEntry>& entries,
                                   const std::atomic<bool>* cancelled) {
  const bool watch = watchDisk.load(std::memory_order_relaxed);
  uint64_t count = 0;
  bool slow = false;
  for (SettledEntry& entry : entries) {
    if (entry.host == nullptr) continue;
    if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) break;
    // One descriptor for the open, from the budget the run's kept folders come from.
    if (!budget->Take()) continue;
    const auto start =
        watch ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    try {
      entry.settled = SettleFile(folder_fd, entry.host, &entry.info);
    } catch (...) {
      budget->Give();  // closed as the failure left SettleFile
      throw;
    }
    budget->Give();
    if (watch && std::chrono::steady_clock::now() - start > kWaitOnDisk) slow = true;
    if (entry.settled) ++count;
  }
  if (slow) {
    // The files come from the disk: the run starts the threads kept for it.
    MutexLock lock(&mu);
    diskSlow = true;
    watchDisk.store(false, std::memory_order_relaxed);
  }
  return count;
}

void ReadAheadState::EndAll(Dropped* dropped) {
  stopping.store(true, std::memory_order_relaxed);
  MutexLock lock(&mu);
  stop = true;
  dropped->listing = std::move(listing);
  dropped->cutter = std::move(cutter);
  dropped->plan = std::move(plan);
  dropped->reader = std::move(reader);
  if (dropped->cuts && dropped->areas) {
    dropped->cuts->swap(cuts);
    dropped->areas->swap(areas);
  } else {
    // No memory left (the run ends for want of it): freed in place, under the lock.
    cuts.clear();
    areas.clear();
  }
  dropped->spent.Swap(spent);
  ++listingNumber;
  ++planNumber;
  work.NotifyAll();
}

void ReadAheadState::DropWork(Dropped* dropped) {
  MutexLock lock(&mu);
  dropped->listing = std::move(listing);
  dropped->cutter = std::move(cutter);
  dropped->cuts->swap(cuts);
  entriesAhead = 0;
  dropped->plan = std::move(plan);
  dropped->reader = std::move(reader);
  dropped->areas->swap(areas);
  for (const AreaRecord& record : *dropped->areas) {
    if (record.area) areaBytes -= record.area->bytes;
  }
  linesAhead.clear();
  ++listingNumber;
  ++planNumber;
}

bool ReadAheadState::AwaitThreadsEnd(std::chrono::milliseconds longest) {
  MutexLock lock(&mu);
  const auto until = std::chrono::steady_clock::now() + longest;
  while (running > 0 && std::chrono::steady_clock::now() < until) {
    work.WaitFor(&mu, std::chrono::milliseconds(50));
  }
  return running == 0;
}

void ReadAheadState::PassAreas(std::string_view listing_named, int64_t next_line_at,
                               std::unique_ptr<PreparedArea>* entered) {
  while (!linesAhead.empty() && linesAhead.front() <= next_line_at) linesAhead.pop_front();
  while (!areas.empty() && areas.front().lineEnd <= next_line_at) {
    AreaRecord& record = areas.front();
    if (record.area) {
      // Its memory leaves the count once the area has left the record (the push may want
      // memory it does not get, and then nothing has changed).
      const size_t bytes = record.area->bytes;
      if (record.lineEnd == next_line_at && record.area->listing == listing_named) {
        *entered = std::move(record.area);
      } else {
        spent.areas.push_back(std::move(record.area));
      }
      areaBytes -= bytes;
    }
    // One still being prepared is dropped; its thread lets it go.
    areas.pop_front();
  }
}

bool ReadAheadState::TakeBatch(uint64_t run_listing, int64_t line, std::vector<SettledEntry>* batch,
                               size_t* at, int64_t* last_line) {
  MutexLock lock(&mu, MutexLock::Spinning{});
  if (listingNumber != run_listing) return false;
  runLine = line;
  if (!batch->empty()) spent.batches.push_back(std::move(*batch));
  batch->clear();
  *at = 0;
  bool found = false;
  const size_t ahead = entriesAhead;
  while (!cuts.empty()) {
    Cut& cut = cuts.front();
    if (cut.lastLine < line) {
      // Passed by the run: let go of, settled or not. The count changes only once the batch
      // is let go of: that may want memory it does not get, and then nothing has changed.
      if (cut.ready) spent.batches.push_back(std::move(cut.entries));
      entriesAhead -= cut.count;
      cuts.pop_front();
      continue;
    }
    if (cut.firstLine <= line && cut.ready) {
      *batch = std::move(cut.entries);
      *last_line = cut.lastLine;
      entriesAhead -= cut.count;
      cuts.pop_front();
      found = true;
    }
    // Else the run's line lies before the batch, or in one still being settled: the run
    // opens the entry itself and takes the rest of the batch when it is ready.
    break;
  }
  // Room in the window: a thread waiting for it takes up more, once there is room for a few
  // batches (it brings in others while there is more), so that the run wakes a thread once
  // in a few batches rather than at every one.
  if (entriesAhead + kRoomToWake <= kWindow && ahead + kRoomToWake > kWindow && idle > 0 &&
      HasListingWork()) {
    work.NotifyOne();
  }
  return found;
}

}  // namespace korvantx::host
