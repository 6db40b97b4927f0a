#include "host/linux/read_ahead/areas_ahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "host/ascii.h"
#include "host/linux/calls/host_calls.h"
#include "host/linux/names/resolution.h"
#include "host/listing_rules.h"

namespace korvantx::host {

namespace {
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
}  // namespace

void AreasAhead::ReadAndPrepare(ReadAheadState::Job& job) {
  LinesRead read;
  ReadLines(job, &read);
  size_t reserved = 0;
  if (!Record(job, read, &reserved)) return;
  // The area handed over, or none, on every way out, a failure of Prepare's included.
  const int64_t line_end = read.lineEnd;
  std::unique_ptr<PreparedArea> area;
  try {
    area = Prepare(*job.plan, read, &reserved);
  } catch (...) {
    HandOver(job, line_end, reserved, nullptr);
    throw;
  }
  HandOver(job, line_end, reserved, std::move(area));
}

void AreasAhead::ReadLines(ReadAheadState::Job& job, LinesRead* read) {
  const AreaPlan& planned = job.plan->areas;
  PointerReader& pointer = *job.reader;
  std::string line;
  while (read->ends.size() < job.lineRoom) {
    const int64_t start = pointer.lines.position();
    if (!pointer.lines.Next(&line)) {
      read->ended = true;
      read->endAt = pointer.lines.position();
      return;
    }
    const int64_t end = pointer.lines.position();
    if (end <= job.runAt) continue;  // the run has read it already
    if (IsPointerRemark(line)) {
      read->ends.push_back(end);
      continue;
    }
    // The listing as the run takes it from the line: the bytes before its first blank. A line
    // the areas are not prepared for ends them: the run plans anew when it comes to it.
    const size_t blank = line.find(' ');
    const std::string_view named(line.data(), blank == std::string::npos ? 0 : blank);
    DosPath dos;
    if (!InPlan(planned, named, &dos)) {
      read->ended = true;
      read->endAt = start;
      return;
    }
    read->ends.push_back(end);
    const size_t depth = planned.parentParts.size();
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
    read->listing.assign(named);
    read->areaPart = std::move(dos.parts[depth]);
    read->listingPart = std::move(dos.parts[depth + 1]);
    read->lineEnd = end;
    read->found = true;
    return;
  }
}

bool AreasAhead::InPlan(const AreaPlan& planned, std::string_view named, DosPath* dos) {
  const size_t depth = planned.parentParts.size();
  return !named.empty() && ParseDosName(*planned.drives, named, dos) == DosPathStatus::kOk &&
         dos->drive == planned.drive && !dos->namesFolder && dos->parts.size() == depth + 2 &&
         std::equal(planned.parentParts.begin(), planned.parentParts.end(), dos->parts.begin()) &&
         DosDeviceOf(dos->parts[depth + 1]) == DosDevice::kNone;
}

bool AreasAhead::Record(ReadAheadState::Job& job, const LinesRead& read, size_t* reserved) {
  ReadAheadState& s = *state_;
  MutexLock lock(&s.mu, MutexLock::Spinning{});
  if (job.generation != s.planNumber) return false;  // planned anew meanwhile
  // The lines counted first: should that want memory it does not get, the job still holds
  // the reader, and the plan ends (GiveBack).
  for (const int64_t end : read.ends) {
    if (end > s.runPointerAt) s.linesAhead.push_back(end);
  }
  s.reader = std::move(job.reader);
  if (read.ended) {
    s.planEnded = true;
    s.planEnd = read.endAt;
  }
  if (!read.found || read.lineEnd <= s.runPointerAt) return false;
  ReadAheadState::AreaRecord& record = s.areas.emplace_back();
  record.lineEnd = read.lineEnd;
  ++s.areasPlanned;
  // Its memory, reckoned as the area before took until its folder shows its own.
  *reserved = s.AreaShareGuess();
  s.areaBytes += *reserved;
  if (s.idle > 0 && s.HasAreaWork()) s.work.NotifyOne();
  return true;
}

void AreasAhead::HandOver(const ReadAheadState::Job& job, int64_t line_end, size_t reserved,
                          std::unique_ptr<PreparedArea> area) {
  ReadAheadState& s = *state_;
  {
    MutexLock lock(&s.mu, MutexLock::Spinning{});
    s.areaBytes -= reserved;
    if (job.generation == s.planNumber) {
      for (ReadAheadState::AreaRecord& record : s.areas) {
        if (record.lineEnd != line_end || !record.preparing) continue;
        record.preparing = false;
        if (area) s.areaBytes += area->bytes;
        record.area = std::move(area);
        break;
      }
    }
  }
  // Freed here when the run came to it first.
  if (settled_ != 0) s.settled.fetch_add(std::exchange(settled_, 0), std::memory_order_relaxed);
}

std::unique_ptr<PreparedArea> AreasAhead::Prepare(const AreaPlanHeld& plan, LinesRead& read,
                                                  size_t* reserved) {
  // Stop ends the work at its next step: each call below is one, and the folder's names and a
  // listing are read a block at a time.
  // The area's folder, by the names the run's index holds of the folder above it.
  const char* host = plan.areas.parentNames->Find(read.areaPart);
  if (host == nullptr || Stopped()) return nullptr;
  BudgetFd folder = OpenCounted(state_->budget, plan.parent.get(), host,
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (!folder.valid()) return nullptr;
  struct stat info;
  if (Stopped() || Calls().Status(folder.get(), &info) != 0) return nullptr;
  if (!ReckonShare(info, reserved)) {
    // A folder that does not fit is only brought into the host's cache, and its listing with
    // it: the run reads both itself.
    WarmLargeFolder(folder.get(), read.listingPart);
    return nullptr;
  }
  std::unique_ptr<PreparedArea> area = ReadFolder(plan, host, std::move(folder), info, read);
  if (!area) return nullptr;
  OpenListing(*area, read.listingPart);
  if (area->listingFd.valid() && !Stopped()) {
    if (area->listingInfo.st_size < ReadAheadLimits::kSmallListing) {
      SettleSmallListing(*area);
    } else {
      // A long one is settled as the run reads it; its blocks are asked for now.
      ::posix_fadvise(area->listingFd.get(), 0, 0, POSIX_FADV_WILLNEED);
    }
  }
  area->bytes = area->seen->bytes() + area->entries.capacity() * sizeof(SettledEntry) +
                area->listingBytes.capacity();
  return area;
}

bool AreasAhead::ReckonShare(const struct stat& folder, size_t* reserved) {
  // Reckoned before the names are read, so that the areas ready and under way stay within
  // their bound.
  const size_t share = static_cast<size_t>(std::max<off_t>(folder.st_size, 0)) + 4096;
  ReadAheadState& s = *state_;
  MutexLock lock(&s.mu, MutexLock::Spinning{});
  s.lastShare = share;
  const bool fits = folder.st_size <= ReadAheadLimits::kLargestFolder &&
                    s.areaBytes - *reserved + share <= ReadAheadLimits::kAreaBytes;
  if (fits) {
    s.areaBytes = s.areaBytes - *reserved + share;
    *reserved = share;
  }
  return fits;
}

void AreasAhead::WarmLargeFolder(int fd, const std::string& listing_part) {
  // The listing: the entry spelt so, or one of that name in another case. Its descriptor, for
  // the moment it is open, holds a unit of the budget; nothing is asked for once Stop came.
  std::string listing;
  const int err = ReadFolderEntries(
      fd, block_,
      [&](std::string_view name) {
        if (name.size() != listing_part.size() || listing == listing_part) return;
        if (name == listing_part || (listing.empty() && UpperAscii(name) == listing_part)) {
          listing.assign(name);
        }
      },
      &state_->stopping);
  if (err == ECANCELED || listing.empty()) return;
  const BudgetFd listing_fd = OpenCounted(state_->budget, fd, listing.c_str(), kOpenFlags);
  if (!listing_fd.valid()) return;
  ::posix_fadvise(listing_fd.get(), 0, 0, POSIX_FADV_WILLNEED);
}

std::unique_ptr<PreparedArea> AreasAhead::ReadFolder(const AreaPlanHeld& plan, const char* host,
                                                     BudgetFd folder, const struct stat& info,
                                                     LinesRead& read) {
  auto area = std::make_unique<PreparedArea>();
  area->listing = std::move(read.listing);
  area->lineEnd = read.lineEnd;
  auto names = std::make_shared<FolderNames>();
  if (names->ReadFrom(folder.get(), block_, &state_->stopping) != 0) return nullptr;
  area->folder = JoinHost(plan.areas.parentFolder, host);
  area->folderStatus = FolderStatus::Of(info);
  area->names = names;
  area->seen = std::move(names);
  area->folderFd = std::move(folder);
  return area;
}

void AreasAhead::OpenListing(PreparedArea& area, const std::string& listing_part) {
  const char* listing_host = area.seen->Find(listing_part);
  if (listing_host == nullptr || Stopped()) return;
  BudgetFd listing_fd = OpenCounted(state_->budget, area.folderFd.get(), listing_host, kOpenFlags);
  if (listing_fd.valid() && Calls().Status(listing_fd.get(), &area.listingInfo) == 0 &&
      S_ISREG(area.listingInfo.st_mode)) {
    area.listingHost = listing_host;
    area.listingFd = std::move(listing_fd);
  }
}

void AreasAhead::SettleSmallListing(PreparedArea& area) {
  // Read whole now, for the run to read from memory, and its entries settled, in its order.
  PreadLines lines;
  area.listingBytes.resize(static_cast<size_t>(area.listingInfo.st_size));
  const ssize_t got =
      Calls().ReadAt(area.listingFd.get(), area.listingBytes.data(), area.listingBytes.size(), 0);
  if (got == static_cast<ssize_t>(area.listingBytes.size())) {
    lines.ResetToBytes(area.listingBytes);
  } else {
    area.listingBytes.clear();
    lines.Reset(area.listingFd.get(), 0, PreadLines::Ends::kNotYetSeen, &state_->stopping);
  }
  std::string line;
  int64_t number = 0;
  std::string_view name;
  const char* entry_host = nullptr;
  while (NextEntry(lines, *area.seen, &line, &number, &name, &entry_host)) {
    SettledEntry& entry = area.entries.emplace_back();
    entry.line = number;
    entry.host = entry_host;
    entry.SetName(name);
  }
  settled_ += state_->SettleAll(area.folderFd.get(), area.entries, &state_->stopping);
}

}  // namespace korvantx::host
