// The read-ahead's job on one listing (read_ahead.h): a thread cuts the next batch of the
// listing's entries, hands the reader on, settles the batch outside the mutex and hands it over
// for the run to take when it comes to its lines.
#ifndef KORVANTX_HOST_LINUX_READ_AHEAD_LISTING_AHEAD_H_
#define KORVANTX_HOST_LINUX_READ_AHEAD_LISTING_AHEAD_H_

#include <cstdint>
#include <vector>

#include "host/linux/read_ahead/read_ahead_state.h"
#include "host/linux/read_ahead/thread_annotations.h"

namespace korvantx::host {

// One thread's hand in the listings, for as long as the thread runs.
class ListingAhead {
 public:
  explicit ListingAhead(ReadAheadState* state) : state_(state) {}

  // Does a kCut job: one batch cut, settled and handed over, unless the run has left the
  // listing meanwhile. A failure (thrown) before the reader is handed back leaves the job
  // holding it, for GiveBack.
  void CutAndSettle(ReadAheadState::Job& job) EXCLUDES(state_->mu);

 private:
  // The job's batch, cut from the listing; true when the listing ended in it.
  static bool Cut(ReadAheadState::Job& job, std::vector<SettledEntry>* entries);
  // Gives the reader back and records the batch; false (with nothing to settle) when the run
  // left the listing meanwhile or the batch is empty. The batch's number in *number.
  bool Record(ReadAheadState::Job& job, const std::vector<SettledEntry>& entries, bool ended,
              uint64_t* number) EXCLUDES(state_->mu);
  // Hands the settled batch over to its record, unless the run has passed it meanwhile, and
  // then counts its `settled` entries.
  void HandOver(const ReadAheadState::Job& job, uint64_t number, std::vector<SettledEntry>& entries,
                uint64_t settled) EXCLUDES(state_->mu);

  ReadAheadState* const state_;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_READ_AHEAD_LISTING_AHEAD_H_
