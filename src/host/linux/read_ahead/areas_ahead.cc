// The read-ahead of the areas to come (read_ahead.h): the threads read the pointer file on
// from the run's line and prepare the areas its lines name; the run takes each as it comes to
// its line.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

#include "host/ascii.h"
#include "host/linux/calls/host_calls.h"
#include "host/linux/names/resolution.h"
#include "host/linux/read_ahead/read_ahead.h"
#include "host/linux/read_ahead/read_ahead_state.h"
#include "host/listing_rules.h"

namespace korvantx::host {

namespace {

constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
// How much the run lets go of before it wakes a thread only to free it, and how many
// descriptors: those hold units of the budget the areas to come are opened under.
constexpr size_t kSpentToWake = 64;
constexpr size_t kSpentDescriptorsToWake = 8;

// Reads the folder open as `fd` through `block` without keeping its names, and asks for the
// listing named `listing_part` in it (the entry spelt so, or one of that name in another
// case), so that the run's own reading of both finds them in the host's cache. The listing's
// descriptor, for the moment it is open, holds a unit of `budget`; nothing is asked for once
// `stopping` is set.
void WarmLargeFolder(int fd, const std::string& listing_part, FolderReadBlock& block,
                     DescriptorBudget* budget, const std::atomic<bool>* stopping) {
  std::string listing;
  const int err = ReadFolderEntries(
      fd, block,
      [&](std::string_view name) {
        if (name.size() != listing_part.size() || listing == listing_part) return;
        if (name == listing_part || (listing.empty() && UpperAscii(name) == listing_part)) {
          listing.assign(name);
        }
      },
      stopping);
  if (err == ECANCELED || listing.empty()) return;
  const BudgetFd listing_fd = OpenCounted(budget, fd, listing.c_str(), kOpenFlags);
  if (!listing_fd.valid()) return;
  ::posix_fadvise(listing_fd.get(), 0, 0, POSIX_FADV_WILLNEED);
}

}  // namespace

void ReadAheadPool::PlanAreas(AreaPlan plan) {
  State& s = *state_;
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
    std::deque<State::AreaRecord> before_areas;
    MutexLock lock(&s.mu);
    before = std::move(s.plan);
    before_reader = std::move(s.reader);
    before_areas.swap(s.areas);
    for (State::AreaRecord& record : before_areas) {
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
  State& s = *state_;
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
      while (!s.linesAhead.empty() && s.linesAhead.front() <= next_line_at)
        s.linesAhead.pop_front();
      while (!s.areas.empty() && s.areas.front().lineEnd <= next_line_at) {
        State::AreaRecord& record = s.areas.front();
        if (record.area) {
          // Its memory leaves the count once the area has left the record (the push may want
          // memory it does not get, and then nothing has changed).
          const size_t bytes = record.area->bytes;
          if (record.lineEnd == next_line_at && record.area->listing == listing) {
            area_ = std::move(record.area);
          } else {
            s.spent.areas.push_back(std::move(record.area));
          }
          s.areaBytes -= bytes;
        }
        // One still being prepared is dropped; its thread lets it go.
        s.areas.pop_front();
      }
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
  Area* area = area_.get();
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
  Area* area = area_.get();
  if (area == nullptr || !area->listingFd.valid() || area->seen.get() != names ||
      area->listingHost != host_name) {
    return UniqueFd();
  }
  *info = area->listingInfo;
  bytes->swap(area->listingBytes);
  return UniqueFd(area->listingFd.Release());
}

void ReadAheadPool::State::ReadAndPrepare(Job& job, FolderReadBlock& block) {
  const ReadAheadPool::AreaPlan& planned = job.plan->areas;
  PointerReader& pointer = *job.reader;
  // The lines read, up to the first that names an area to prepare: every one counts against
  // the lines the threads may read past the run's, whatever it names.
  std::vector<int64_t> ends;
  std::string line;
  bool ended = false;
  int64_t end_at = 0;
  bool found = false;
  std::string listing, area_part, listing_part;
  int64_t line_end = 0;
  size_t reserved = 0;
  while (ends.size() < job.lineRoom) {
    const int64_t start = pointer.lines.position();
    if (!pointer.lines.Next(&line)) {
      ended = true;
      end_at = pointer.lines.position();
      break;
    }
    const int64_t end = pointer.lines.position();
    if (end <= job.runAt) continue;  // the run has read it already
    if (IsPointerRemark(line)) {
      ends.push_back(end);
      continue;
    }
    // The listing as the run takes it from the line: the bytes before its first blank. A line
    // the areas are not prepared for ends them: the run plans anew when it comes to it.
    const size_t blank = line.find(' ');
    const std::string_view named(line.data(), blank == std::string::npos ? 0 : blank);
    const size_t depth = planned.parentParts.size();
    DosPath dos;
    if (named.empty() || ParseDosName(*planned.drives, named, &dos) != DosPathStatus::kOk ||
        dos.drive != planned.drive || dos.namesFolder || dos.parts.size() != depth + 2 ||
        !std::equal(planned.parentParts.begin(), planned.parentParts.end(), dos.parts.begin()) ||
        DosDeviceOf(dos.parts[depth + 1]) != DosDevice::kNone) {
      ended = true;
      end_at = start;
      break;
    }
    ends.push_back(end);
    // An area in the folder of the one before it: the run keeps that folder already, and its
    // listing is opened in the names the run holds, not in a reading of the threads'.
    if (dos.parts[depth] == pointer.lastPart) continue;
    pointer.lastPart = dos.parts[depth];
    // The area right after the run's, taken up by a thread level with the run: the run comes
    // to it before the thread would have it ready, and would do it itself while the thread
    // did it too. It is left to the run, and the thread prepares the one after, which is
    // ready when the run gets there.
    if (job.leaveNext) {
      job.leaveNext = false;
      continue;
    }
    listing.assign(named);
    area_part = std::move(dos.parts[depth]);
    listing_part = std::move(dos.parts[depth + 1]);
    line_end = end;
    found = true;
    break;
  }
  {
    MutexLock lock(&mu, MutexLock::Spinning{});
    if (job.generation != planNumber) return;  // planned anew meanwhile
    // The lines counted first: should that want memory it does not get, the job still holds
    // the reader, and the plan ends (GiveBack).
    for (const int64_t end : ends) {
      if (end > runPointerAt) linesAhead.push_back(end);
    }
    reader = std::move(job.reader);
    if (ended) {
      planEnded = true;
      planEnd = end_at;
    }
    if (!found || line_end <= runPointerAt) return;
    AreaRecord& record = areas.emplace_back();
    record.lineEnd = line_end;
    ++areasPlanned;
    // Its memory, reckoned as the area before took until its folder shows its own.
    reserved = AreaShareGuess();
    areaBytes += reserved;
    if (idle > 0 && HasAreaWork()) work.NotifyOne();
  }
  // The area handed over, or none: its memory reckoned while it was prepared given back, and
  // what it takes counted instead. On every way out, a failure of Prepare's included.
  const auto hand_over = [&](std::unique_ptr<Area> area) {
    MutexLock lock(&mu, MutexLock::Spinning{});
    areaBytes -= reserved;
    if (job.generation != planNumber) return;
    for (AreaRecord& record : areas) {
      if (record.lineEnd != line_end || !record.preparing) continue;
      record.preparing = false;
      if (area) areaBytes += area->bytes;
      record.area = std::move(area);
      return;
    }
    // The run came to it first: freed here.
  };
  std::unique_ptr<Area> area;
  try {
    area =
        Prepare(*job.plan, std::move(listing), line_end, area_part, listing_part, block, &reserved);
  } catch (...) {
    hand_over(nullptr);
    throw;
  }
  hand_over(std::move(area));
}

std::unique_ptr<ReadAheadPool::Area> ReadAheadPool::State::Prepare(
    const AreaPlanHeld& plan, std::string listing, int64_t line_end, const std::string& area_part,
    const std::string& listing_part, FolderReadBlock& block, size_t* reserved) {
  const ReadAheadPool::AreaPlan& planned = plan.areas;
  // Stop ends the work at its next step: each call below is one, and the folder's names and a
  // listing are read a block at a time.
  const auto stopped = [this] { return stopping.load(std::memory_order_relaxed); };
  // The area's folder, by the names the run's index holds of the folder above it.
  const char* host = planned.parentNames->Find(area_part);
  if (host == nullptr || stopped()) return nullptr;
  BudgetFd folder =
      OpenCounted(budget, plan.parent.get(), host, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (!folder.valid()) return nullptr;
  struct stat info;
  if (stopped() || Calls().Status(folder.get(), &info) != 0) return nullptr;
  // Its share of the memory, reckoned from the folder's size before the names are read, so
  // that the areas ready and under way stay within their bound. A folder that does not fit is
  // only brought into the host's cache, and its listing with it: the run reads both itself.
  const size_t share = static_cast<size_t>(std::max<off_t>(info.st_size, 0)) + 4096;
  bool fits = false;
  {
    MutexLock lock(&mu, MutexLock::Spinning{});
    lastShare = share;
    fits = info.st_size <= kLargestFolder && areaBytes - *reserved + share <= kAreaBytes;
    if (fits) {
      areaBytes = areaBytes - *reserved + share;
      *reserved = share;
    }
  }
  if (!fits) {
    WarmLargeFolder(folder.get(), listing_part, block, budget, &stopping);
    return nullptr;
  }
  auto area = std::make_unique<Area>();
  area->listing = std::move(listing);
  area->lineEnd = line_end;
  auto names = std::make_shared<FolderNames>();
  if (names->ReadFrom(folder.get(), block, &stopping) != 0) return nullptr;
  area->folder = JoinHost(planned.parentFolder, host);
  area->folderStatus = FolderStatus::Of(info);
  area->names = names;
  area->seen = names;
  area->folderFd = std::move(folder);
  // Its listing, opened as the run opens it.
  if (const char* listing_host = names->Find(listing_part); listing_host != nullptr && !stopped()) {
    BudgetFd listing_fd = OpenCounted(budget, area->folderFd.get(), listing_host, kOpenFlags);
    if (listing_fd.valid() && Calls().Status(listing_fd.get(), &area->listingInfo) == 0 &&
        S_ISREG(area->listingInfo.st_mode)) {
      area->listingHost = listing_host;
      area->listingFd = std::move(listing_fd);
    }
  }
  if (area->listingFd.valid() && !stopped()) {
    if (area->listingInfo.st_size < kSmallListing) {
      // A small listing: read whole now, for the run to read from memory, and its entries
      // settled, in its order.
      PreadLines lines;
      area->listingBytes.resize(static_cast<size_t>(area->listingInfo.st_size));
      const ssize_t got = Calls().ReadAt(area->listingFd.get(), area->listingBytes.data(),
                                         area->listingBytes.size(), 0);
      if (got == static_cast<ssize_t>(area->listingBytes.size())) {
        lines.ResetToBytes(area->listingBytes);
      } else {
        area->listingBytes.clear();
        lines.Reset(area->listingFd.get(), 0, PreadLines::Ends::kNotYetSeen, &stopping);
      }
      std::string line;
      int64_t number = 0;
      std::string_view name;
      const char* entry_host = nullptr;
      while (NextEntry(lines, *names, &line, &number, &name, &entry_host)) {
        Entry& entry = area->entries.emplace_back();
        entry.line = number;
        entry.host = entry_host;
        entry.SetName(name);
      }
      SettleAll(area->folderFd.get(), area->entries, &stopping);
    } else {
      // A long one is settled as the run reads it; its blocks are asked for now.
      ::posix_fadvise(area->listingFd.get(), 0, 0, POSIX_FADV_WILLNEED);
    }
  }
  area->bytes =
      names->bytes() + area->entries.capacity() * sizeof(Entry) + area->listingBytes.capacity();
  return area;
}

}  // namespace korvantx::host
