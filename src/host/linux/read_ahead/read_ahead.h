// Files, folders and listings found out beside the run, by threads of their own.
//
// The run opens the files a listing names one after the other, takes the status of each and
// closes it again. Threads read the same listing ahead of it, tell its entries by the rules the
// run tells them by (pread_lines.h) and settle each listed file: the status of its name, and for
// a regular file an open, the status of the open file and a close. The run, coming to an entry,
// takes the settled status in place of its own open, status and close when it is the same entry
// (the same listing line, the same host name in the same reading of the folder); anything else
// is left to the run's own open, which then goes exactly as it goes without the threads.
//
// How the work goes round: one mutex and one condition variable guard everything the threads
// share. A thread takes the listing's reader under the mutex, cuts the next batch of entries
// with it outside, gives the reader back together with a record of the batch (its lines), and
// settles the batch, which it alone holds, outside the mutex; it hands the settled batch over
// under the mutex again. The run takes a settled batch out under the mutex when it comes to its
// lines, and then reads it alone, with no lock per entry. A batch not settled when the run comes
// to it is left where it is: the run opens its entries itself and takes the rest when the batch
// is ready; the run never waits on a thread.
//
// The window: the batches not yet taken hold at most kWindow entries, all past the run's
// position when they were cut, so a status the run takes was taken when the run was at most
// kWindow listing entries before the entry (a file changed or removed in between is seen as it
// was then), and memory stays the same however long the listing.
//
// Areas ahead: a file base of many small areas spends its time in the folders and listings.
// Once the run has named the folder that holds its area folders (PlanAreas), the threads read
// the pointer file on from the run's position, by the run's rules, at most `areas_ahead` pointer
// lines past the line the run is on (whatever those lines name), and prepare each area to come
// whose folder lies in that folder: its folder opened and its names read, its listing opened
// and, for a listing under kSmallListing bytes, its entries settled as above. The run, coming to
// the area (EnterArea), takes it whole under the mutex, and then draws its folder reading
// (TakeFolder, through the folder index), its listing (TakeListing) and its entries (Take) from
// it alone, each only when it is what its own would be. A folder of more than kLargestFolder
// bytes (about four thousand names) is only read into the host's cache and its listing asked for;
// the run reads both itself, and so is one whose names would take the areas ready and under way
// past kAreaBytes.
//
// Descriptors: every descriptor the threads hold, for a moment or for an area, is taken from the
// one DescriptorBudget the file system keeps its folders under, so that the run's own opens keep
// their room. Memory a thread cannot have ends that thread's help, never the run.
#ifndef KORVANTX_HOST_LINUX_READ_AHEAD_READ_AHEAD_H_
#define KORVANTX_HOST_LINUX_READ_AHEAD_READ_AHEAD_H_

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/dos_path.h"
#include "host/linux/calls/descriptor_budget.h"
#include "host/linux/calls/unique_fd.h"
#include "host/linux/names/folder_names.h"
#include "host/linux/names/prepared_folders.h"

namespace korvantx::host {

struct ListingSource;

class ReadAheadPool final : public PreparedFolders {
 public:
  static constexpr size_t kMaxThreads = 64;
  // The name each of its threads goes by in the process's list of threads.
  static const char kThreadName[];
  // How many listing entries past the run's position are settled at most, and how many a
  // thread cuts and settles at once.
  static constexpr size_t kWindow = 512;
  static constexpr size_t kBatch = 32;
  // Areas ahead: the most pointer lines read past the run's, the memory the areas ready may
  // take, the listings whose entries are settled with the area, and the largest folder read
  // ahead (a folder's size on the host, about what its entries take).
  static constexpr size_t kMostAreasAhead = 32;
  static constexpr size_t kAreaBytes = size_t{1} << 19;
  static constexpr int64_t kSmallListing = 8192;
  static constexpr int64_t kLargestFolder = int64_t{1} << 17;

