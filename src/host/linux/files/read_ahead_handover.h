// Between the run and the read-ahead's threads (read_ahead.h): the run's hints (ReadAhead,
// ReadAheadAreas, EntryLine of file_system.h) turned into work for the pool, and what the pool
// settled handed back to the run's opens.
//
// The pool is made at the first hint that finds work for it, with KORVANTX_READ_AHEAD threads
// (0 turns the read-ahead off); it ends for the rest of the run when the run stops it or the
// process runs out of descriptors. Threads that help with none of the areas in a row rest
// (their work dropped, asleep) for a while, and a plan of the areas ahead that found none to
// prepare is not made again at once.
//
// An entry the threads settled is opened as a handle of its own that stands for the file (a
// settled file, from kSettledBase up, far above any descriptor): its status is theirs, and the
// file is opened for real only when it is used for more than its status (read, written, cut).
// A listing the threads opened and read ahead is handed over as its descriptor, its first reads
// served from what they read, and its close left to them.
#ifndef KORVANTX_HOST_LINUX_FILES_READ_AHEAD_HANDOVER_H_
#define KORVANTX_HOST_LINUX_FILES_READ_AHEAD_HANDOVER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/file_system.h"
#include "host/linux/calls/descriptor_budget.h"
#include "host/linux/calls/unique_fd.h"
#include "host/linux/names/directory_index.h"
#include "host/linux/names/name_resolver.h"
#include "host/linux/read_ahead/read_ahead.h"

namespace korvantx::host {

class LinuxFileSystemPeer;

class ReadAheadHandover {
 public:
  // Works through `names` (which must outlive it), its descriptors taken from `budget`.
  ReadAheadHandover(NameResolver& names, std::shared_ptr<DescriptorBudget> budget)
      : names_(names), budget_(std::move(budget)) {}
  ReadAheadHandover(const ReadAheadHandover&) = delete;
  ReadAheadHandover& operator=(const ReadAheadHandover&) = delete;

  // Takes the value of KORVANTX_READ_AHEAD (nullopt when it is not set): a number from 0 to 64,
  // digits only, is the threads; anything else leaves the default and says so in
  // setting_warning().
  void TakeSetting(const std::optional<std::string>& value);
  // The line for standard error about a setting that was not taken, or "".
  const std::string& setting_warning() const { return setting_warning_; }

  // The hints of file_system.h. ReadAhead hands the listing open as `handle` (a descriptor of
  // its own) and the names of the host folder of `dos_folder` (read now, and kept by the index
  // as the first entry would read them) to the threads; nothing when the handle is no regular
  // file, the folder cannot be read, read-ahead is off, the descriptor budget leaves no room
  // or it has been stopped. ReadAheadAreas plans the areas ahead from the pointer line after
  // the run's, when the run's listing lies in a folder of its own inside a folder the index
  // keeps; the folder of an area, its listing and, for a small listing, its files are then
  // taken from the threads as the run comes to each.
  void ReadAhead(int handle, const FoundEntry* status, std::string_view dos_folder);
  void ReadAheadAreas(const FileSystem::AreaHint& hint);
  void EntryLine(int64_t line) { next_entry_line_ = line; }
  // Ends the read-ahead for the rest of the run, its descriptors given back; later hints are
  // ignored.
  void End();

  // The pool is under way: what it settled may stand for an open.
  bool running() const { return read_ahead_ != nullptr; }
  // An opening for reading begins: the listing line it opens is the one EntryLine named last.
  void BeginOpen() { entry_line_ = std::exchange(next_entry_line_, 0); }
  // The entry the threads settled for the listing line the open is on, when it is `dos_name`
  // in `listing`: true with *out its settled file. Only while running().
  bool TakeSettled(const DirectoryIndex::Listing& listing, std::string_view dos_name,
                   OpenedFile* out);
  // The listing of an area prepared ahead, opened by a thread by the same host name in the
  // same folder: true with *out the listing, whose first reads come from what the thread read.
  // Only while running().
  bool TakeListing(const DirectoryIndex::Listing& listing, const char* host_name, OpenedFile* out);

