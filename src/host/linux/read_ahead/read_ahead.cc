// The read-ahead's pool (read_ahead.h): its threads, their start and end, and what the run
// hands them and takes from them. What the threads do is in listing_ahead.cc and
// areas_ahead.cc, what they share with the run in read_ahead_state.h.
#include "host/linux/read_ahead/read_ahead.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "host/console_io.h"
#include "host/linux/read_ahead/areas_ahead.h"
#include "host/linux/read_ahead/listing_ahead.h"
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

// A thread's loop: one job after another until the end.
void Work(ReadAheadState& state) {
  ListingAhead listings(&state);
  AreasAhead areas(&state);
  ReadAheadState::Spent to_free;
  for (;;) {
    ReadAheadState::Job job;
    try {
      job = state.NextJob(&to_free);
      // What the run let go of is freed here, by the thread that allocated it or another one
      // of the pool's: not on the run's thread, where the frees met the threads' allocations.
      to_free.Clear();
      if (job.kind == ReadAheadState::Job::Kind::kStop) break;
      if (job.kind == ReadAheadState::Job::Kind::kCut) listings.CutAndSettle(job);
      if (job.kind == ReadAheadState::Job::Kind::kArea) areas.ReadAndPrepare(job);
    } catch (...) {
      // No memory for this thread, or any other failure: its help ends, never the run's.
      state.GiveBack(job);
      break;
    }
  }
  // What it held is closed before it counts itself out: once none is running, nothing the
  // pool took is open.
  to_free.Clear();
  state.CountOut();
}

// How much the run lets go of before it wakes a thread only to free it, and how many
// descriptors: those hold units of the budget the areas to come are opened under.
constexpr size_t kSpentToWake = 64;
constexpr size_t kSpentDescriptorsToWake = 8;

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
    : state_(std::make_shared<ReadAheadState>(std::move(budget),
                                              std::min(areas_ahead, kMostAreasAhead))),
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
          Work(*state);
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
  // Everything the pool holds leaves the shared state at once and is freed here, its
  // descriptors closed; a thread at work finds its job gone when it comes back with it.
  ReadAheadState::Dropped dropped;
  dropped.MakeRoom();
  state_->EndAll(&dropped);
  ForgetRunSide(dropped.listing.get());
  const bool all_ended = state_->AwaitThreadsEnd(kLongestStop);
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
  // What the threads hold leaves the shared state, as at Stop, and is freed here; a thread at
  // work finds its job gone when it comes back with it. Where there is no memory for that,
  // the help ends instead.
  ReadAheadState::Dropped dropped;
  if (!dropped.MakeRoom()) {
    Stop();
    return;
  }
  state_->DropWork(&dropped);
  ForgetRunSide(dropped.listing.get());
  // No thread is woken until the run hands over work again: what it lets go of meanwhile is
  // freed and closed on its own thread, as without the threads.
  paused_ = true;
}