  // The cores the process may run on.
  static size_t Cores();
  // The threads when nothing else is asked for: none on one core (a thread there only takes
  // the run's time), one on two, else one per core beside the run's own, at most 6.
  static size_t DefaultThreads();
  // More threads that are started only once a file took as long to settle as a disk takes to
  // answer (kWaitOnDisk): a cold cache is read faster the more requests are out at once, a
  // warm one is not. One per core beside the run's, up to 10 threads in all.
  static size_t ThreadsForTheDisk();
  static constexpr auto kWaitOnDisk = std::chrono::microseconds(200);

  // `threads` (1 .. kMaxThreads) are started by the first Begin() or PlanAreas(); `budget`
  // bounds the descriptors they hold (the pool and its threads keep it for as long as they use
  // it); `areas_ahead` (at most kMostAreasAhead, 0 for none) how many pointer lines they read
  // ahead.
  ReadAheadPool(size_t threads, std::shared_ptr<DescriptorBudget> budget, size_t for_the_disk = 0,
                size_t areas_ahead = kMostAreasAhead);
  ~ReadAheadPool();
  ReadAheadPool(const ReadAheadPool&) = delete;
  ReadAheadPool& operator=(const ReadAheadPool&) = delete;

  // The run has just opened a listing, `listing` a descriptor of the threads' own (read with
  // pread), whose entries lie in the folder `folder` with the names `names` read from it. Both
  // descriptors hold one unit of the budget each, given back when they are closed. The
  // listing before it is dropped. After Stop() it only closes them.
  void Begin(UniqueFd listing, UniqueFd folder, std::shared_ptr<const FolderNames> names);

  // The run's entry on line `line` of the listing begun last (or of the area entered), named
  // `dos_name` (upper-cased) in the folder whose names are `names`. True, with its host name
  // (a pointer into `names`) in *host_name and the settled status in *info, when a thread
  // settled that entry; false when the run is to open it itself. The run moves on through the
  // listing only: an entry before the last one asked for is never taken. Called by the run's
  // thread only.
  bool Take(const FolderNames* names, std::string_view dos_name, int64_t line,
            const char** host_name, struct stat* info);

  // Where the areas ahead come from.
  struct AreaPlan {
    UniqueFd pointer;        // the pointer file, a descriptor of the threads' own (pread)
    int64_t from = 0;        // where the pointer line after the run's begins
    bool unixLines = false;  // the pointer file's lines end at LF (else at CR)
    // What the parse of a pointer line needs of the drive table, as it stands for the run.
    std::shared_ptr<const DriveView> drives;
    char drive = 0;                                  // the drive of the folder that holds the areas
    std::vector<std::string> parentParts;            // its DOS parts
    std::string parentFolder;                        // its host folder
    UniqueFd parent;                                 // a descriptor of it of the threads' own
    std::shared_ptr<const FolderNames> parentNames;  // its names as the run's index holds them
    std::string runPart;                             // the DOS part of the run's own area folder
    // Whether the threads may help here is yet to be seen: at most kProbeAhead pointer lines
    // are read past the run's until the run takes an area of the plan.
    bool probe = false;
  };
  static constexpr size_t kProbeAhead = 2;
  // Prepares the areas named after the run's pointer line under `plan` (its descriptors, which
  // hold one unit of the budget each, taken over), the plan before and its areas dropped.
  void PlanAreas(AreaPlan plan);

  // The run is about to open the listing `listing`, as its pointer line names it; the pointer
  // line after that one begins at `next_line_at`. The area prepared for that line, if it is
  // ready, is the one the takes below draw on until the next call. True when the plan reaches
  // this line, false when the areas are to be planned anew from here.
  bool EnterArea(std::string_view listing, int64_t next_line_at);