  static bool IsSettled(int handle) {
    return handle >= kSettledBase && handle < kSettledBase + kSettledSlots;
  }
  // The descriptor a handle stands for: a settled file is opened now when it was not; -1
  // with errno when that open fails.
  int RealHandle(int handle) { return IsSettled(handle) ? OpenSettled(handle) : handle; }
  // Closes a settled file (IsSettled), and its real descriptor if it was opened.
  HostStatus CloseSettled(int handle);

  // `handle` is the listing handed over by TakeListing: its reads go through ReadListing.
  bool ReadsFirst(int handle) const { return handle == read_first_.handle; }
  // Reads the listing handed over: what the thread read first, then on from the file.
  HostStatus ReadListing(void* buf, size_t n, size_t* got);
  // The listing handed over is closed: true when its close is the threads' (nothing more to
  // do), false when the caller closes it.
  bool LetGoListing(int handle);

 private:
  friend class LinuxFileSystemPeer;

  // Makes the pool of threads at the first hint; false when there is to be none.
  bool MakeReadAhead();
  // The folder whose names a listing's entries are looked up in, for ReadAhead: null when it
  // cannot be found or read.
  DirectoryIndex::Listing* EntriesFolder(std::string_view dos_folder);
  // The rest rule at an area's hint: true when the threads rest through this area (or are
  // sent to rest now); *rested when a rest has just ended.
  bool Resting(bool* rested);
  // The threads not resting: sends them to rest when they helped with none of the last areas;
  // true when it did.
  bool SendToRest();
  // Whether a plan of the areas ahead is passed over at this hint (the last one found none).
  bool PassOverPlan(bool rested);
  // Plans the areas ahead from `hint`, whose listing is parsed as `dos`.
  void PlanAreas(const FileSystem::AreaHint& hint, const DosPath& dos, bool rested);
  // Opens a settled file for real.
  int OpenSettled(int handle);

  NameResolver& names_;
  // What the read-ahead may keep open, shared with its threads, which give back what their
  // work held whenever they end.
  std::shared_ptr<DescriptorBudget> budget_;
  // Threads for the read-ahead, from KORVANTX_READ_AHEAD (0 turns it off); made at the first
  // hint.
  size_t read_ahead_threads_ = ReadAheadPool::DefaultThreads();
  bool read_ahead_chosen_ = false;  // the threads were asked for, not taken from the machine
  std::string setting_warning_;
  std::unique_ptr<ReadAheadPool> read_ahead_;
  bool read_ahead_stopped_ = false;
  // The drive table as the read-ahead's threads parse pointer lines by it.
  std::shared_ptr<const DriveView> drives_view_;
  // Hints passed over since a plan of the areas ahead found none to prepare.
  static constexpr int kBarrenHints = 16;
  bool areas_planned_before_ = false;
  int barren_hints_ = 0;
  // Areas in a row in which the run took nothing from the threads, and what it had taken.
  // After kBarrenAreas of them the threads rest (their work dropped, asleep) for as many
  // areas again, twice as many after each rest that brought no help, at most kLongestRest;
  // then the run hands them work once more. After a rest, one area prepared in vain is enough.
  static constexpr int kBarrenAreas = 8;
  static constexpr int kLongestRest = 64;
  int barren_areas_ = 0;
  uint64_t help_before_ = 0;
  int rest_left_ = 0;
  int rest_length_ = kBarrenAreas;
  uint64_t untaken_before_ = 0;

  // The listing line of the entry the next opening opens (EntryLine), and of the one it is
  // opening; 0 for none.
  int64_t next_entry_line_ = 0;
  int64_t entry_line_ = 0;

  // Files whose open, status and close the read-ahead settled, under a handle of their own.
  static constexpr int kSettledBase = 1 << 29;
  static constexpr int kSettledSlots = 4;
  struct SettledFile {
    bool used = false;
    UniqueFd fd;       // the file opened for real, once it had to be
    std::string path;  // its host path
  };
  std::array<SettledFile, kSettledSlots> settled_{};

  // The listing of an area prepared ahead, whose bytes a thread may have read: the handle's
  // reads take them first, and its close is left to the threads.
  struct ReadFirst {
    int handle = -1;
    std::string bytes;
    size_t at = 0;
    // The bytes are the whole file as the thread found it (its size when it read them): the
    // listing is read as it was then, and its end needs no read of the file.
    bool whole = false;
  };
  ReadFirst read_first_;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_FILES_READ_AHEAD_HANDOVER_H_