void ReadAheadPool::Begin(UniqueFd listing, UniqueFd folder,
                          std::shared_ptr<const FolderNames> names) {
  ReadAheadState& s = *state_;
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
  std::deque<ReadAheadState::Cut> before_cuts;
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
  const auto take = [&](std::vector<SettledEntry>& entries, size_t* at) {
    while (*at < entries.size() && entries[*at].line < line) ++*at;
    if (*at == entries.size() || entries[*at].line != line) return false;
    const SettledEntry& entry = entries[(*at)++];
    if (!entry.settled || !entry.Names(dos_name)) return false;
    *host_name = entry.host;
    *info = entry.info;
    ++taken_;
    return true;
  };
  if (PreparedArea* area = area_.get();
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
  try {
    return state_->TakeBatch(run_listing_, line, &batch_, &batch_at_, &batch_last_line_);
  } catch (const std::bad_alloc&) {
    return false;  // no room to let the batch go: the run opens the entry itself
  }
}

void ReadAheadPool::PlanAreas(AreaPlan plan) {
  ReadAheadState& s = *state_;
  // Its descriptors hold a unit of the budget each from here on, given back however this ends.
  BudgetFd pointer(std::move(plan.pointer), s.budget);
  BudgetFd parent(std::move(plan.parent), s.budget);
  if (s.areasAhead == 0 || !plan.drives || !plan.parentNames) return;
  const bool probe = plan.probe;
  if (threads_.empty() && !StartThreads(threads_wanted_)) return;
  paused_ = false;
  areas_taken_at_plan_ = areas_taken_;
  try {
    auto held = std::make_shared<AreaPlanHeld>();
    held->pointer = std::move(pointer);
    held->parent = std::move(parent);
    held->areas = std::move(plan);
    auto reader = std::make_unique<PointerReader>();
    reader->lines.Reset(held->pointer.get(), held->areas.from,
                        held->areas.unixLines ? PreadLines::Ends::kUnix : PreadLines::Ends::kDos,
                        &s.stopping);
    reader->lastPart = held->areas.runPart;
    // The plan before, its reader and its areas leave the shared state; freed here, so that
    // their descriptors are given back at once.
    std::shared_ptr<const AreaPlanHeld> before;
    std::unique_ptr<PointerReader> before_reader;
    std::deque<ReadAheadState::AreaRecord> before_areas;
    MutexLock lock(&s.mu);
    before = std::move(s.plan);
    before_reader = std::move(s.reader);
    before_areas.swap(s.areas);
    for (ReadAheadState::AreaRecord& record : before_areas) {
      if (record.area) s.areaBytes -= record.area->bytes;
    }
    s.runPointerAt = held->areas.from;
    s.plan = std::move(held);
    s.reader = std::move(reader);
    s.linesAhead.clear();
    s.planAhead = probe ? std::min(s.areasAhead, kProbeAhead) : s.areasAhead;
    s.planEnded = false;
    s.planEnd = 0;
    s.areasPlanned = 0;
    ++s.planNumber;
    if (s.idle > 0) s.work.NotifyOne();
  } catch (const std::bad_alloc&) {
    // No memory for a plan: the run reads its areas itself.
  }
}

bool ReadAheadPool::EnterArea(std::string_view listing, int64_t next_line_at) {
  ReadAheadState& s = *state_;
  try {
    bool reach = false;
    bool start_disk_threads = false;
    {
      MutexLock lock(&s.mu, MutexLock::Spinning{});
      // What the run is done with goes to the threads to be freed.
      if (area_) {
        // Ready when the run came to it, and nothing of it taken (the run had its folder
        // already, or its listing names its files elsewhere): work the threads did in vain.
        if (area_->names && area_->listingFd.valid()) ++areas_untaken_;
        s.spent.areas.push_back(std::move(area_));
      }
      for (std::shared_ptr<const FolderNames>& names : let_go_) {
        s.spent.names.push_back(std::move(names));
      }
      let_go_.clear();
      for (BudgetFd& fd : let_go_fds_) s.spent.folders.push_back(std::move(fd));
      let_go_fds_.clear();
      s.runPointerAt = next_line_at;
      // A probing plan whose area the run has taken reads as far ahead as any.
      if (areas_taken_ != areas_taken_at_plan_) s.planAhead = s.areasAhead;
      s.PassAreas(listing, next_line_at, &area_);
      reach = s.plan && (!s.planEnded || next_line_at <= s.planEnd);
      // A sleeping thread is woken once half the lines ahead are used up (it brings in others
      // while there is more), or once the run has let go of many areas: a wake-up at every area
      // cost the run more than the area.
      if (s.idle > 0 &&
          ((s.HasAreaWork() && s.linesAhead.size() <= s.planAhead / 2) ||
           s.spent.size() >= kSpentToWake || s.spent.folders.size() >= kSpentDescriptorsToWake)) {
        s.work.NotifyOne();
      }
      start_disk_threads = s.diskSlow && !disk_threads_started_;
    }
    if (start_disk_threads) {
      disk_threads_started_ = true;
      StartThreads(for_the_disk_);
    }
    return reach;
  } catch (const std::bad_alloc&) {
    area_.reset();
    return false;
  }
}

bool ReadAheadPool::TakeFolder(const std::string& folder, BudgetFd* fd,
                               std::shared_ptr<FolderNames>* names, FolderStatus* status) {
  PreparedArea* area = area_.get();
  if (area == nullptr || !area->folderFd.valid() || !area->names || area->folder != folder) {
    return false;
  }
  *fd = std::move(area->folderFd);
  *names = std::move(area->names);
  *status = area->folderStatus;
  ++areas_taken_;
  return true;
}

void ReadAheadPool::LetGo(std::shared_ptr<const FolderNames> names, BudgetFd folder) {
  if (stopped_ || paused_) return;  // no thread is to take them: freed and closed here
  try {
    let_go_.push_back(std::move(names));
    if (folder.valid()) let_go_fds_.push_back(std::move(folder));
  } catch (const std::bad_alloc&) {
    // Freed and closed here then.
  }
}

void ReadAheadPool::LetGoListing(UniqueFd fd) {
  // Open until a thread closes it, it is one of the descriptors the pool holds: counted in the
  // budget like every other, or closed here when the budget has none for it, or when no thread
  // is to take it (stopped, or resting).
  if (stopped_ || paused_ || !state_->budget->Take()) return;
  BudgetFd listing(std::move(fd), state_->budget);
  try {
    let_go_fds_.push_back(std::move(listing));
  } catch (const std::bad_alloc&) {
    // Closed here then.
  }
}

UniqueFd ReadAheadPool::TakeListing(const FolderNames* names, const char* host_name,
                                    struct stat* info, std::string* bytes) {
  PreparedArea* area = area_.get();
  if (area == nullptr || !area->listingFd.valid() || area->seen.get() != names ||
      area->listingHost != host_name) {
    return UniqueFd();
  }
  *info = area->listingInfo;
  bytes->swap(area->listingBytes);
  return UniqueFd(area->listingFd.Release());
}

}  // namespace korvantx::host