  // From the area entered: its folder's reading, when `folder` is its host folder.
  bool TakeFolder(const std::string& folder, BudgetFd* fd, std::shared_ptr<FolderNames>* names,
                  FolderStatus* status) override;
  // Names taken with TakeFolder that the caller is done with, and the folder's descriptor:
  // freed and closed by the threads.
  void LetGo(std::shared_ptr<const FolderNames> names, BudgetFd fd) override;
  // A listing taken with TakeListing that the caller is done with (its descriptor `fd`, no
  // unit of the budget): closed by the threads, holding a unit of the budget until then; closed
  // here when the budget has none for it.
  void LetGoListing(UniqueFd fd);
  // From the area entered: the descriptor of its listing (now the caller's, no unit of the
  // budget) with its status in *info, when `host_name` in `names` is that listing; else an
  // invalid one. For a small listing *bytes holds the bytes read from its start when the area
  // was prepared (the descriptor's position is still 0), else nothing.
  UniqueFd TakeListing(const FolderNames* names, const char* host_name, struct stat* info,
                       std::string* bytes);

  // Drops the listing under way and the areas' plan with all that was read of them: the
  // threads sleep until the run hands over a listing or plans areas again, and cost nothing
  // meanwhile.
  void Pause();

  // Ends all work: everything the pool holds is freed and its descriptors closed at once, the
  // threads are told to stop, each at the next step of the job it is on (a file settled, a
  // block of a listing or a folder read), and waited for; when it returns, no thread is left
  // and nothing the pool took is still open. But for this: a thread held in one call longer
  // than kLongestStop (a hung mount) is left to end by itself, or with the process. It holds
  // then what its one job took, at most a listing, its folder and a file, or an area's folder,
  // its listing and a file, each counted in the budget until it is closed; and nothing it
  // touches can be freed under it, since it shares the pool's state and the budget.
  // Idempotent.
  void Stop();
  static constexpr auto kLongestStop = std::chrono::milliseconds(2000);

  // How the threads help the run, for the file system's rule of when they rest: settled
  // entries the run took (Take), areas whose folder the run took (TakeFolder), areas that were
  // ready when the run came to them of which it took nothing, and areas the threads took up
  // under the plan made last. Each only grows but the last, which PlanAreas sets to 0. Read on
  // the run's thread.
  uint64_t taken() const { return taken_; }
  uint64_t areas_taken() const { return areas_taken_; }
  uint64_t areas_untaken() const { return areas_untaken_; }
  uint64_t areas_planned() const;

 private:
  friend class ReadAheadPoolPeer;  // what the tests see of the threads' work
  struct Entry;
  struct Area;
  struct State;
  // Entries settled by the threads; the memory reckoned for the areas ready and under way.
  uint64_t settled() const;
  size_t area_bytes() const;
  bool StartThreads(size_t count);
  // Takes the settled batch that holds `line` out of the shared state into batch_.
  bool NextBatch(int64_t line);
  // What the run holds of the pool's work, dropped (by Stop and Pause, once the shared state
  // no longer hands it out): the area entered, the batch taken, what waits to be let go of;
  // the listing the threads were cutting is told to stop at its next block.
  void ForgetRunSide(const ListingSource* listing);

  std::shared_ptr<State> state_;
  const size_t threads_wanted_;
  const size_t for_the_disk_;
  std::vector<std::thread> threads_;
  bool disk_threads_started_ = false;
  bool stopped_ = false;
  bool paused_ = false;  // since Pause(), until the next Begin() or PlanAreas()
  // The run's own, read without a lock: the listing it is on, the batch it took, the area it
  // entered, and what it let go of for the threads to free.
  uint64_t run_listing_ = 0;  // the listing's number in the shared state; 0 for none
  const FolderNames* run_names_ = nullptr;
  std::vector<Entry> batch_;
  size_t batch_at_ = 0;
  int64_t batch_last_line_ = 0;
  std::unique_ptr<Area> area_;
  std::vector<std::shared_ptr<const FolderNames>> let_go_;
  std::vector<BudgetFd> let_go_fds_;
  uint64_t taken_ = 0;
  uint64_t areas_taken_ = 0;
  uint64_t areas_untaken_ = 0;
  uint64_t areas_taken_at_plan_ = 0;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_READ_AHEAD_READ_AHEAD_H_
