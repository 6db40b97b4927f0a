// The read-ahead's threads: how many, their start and end, and the loop in which each takes
// up one job after another (read_ahead.h). What a job does is in listing_ahead.cc and
// areas_ahead.cc.
#include "host/linux/read_ahead/read_ahead.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "host/console_io.h"
#include "host/linux/read_ahead/read_ahead_state.h"
#include "host/linux/read_ahead/thread_room.h"

namespace korvantx::host {

namespace {

// Once per process: the read-ahead got fewer threads than it asked for.
void SayNoThread(const std::string& why, size_t started) {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  const std::string line =
      "korvantx: no thread could be started for the read-ahead (" + why + "): the run goes on " +
      (started == 0 ? std::string("without it") : "with " + std::to_string(started) + " of them") +
      "\n";
  WriteAll(kStderrHandle, line.data(), line.size());
}

}  // namespace

const char ReadAheadPool::kThreadName[] = "korvantx-ahead";

size_t ReadAheadPool::Cores() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    return std::max<size_t>(static_cast<size_t>(CPU_COUNT(&cpus)), 1);
  }
  return std::max<unsigned>(std::thread::hardware_concurrency(), 1);
}

size_t ReadAheadPool::DefaultThreads() {
  const size_t cores = Cores();
  // Past 6 the threads meet in the kernel over the process's descriptors: no faster, more CPU.
  return cores <= 2 ? cores - 1 : std::min<size_t>(cores - 1, 6);
}

size_t ReadAheadPool::ThreadsForTheDisk() {
  const size_t cores = Cores();
  if (cores <= 2) return 0;
  return std::min<size_t>(cores - 1, 10) - DefaultThreads();
}

ReadAheadPool::ReadAheadPool(size_t threads, std::shared_ptr<DescriptorBudget> budget,
                             size_t for_the_disk, size_t areas_ahead)
    : state_(std::make_shared<State>(std::move(budget), std::min(areas_ahead, kMostAreasAhead))),
      threads_wanted_(std::clamp<size_t>(threads, 1, kMaxThreads)),
      for_the_disk_(std::min(for_the_disk, kMaxThreads - threads_wanted_)) {
  state_->watchDisk.store(for_the_disk_ > 0, std::memory_order_relaxed);
}

ReadAheadPool::~ReadAheadPool() { Stop(); }

uint64_t ReadAheadPool::settled() const { return state_->settled.load(std::memory_order_relaxed); }

uint64_t ReadAheadPool::areas_planned() const {
  MutexLock lock(&state_->mu);
  return state_->areasPlanned;
}

size_t ReadAheadPool::area_bytes() const {
  MutexLock lock(&state_->mu);
  return state_->areaBytes;
}

