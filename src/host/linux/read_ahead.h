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
//
// Areas ahead: a file base of many small areas spends its time in the folders and listings,
// not in one listing's files. Once the run has named the folder that holds its area folders
// (PlanAreas), the threads read the pointer file on from the run's position, by the rules the
// run reads it by, and prepare each area to come whose folder lies in that folder, in pointer
// order and at most `areas_ahead` areas past the run: the area's folder opened and its names
// read, its listing opened, and, for a listing under kSmallListing bytes, its entries settled
// as above. The run, coming to the area (EnterArea), takes the folder's reading
// (TakeFolder, through the folder index), the listing's descriptor and status (TakeListing)
// and the settled entries (Take) in place of its own reading, opening and opens, when each is
// what its own would be (the same host folder, the same host name in the same names); an
// area that is not ready yet, or not the one the run is at, is dropped and the run does it
// itself. A folder, listing or status the run takes was so at most `areas_ahead` areas before
// the run came to the area. Memory: the areas ready and under way hold at most about
// kAreaBytes of names and entries (a folder's share is reckoned from its size before it is
// read); a folder of more than kLargestFolder bytes (about a thousand names) is only read
// into the host's cache, and its listing asked for, and the run reads both itself.
#ifndef KORVANTX_HOST_LINUX_READ_AHEAD_H_
#define KORVANTX_HOST_LINUX_READ_AHEAD_H_

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/dos_path.h"
#include "host/linux/folder_names.h"

namespace korvantx::host {

class ReadAheadPool final : public PreparedFolders {
 public:
  static constexpr size_t kMaxThreads = 64;
  // How many entries past the run's position are settled at most.
  static constexpr size_t kWindow = 512;
  static constexpr int kMaxWaitMillis = 50;
  // Areas ahead: the most prepared at once, the memory their names and entries may take, the
  // listings whose entries are settled with the area, and the largest folder read ahead (a
  // folder's size on the host, about what its entries take).
  static constexpr size_t kMostAreasAhead = 32;
  static constexpr size_t kAreaBytes = size_t{1} << 19;
  static constexpr int64_t kSmallListing = 8192;
  static constexpr int64_t kLargestFolder = int64_t{1} << 15;

  // The threads when nothing else is asked for: one per core the process may run on beside
  // the run's own, at most 6; on one or two cores, one per core, probing.
  static size_t DefaultThreads();

  // More threads that join in only once a file took as long to settle as a disk takes to
  // answer (kWaitOnDisk): a cold cache is read faster the more requests are out at once, a
  // warm one is not. One per core beside the run's up to 10 threads in all, past the default.
  static size_t ThreadsForTheDisk();
  static constexpr auto kWaitOnDisk = std::chrono::microseconds(200);

  // `threads` is clamped to 1 .. kMaxThreads; they are started by the first Begin() or PlanAreas().
  // `descriptors` bounds the descriptors they hold at once for the files they open. With
  // `probe` (for a machine of few cores) a listing whose first files are settled as fast as
  // from the cache is left to the run after them: there the threads would only take core time
  // from it.
  // `for_the_disk` more threads join in once a file waited on the disk.
  ReadAheadPool(size_t threads, size_t descriptors, bool probe = false, size_t for_the_disk = 0);
  // Whether the threads should probe on this machine: two cores or fewer.
  static bool FewCores();
  ~ReadAheadPool();
  // How many areas may be prepared ahead at once (two descriptors each); 0 for none. Set once,
  // before the first PlanAreas().
  void SetAreasAhead(size_t areas);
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

  // Where the areas ahead come from.
  struct AreaPlan {
    int pointerFd = -1;      // the pointer file: a descriptor of the threads' own, read with pread
    int64_t from = 0;        // where the pointer line after the run's begins
    bool unixLines = false;  // the pointer file's lines end at LF (else at CR)
    // What the parse of a pointer line needs of the drive table, as it stands for the run.
    std::shared_ptr<const DriveView> drives;
    char drive = 0;                                  // the drive of the folder that holds the areas
    std::vector<std::string> parentParts;            // its DOS parts
    std::string parentFolder;                        // its host folder
    int parentFd = -1;                               // a descriptor of it of the threads' own
    std::shared_ptr<const FolderNames> parentNames;  // its names as the run's index holds them
    std::string runPart;                             // the DOS part of the run's own area folder
  };
  // Prepares the areas named after the run's pointer line under `plan` (its descriptors taken
  // over), the areas planned before dropped. Nothing when no area is to be prepared ahead.
  void PlanAreas(AreaPlan plan);

  // The run is about to open the listing `listing`, as its pointer line names it; the pointer
  // line after that one begins at `next_line_at`. The area prepared for that line, if it is
  // ready, is the one the takes below draw on until the next call. True when the areas
  // planned reach this line, false when they are to be planned anew from here.
  bool EnterArea(std::string_view listing, int64_t next_line_at);

  // From the area entered: its folder's reading, when `folder` is its host folder.
  bool TakeFolder(const std::string& folder, int* fd, std::shared_ptr<FolderNames>* names,
                  FolderStatus* status) override;
  // Names taken with TakeFolder that the caller is done with: freed by the threads.
  void LetGo(std::shared_ptr<const FolderNames> names) override;
  // From the area entered: the descriptor of its listing (now the caller's) with its status in
  // *info, when `host_name` in `names` is that listing; else -1.
  int TakeListing(const FolderNames* names, const char* host_name, struct stat* info);

  // Ends all work: the threads are told to stop and waited for, at most a short while (a
  // thread held in an open on a hung mount is left to end with the process). Idempotent.
  void Stop();

  // For tests: entries settled by the threads, settled entries the run took, and areas whose
  // folder the run took from the threads.
  uint64_t settled() const;
  uint64_t taken() const;
  uint64_t areas_taken() const { return areas_taken_; }
  // How many areas the threads took up under the plan made last.
  uint64_t areas_planned() const;

 private:
  struct Job;
  struct Area;
  struct Plan;
  struct Shared;
  bool StartThreads();
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Job> job_;    // the listing the run is on (the run's thread only)
  std::shared_ptr<Area> area_;  // the area the run is on, when it was prepared (the same)
  uint64_t areas_taken_ = 0;
  std::vector<std::shared_ptr<const void>> garbage_;  // let go of by the run, for the threads
  std::vector<std::thread> threads_;
  size_t for_the_disk_ = 0;
  uint64_t taken_ = 0;
  // How long the run looks again at an entry a thread is settling: none with a single thread,
  // which shares the run's cores with everything else on a small machine.
  int spin_micros_ = 0;
  bool stopped_ = false;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_READ_AHEAD_H_
