// Files settled ahead of the run.
//
// The run opens the files a listing names one after the other, takes the status of each and
// closes it again. A ReadAheadPool runs threads beside the run that read the same listing,
// tell its entries by the rules the run tells them by, and settle each listed file in listing
// order: the status of its name (fstatat relative to the folder); then, for a regular file
// only, an open, the status of the open file (which must be the same file) and a close. The
// run, coming to an entry, takes the settled status in place of its own open, status and
// close when the entry is the one settled (the same host name in the same reading of the
// folder). Anything else (a file that is no regular file, one that could not be opened, a name
// the folder does not hold, an entry not reached yet) is left to the run's own open, which
// then goes exactly as it goes without the threads.
//
// The window: the threads settle at most kWindow entries past the run's position in the
// listing, in a ring of that many slots, so memory stays the same however long the listing,
// and a status the run takes was taken at most kWindow entries before the run came to the
// entry (a file changed or removed in between is seen as it was then).
//
// The run never waits on a thread without looking at the break requests: a wait for an entry
// that a thread is settling is made in short timed steps, ends at once when a break is
// pending and gives up after kMaxWaitMillis, leaving the entry to the run's own open.
//
// Descriptors: the threads together hold at most the `descriptors` given (one each while
// opening a file), besides the two of the listing under way, so that the run's own opens keep
// the room they had without the threads.
#ifndef KORVANTX_HOST_LINUX_READ_AHEAD_H_
#define KORVANTX_HOST_LINUX_READ_AHEAD_H_

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "host/linux/folder_names.h"

namespace korvantx::host {

class ReadAheadPool {
 public:
  static constexpr size_t kMaxThreads = 64;
  // How many entries past the run's position are settled at most.
  static constexpr size_t kWindow = 512;
  static constexpr int kMaxWaitMillis = 50;

  // The threads when nothing else is asked for: one per core the process may run on beside
  // the run's own, at most 6; on one or two cores, one per core, probing.
  static size_t DefaultThreads();

  // `threads` is clamped to 1 .. kMaxThreads; they are started by the first Begin().
  // `descriptors` bounds the descriptors they hold at once for the files they open. With
  // `probe` (for a machine of few cores) a listing whose first files are settled as fast as
  // from the cache is left to the run after them: there the threads would only take core time
  // from it.
  ReadAheadPool(size_t threads, size_t descriptors, bool probe = false);
  // Whether the threads should probe on this machine: two cores or fewer.
  static bool FewCores();
  ~ReadAheadPool();
  ReadAheadPool(const ReadAheadPool&) = delete;
  ReadAheadPool& operator=(const ReadAheadPool&) = delete;

  // The run has just opened a listing (`listing_fd`, a descriptor of the threads' own, read
  // with pread) whose entries lie in the folder open as `folder_fd`, with the names `names`
  // read from it. Takes both descriptors over; the listing before it is dropped. After Stop()
  // it only closes them.
  void Begin(int listing_fd, int folder_fd, std::shared_ptr<const FolderNames> names);

  // The run's next entry of the listing begun last: the host name `host_name`, a pointer into
  // `names`. True, with the settled status in *info, when a thread settled that entry; false
  // when the run is to open it itself. Called by the run's thread only.
  bool Take(const FolderNames* names, const char* host_name, struct stat* info);

  // Ends all work: the threads are told to stop and waited for, at most a short while (a
  // thread held in an open on a hung mount is left to end with the process). Idempotent.
  void Stop();

  // For tests: entries settled by the threads, and settled entries the run took.
  uint64_t settled() const;
  uint64_t taken() const;

 private:
  struct Job;
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Job> job_;  // the listing the run is on (the run's thread only)
  std::vector<std::thread> threads_;
  uint64_t taken_ = 0;
  // How long the run looks again at an entry a thread is settling: none with a single thread,
  // which shares the run's cores with everything else on a small machine.
  int spin_micros_ = 0;
  bool stopped_ = false;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_READ_AHEAD_H_