bool ReadAheadPool::StartThreads(size_t count) {
  if (stopped_) return false;
  // Under a limit on the address space, only the threads that leave the run its room, with
  // small stacks; where none fit, the run goes on without them, as it would with none asked.
  const ThreadRoom room = RoomForThreads(count, threads_.size());
  count = room.threads;
  if (count == 0) {
    if (threads_.empty()) stopped_ = true;
    return !stopped_;
  }
  const ThreadStacks stacks(room.stackBytes);
  // The run's thread takes every signal (break requests, job control); the threads block them
  // all from their start, but for the faults: a fault in a thread is the program's crash, and
  // goes to its handler (blocked, it would end the process by the default action).
  sigset_t all, before;
  sigfillset(&all);
  for (const int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigdelset(&all, fault);
  ::pthread_sigmask(SIG_BLOCK, &all, &before);
  try {
    for (size_t i = 0; i < count; ++i) {
      {
        MutexLock lock(&state_->mu);
        ++state_->running;
      }
      try {
        threads_.emplace_back([state = state_] {
          // Named, so that a list of the process's threads (top -H, gdb, /proc) tells them.
          ::pthread_setname_np(::pthread_self(), kThreadName);
          state->Work();
        });
      } catch (...) {
        MutexLock lock(&state_->mu);
        --state_->running;
        throw;
      }
    }
  } catch (const std::system_error& error) {
    // The host has no more threads to give: the run goes on with the ones there are.
    SayNoThread(error.code().message(), threads_.size());
  } catch (const std::bad_alloc&) {
    SayNoThread("out of memory", threads_.size());
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (threads_.empty()) stopped_ = true;
  return !stopped_;
}

void ReadAheadPool::ForgetRunSide(const ListingSource* listing) {
  if (listing) listing->cancelled.store(true, std::memory_order_relaxed);
  area_.reset();
  batch_.clear();
  let_go_.clear();
  let_go_fds_.clear();
  run_listing_ = 0;
  run_names_ = nullptr;
}

void ReadAheadPool::Stop() {
  if (stopped_ && threads_.empty()) return;
  stopped_ = true;
  State& s = *state_;
  // Everything the pool holds leaves the shared state at once and is freed here, its
  // descriptors closed; a thread at work finds its job gone when it comes back with it.
  std::shared_ptr<const ListingSource> listing;
  std::unique_ptr<PreadLines> cutter;
  std::shared_ptr<const AreaPlanHeld> plan;
  std::unique_ptr<PointerReader> reader;
  State::Spent spent;
  // An empty deque takes memory of its own: where none is left (the run ends for want of it),
  // the cuts and areas are freed in place, under the lock.
  std::optional<std::deque<State::Cut>> cuts;
  std::optional<std::deque<State::AreaRecord>> areas;
  try {
    cuts.emplace();
    areas.emplace();
  } catch (const std::bad_alloc&) {
    cuts.reset();
    areas.reset();
  }
  s.stopping.store(true, std::memory_order_relaxed);
  {
    MutexLock lock(&s.mu);
    s.stop = true;
    listing = std::move(s.listing);
    cutter = std::move(s.cutter);
    plan = std::move(s.plan);
    reader = std::move(s.reader);
    if (cuts && areas) {
      cuts->swap(s.cuts);
      areas->swap(s.areas);
    } else {
      s.cuts.clear();
      s.areas.clear();
    }
    spent.Swap(s.spent);
    ++s.listingNumber;
    ++s.planNumber;
    s.work.NotifyAll();
  }
  ForgetRunSide(listing.get());
  bool all_ended;
  {
    MutexLock lock(&s.mu);
    const auto until = std::chrono::steady_clock::now() + kLongestStop;
    while (s.running > 0 && std::chrono::steady_clock::now() < until) {
      s.work.WaitFor(&s.mu, std::chrono::milliseconds(50));
    }
    all_ended = s.running == 0;
  }
  for (std::thread& thread : threads_) {
    if (all_ended) {
      thread.join();
    } else {
      // Held in a call: left to end by itself. It holds the shared state, and the budget with
      // it, itself.
      thread.detach();
    }
  }
  threads_.clear();
}

void ReadAheadPool::Pause() {
  State& s = *state_;
  // What the threads hold leaves the shared state, as at Stop, and is freed here; a thread at
  // work finds its job gone when it comes back with it.
  std::shared_ptr<const ListingSource> listing;
  std::unique_ptr<PreadLines> cutter;
  std::shared_ptr<const AreaPlanHeld> plan;
  std::unique_ptr<PointerReader> reader;
  // An empty deque takes memory of its own: where none is left, the help ends instead.
  std::optional<std::deque<State::Cut>> cuts;
  std::optional<std::deque<State::AreaRecord>> areas;
  try {
    cuts.emplace();
    areas.emplace();
  } catch (const std::bad_alloc&) {
    Stop();
    return;
  }
  {
    MutexLock lock(&s.mu);
    listing = std::move(s.listing);
    cutter = std::move(s.cutter);
    cuts->swap(s.cuts);
    s.entriesAhead = 0;
    plan = std::move(s.plan);
    reader = std::move(s.reader);
    areas->swap(s.areas);
    for (const State::AreaRecord& record : *areas) {
      if (record.area) s.areaBytes -= record.area->bytes;
    }
    s.linesAhead.clear();
    ++s.listingNumber;
    ++s.planNumber;
  }
  ForgetRunSide(listing.get());
  // No thread is woken until the run hands over work again: what it lets go of meanwhile is
  // freed and closed on its own thread, as without the threads.
  paused_ = true;
}

void ReadAheadPool::State::Work() {
  // A smaller block than the run's: a thread's reading of a folder may take a few more calls.
  FolderReadBlock block(size_t{1} << 14);
  Spent to_free;
  for (;;) {
    Job job;
    try {
      job = NextJob(&to_free);
      // What the run let go of is freed here, by the thread that allocated it or another one
      // of the pool's: not on the run's thread, where the frees met the threads' allocations.
      to_free.Clear();
      if (job.kind == Job::Kind::kStop) break;
      if (job.kind == Job::Kind::kCut) CutAndSettle(job);
      if (job.kind == Job::Kind::kArea) ReadAndPrepare(job, block);
    } catch (...) {
      // No memory for this thread, or any other failure: its help ends, never the run's.
      GiveBack(job);
      break;
    }
  }
  // What it held is closed before it counts itself out: once none is running, nothing the
  // pool took is open.
  to_free.Clear();
  MutexLock lock(&mu);
  --running;
  work.NotifyAll();
}

bool ReadAheadPool::State::HasListingWork() const {
  return listing && cutter && !listingEnded && entriesAhead < kWindow;
}

bool ReadAheadPool::State::HasAreaWork() const {
  // A new area only while the memory of the areas ready and under way leaves room for one
  // more like the last: the areas are prepared in the run's order, never one far ahead in place
  // of the next.
  return plan && reader && !planEnded && linesAhead.size() < planAhead &&
         areaBytes + AreaShareGuess() <= kAreaBytes;
}

ReadAheadPool::State::Job ReadAheadPool::State::NextJob(Spent* to_free) {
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

void ReadAheadPool::State::GiveBack(Job& job) {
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

void ReadAheadPool::State::SettleAll(int folder_fd, std::vector<Entry>& entries,
                                     const std::atomic<bool>* cancelled) {
  const bool watch = watchDisk.load(std::memory_order_relaxed);
  uint64_t count = 0;
  bool slow = false;
  for (Entry& entry : entries) {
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
  settled.fetch_add(count, std::memory_order_relaxed);
  if (slow) {
    // The files come from the disk: the run starts the threads kept for it.
    MutexLock lock(&mu);
    diskSlow = true;
    watchDisk.store(false, std::memory_order_relaxed);
  }
}

}  // namespace korvantx::host
