#include "host/linux/read_ahead/listing_ahead.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "host/linux/read_ahead/pread_lines.h"

namespace korvantx::host {

void ListingAhead::CutAndSettle(ReadAheadState::Job& job) {
  std::vector<SettledEntry> entries;
  entries.reserve(job.room);
  const bool ended = Cut(job, &entries);
  uint64_t number = 0;
  if (!Record(job, entries, ended, &number)) return;
  const ListingSource& source = *job.source;
  const uint64_t settled = state_->SettleAll(source.folder.get(), entries, &source.cancelled);
  HandOver(job, number, entries, settled);
}

bool ListingAhead::Cut(ReadAheadState::Job& job, std::vector<SettledEntry>* entries) {
  const ListingSource& source = *job.source;
  std::string line;
  int64_t number = 0;
  std::string_view name;
  const char* host = nullptr;
  while (entries->size() < job.room) {
    if (!NextEntry(*job.cutter, *source.names, &line, &number, &name, &host)) return true;
    if (number < job.skipBefore) continue;  // the run is past it
    if (job.lead > 0) {
      --job.lead;
      continue;
    }
    SettledEntry& entry = entries->emplace_back();
    entry.line = number;
    entry.host = host;
    entry.SetName(name);
  }
  return false;
}

bool ListingAhead::Record(ReadAheadState::Job& job, const std::vector<SettledEntry>& entries,
                          bool ended, uint64_t* number) {
  ReadAheadState& s = *state_;
  MutexLock lock(&s.mu);
  if (job.generation != s.listingNumber) return false;  // the run has left the listing
  s.cutLine = job.cutter->lines();
  s.cutter = std::move(job.cutter);
  s.listingEnded = ended;
  // A listing whose first batch names no file of its folder (its entries name files
  // elsewhere, through other folders) has nothing for the threads: they leave it.
  if (job.first && std::none_of(entries.begin(), entries.end(),
                                [](const SettledEntry& entry) { return entry.host != nullptr; })) {
    s.listingEnded = true;
  }
  if (entries.empty()) return false;
  ReadAheadState::Cut& cut = s.cuts.emplace_back();
  cut.number = *number = s.nextCut++;
  cut.firstLine = entries.front().line;
  cut.lastLine = entries.back().line;
  cut.count = entries.size();
  s.entriesAhead += cut.count;
  // The next batch may be cut by another thread while this one settles.
  if (s.idle > 0 && s.HasListingWork()) s.work.NotifyOne();
  return true;
}

void ListingAhead::HandOver(const ReadAheadState::Job& job, uint64_t number,
                            std::vector<SettledEntry>& entries, uint64_t settled) {
  ReadAheadState& s = *state_;
  {
    MutexLock lock(&s.mu);
    // The batch's record, unless the run has left the listing or passed the batch meanwhile.
    const uint64_t first = s.cuts.empty() ? 0 : s.cuts.front().number;
    if (job.generation == s.listingNumber && !s.cuts.empty() && number >= first &&
        number - first < s.cuts.size()) {
      ReadAheadState::Cut& cut = s.cuts[number - first];
      cut.entries = std::move(entries);
      cut.ready = true;
    }
  }
  s.settled.fetch_add(settled, std::memory_order_relaxed);
}

}  // namespace korvantx::host
