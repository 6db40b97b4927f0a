// The DOS view of a POSIX host: drives mapped onto host folders, DOS names matched to host
// entries ignoring ASCII case, files opened without ever blocking, and DOS-style directory
// searches.
//
// Drive table: KORVANTX_DRIVE_<letter> (A to Z) maps a drive onto a host folder; a relative
// folder is taken from the working directory at start-up. C: is "/" unless KORVANTX_DRIVE_C
// says otherwise. An empty value counts as not set. The current drive is the mapped drive whose
// folder holds the working directory (the deepest folder wins; among drives on the same folder
// the first letter); its current directory is the rest of the working directory, parts
// upper-cased, and it stands for exactly the working directory: a path through it is not
// matched again by the rules below. Every other drive's current directory is its root.
//
// Name matching: each part of a DOS path is matched to the entry of its folder whose name is
// the same ignoring ASCII case: the entry spelt exactly so first, else the first such entry in
// byte order. A part that matches nothing is used as it stands. The listings behind the
// matching are read once per folder and kept (DirectoryIndex), so looking up N files in one
// folder reads that folder once.
//
// Devices: a last part that DosDeviceOf takes for NUL or CON is /dev/null or the controlling
// terminal (/dev/tty). A character device opened for input, CON or another,
// is read in a wait that a break ends; a terminal is read in raw mode (terminal_posix.h).
#ifndef KORVANTX_HOST_LINUX_FILES_LINUX_FILE_SYSTEM_H_
#define KORVANTX_HOST_LINUX_FILES_LINUX_FILE_SYSTEM_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/dos_search.h"
#include "host/drive_table.h"
#include "host/file_system.h"
#include "host/linux/files/output_lock.h"
#include "host/linux/files/replacement.h"
#include "host/linux/names/directory_index.h"
#include "host/linux/read_ahead/read_ahead.h"

namespace korvantx::host {

// The drive table's POSIX part (drive_table.h): folders are absolute paths without "." or
// "..", compared with the working directory with symbolic links resolved on both sides.
struct PosixDrives {
  using String = std::string;
  static std::string Variable(char letter) { return std::string("KORVANTX_DRIVE_") + letter; }
  static std::string Absolute(const std::string& value, const std::string& work);
  static std::string Comparable(const std::string& folder);
  static bool Holds(const std::string& folder, const std::string& work);
  static std::string DosRest(const std::string& folder, const std::string& work);
  static bool Separates(char c) { return c == '/'; }
  static std::string Shown(const std::string& folder) { return folder; }
};

class LinuxFileSystem : public SearchingFileSystem {
 public:
  // Reads an environment variable: its value, or nullopt when it is not set.
  using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

  // Builds the drive table from `env` and the absolute working directory `cwd`. Returns null
  // and an explanation in *error when `cwd` is not absolute or no mapped folder holds it.
  // `cached_folders` bounds the DirectoryIndex.
  static std::unique_ptr<LinuxFileSystem> Make(
      const EnvLookup& env, const std::string& cwd, std::string* error,
      size_t cached_folders = DirectoryIndex::kDefaultCapacity);

  // The same from the process's environment and working directory. On failure *error holds one
  // line for standard error; start-up then fails with 9801h.
  static std::unique_ptr<LinuxFileSystem> FromProcess(std::string* error);

  // Gives up the output locks it holds (GiveUpWriteLocks).
  ~LinuxFileSystem() override;

  bool DriveExists(char drive) const override { return drives_.DriveExists(drive); }
  char CurrentDrive() const override { return drives_.CurrentDrive(); }
  bool CurrentDirectory(char drive, std::string* dir) const override {
    return drives_.CurrentDirectory(drive, dir);
  }

  // A regular file is opened relative to the kept descriptor of its folder and not switched
  // back from O_NONBLOCK (nothing reads a regular file differently); a character device is,
  // so that its reads wait. When the name's kept spelling is gone from the disk (its case
  // changed), the folder is read again and the open made once more.
  HostStatus OpenRead(const std::string& dos_path, OpenedFile* out) override;
  HostStatus OpenWrite(const std::string& dos_path, OpenedFile* out) override;
  HostStatus Create(const std::string& dos_path, OpenedFile* out) override;

  // On a character device the read waits for data; it gives up with EINTR, nothing read,
  // when a break request is pending, so the caller can act on the break.
  HostStatus Read(int handle, void* buf, size_t n, size_t* got) override;
  bool InputReady(int handle) override;
  // Writes until all `n` bytes are written or the host refuses; on a refusal *wrote holds what
  // was written before it and the status its errno (ENOSPC on a full disk).
  HostStatus Write(int handle, const void* buf, size_t n, size_t* wrote) override;
  // Cuts a regular file off at its current position; does nothing on a device.
  HostStatus TruncateHere(int handle) override;
  // Closing a replacement that was not committed removes it.
  HostStatus Close(int handle) override;

  // The replacement of a regular file that has no other hard links is the hidden file
  // ".<name>.korvantx-new-<process number>" beside it (a DOS part never begins with "."); the
  // ones killed runs left behind are removed first while this run holds the lock. It gets the old
  // file's permission bits, and its owner where the process may set it. CommitReplacement fsyncs
  // it, renames it over the file (the name as it stands on disk, or the upper-cased DOS name for a
  // new file) and fsyncs the folder.
  bool OpenReplacement(const std::string& dos_path, OpenedFile* out) override;
  HostStatus CommitReplacement(int handle) override;
  // The lock of output_lock.h in the file's folder, for the upper-cased DOS name.
  HostStatus LockForWriting(const std::string& dos_path, std::string* holder) override;
  // Removes each lock file while still holding its lock, then gives the lock up.
  void GiveUpWriteLocks() override;
  HostStatus CutBack(int handle, int64_t size) override;

  // The directory search (FindFirst, FindNext): results come in byte order of the host
  // names. A name without wildcards that names nothing gives kFileNotFound; a wildcard search
  // that matches nothing gives kNoMoreFiles, as DOS 3 and later report it; a missing folder, a
  // wildcard in a folder or a drive that does not exist gives kPathNotFound. Names beginning
  // with "." are hidden (02h) and match only when the mask holds 02h; "." and ".." themselves
  // are never returned; FIFOs, sockets and devices never match.

  // Hands the listing (a descriptor of its own) and the names of the host folder of
  // `dos_folder` (read now, and kept by the index as the first entry would read them) to the
  // read-ahead threads, which settle the listed files ahead of the run (read_ahead.h);
  // nothing when the handle is no regular file, the folder cannot be read, read-ahead is off
  // (KORVANTX_READ_AHEAD=0), the process's descriptor limit leaves no room beside the run's
  // own, or it has been stopped. The pool of threads is started by the first hint. An entry
  // the threads settled is opened as a handle of its own that stands for the file (see
  // SettledFile) and its status is theirs; when the process runs out of descriptors, the
  // read-ahead ends and the open is made again.
  void ReadAhead(int handle, const FoundEntry* status, std::string_view dos_folder) override;
  // Plans the areas ahead (read_ahead.h) from the pointer line after the run's, when the run's
  // listing lies in a folder of its own (an area folder) inside a folder the index keeps: the
  // threads prepare the areas whose lines follow and that lie in the same folder. The folder
  // of the area, the listing and, for a small listing, its files are then taken from them as
  // the run comes to each. Nothing under the conditions that stop ReadAhead, for a pointer
  // file that is no regular file, or when the descriptor limit leaves no room for them.
  void ReadAheadAreas(const AreaHint& hint) override;
  void EntryLine(int64_t line) override { next_entry_line_ = line; }
  void StopReadAhead() override;

  // In linux_file_system_describe.cc. Drives are shown with their host folder, or the
  // variable that would map them.
  std::string HostPathOf(const std::string& dos_path) override;
  std::string DriveMappingOf(char drive) const override;
  CaseTwins FolderCaseTwinsOf(const std::string& dos_path) override;
  std::string DosPathOf(const std::string& host_path) const override;
  EntryKind KindOf(const std::string& host_path, std::string* link_target) const override;

  // The line for standard error about a setting that was not taken (KORVANTX_READ_AHEAD that
  // is no number from 0 to 64), or "". FromProcess writes it.
  const std::string& setting_warning() const { return setting_warning_; }

  // The host folder a drive is mapped onto ("" when it is not mapped).
  const std::string& DriveFolder(char drive) const { return drives_.Folder(drive); }
  size_t directory_reads() const { return index_.directory_reads(); }
  // How many opens the read-ahead settled for the run, and how many area folders it read for
  // the run, for tests.
  uint64_t settled_opens() const { return read_ahead_ ? read_ahead_->taken() : 0; }
  uint64_t areas_read_ahead() const { return read_ahead_ ? read_ahead_->areas_taken() : 0; }
  const DirectoryIndex& index() const { return index_; }

 private:
  explicit LinuxFileSystem(size_t cached_folders)
      : budget_(std::make_shared<DescriptorBudget>(DescriptorBudget::ForProcess())),
        index_(cached_folders, budget_.get()) {}

  // The public openings, each made once more after GiveUpKeptDescriptors when the system had
  // no descriptor for it.
  HostStatus OpenReadOnce(const std::string& dos_path, OpenedFile* out);
  HostStatus OpenWriteOnce(const std::string& dos_path, OpenedFile* out);
  HostStatus CreateOnce(const std::string& dos_path, OpenedFile* out);
  template <typename Call>
  HostStatus WithDescriptorsGivenUp(Call call);
  // Closes the folder descriptors the index keeps and ends the read-ahead, for the rest of
  // the run: the process is short of descriptors.
  void GiveUpKeptDescriptors();

  // Reads of a character device opened for input go through the terminal module from now on.
  void AdoptDevice(int fd);

  // Where a DOS path lies on the host.
  struct HostPath {
    std::string path;     // the host path to open
    std::string folder;   // host folder of the last part
    std::string name;     // the last part as the host spells it (or the DOS part when absent)
    std::string dosName;  // the last part as the DOS path has it
    DirectoryIndex::Listing* listing = nullptr;  // the kept listing of `folder`, if any
    bool listed = false;                         // the last part matched an entry of its folder
    bool device = false;                         // NUL or CON
    // How many of the DOS parts were found on the host: after a failure in a folder on the
    // way, `folder` is the host folder where the part numbered so is missing.
    size_t walked = 0;
    // The path was walked a second time, after a folder on the way was found gone.
    bool walkedAgain = false;
  };
  // The one way a DOS path becomes a host path: finds the host folder of the last part and,
  // when `match_last`, the entry it names. Opening, creating, replacing, the search, the
  // read-ahead and the diagnostics all go through here.
  HostStatus Resolve(const DosPath& dos, bool match_last, HostPath* out);
  // The same for the text of a DOS path (its full form, or a search pattern).
  HostStatus Resolve(std::string_view dos_path, bool match_last, HostPath* out);
  // One walk of Resolve, through the names the index keeps.
  HostStatus ResolveWalk(const DosPath& dos, bool match_last, HostPath* out);
  // The failure `status` is a folder that is missing (ENOENT in a folder on the way), and
  // `host_folder`, where the walk found it missing, is not there at all: a kept name led to a
  // folder that was renamed (not a name missing from a listing, nor a dangling link).
  static bool FolderGone(const HostStatus& status, const std::string& host_folder);
  // Reads again the kept listings of the folders on the way of `dos`, from the drive's folder
  // as far as they are kept, so that the next walk finds the names as they are now.
  void RereadWay(const DosPath& dos);
  // Walks the folders of a parsed path; 0 or the errno of the first folder that is missing,
  // with *host_folder the host folder walked to and *walked the number of that part.
  int ResolveFolders(const DosPath& dos, std::string* host_folder, size_t* walked);
  // Where a walk of the first `count` parts of `dos` begins: *folder the drive's host folder,
  // or the working directory for a path through the current directory; the part to match first.
  size_t WalkStart(const DosPath& dos, size_t count, std::string* folder) const;
  // The host folder of the first `count` parts of `dos` as the walk above finds it, through
  // folders the index keeps only (nothing is read), and the kept listing of that folder; false
  // when a folder on the way is not kept or a part is not in it.
  bool ResolveKeptFolders(const DosPath& dos, size_t count, std::string* host_folder,
                          DirectoryIndex::Listing** listing);
  // Opens the file found by a resolved or remembered path; see OpenRead.
  HostStatus OpenInFolder(DirectoryIndex::Listing* listing, std::string_view dos_name,
                          const std::string* absolute, OpenedFile* out);
  // Its steps. The entry the read-ahead settled for the listing line the run is on, when it is
  // `dos_name` in `listing`: true with *out its settled file.
  bool TakeSettled(const DirectoryIndex::Listing& listing, std::string_view dos_name,
                   OpenedFile* out);
  // The host name `dos_name` stands for in *listing (read again when the folder changed since),
  // or unlisted_name_, the name as it stands, when the folder holds none.
  HostStatus FindInFolder(DirectoryIndex::Listing** listing, std::string_view dos_name,
                          const char** host_name);
  // What the open gave (`fd`, or -1 with errno): only a regular file or a character device is
  // opened for reading, with its status for a regular file.
  HostStatus AcceptOpened(int fd, DirectoryIndex::Listing* listing, std::string_view host_name,
                          OpenedFile* out);
  // The folder of the search under way, for DosSearch (search.cc).
  class SearchInFolder;
  std::unique_ptr<SearchFolder> MakeSearchFolder() override;
  DriveTable<PosixDrives> drives_;
  // What the index and the read-ahead may keep open; declared before them. Shared with the
  // read-ahead's threads, which give back what their work held whenever they end.
  std::shared_ptr<DescriptorBudget> budget_;
  DirectoryIndex index_;
  std::unordered_set<int> input_devices_;  // handles of character devices open for input
  // Threads for the read-ahead, from KORVANTX_READ_AHEAD (0 turns it off); made at the first
  // hint.
  size_t read_ahead_threads_ = ReadAheadPool::DefaultThreads();
  bool read_ahead_chosen_ = false;  // the threads were asked for, not taken from the machine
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
  std::string setting_warning_;
  // Ends the read-ahead for the rest of the run, its descriptors given back.
  void EndReadAhead();
  // Makes the pool of threads at the first hint; false when there is to be none.
  bool MakeReadAhead();

  // Files whose open, status and close the read-ahead settled: the run holds them under a
  // handle of their own (from kSettledBase up, far above any descriptor) that behaves as the
  // opened file would; the file is opened for real only when it is used for more than its
  // status (read, written, cut).
  static constexpr int kSettledBase = 1 << 29;
  static constexpr int kSettledSlots = 4;
  struct SettledFile {
    bool used = false;
    int fd = -1;       // the file opened for real, once it had to be
    std::string path;  // its host path
  };
  std::array<SettledFile, kSettledSlots> settled_{};
  static bool IsSettled(int handle) {
    return handle >= kSettledBase && handle < kSettledBase + kSettledSlots;
  }
  // The descriptor a handle stands for: a settled file is opened now when it was not; -1
  // with errno when that open fails.
  int RealHandle(int handle);

  // The DOS folder of the last file opened for reading and its kept listing: the next name in
  // the same folder is opened relative to it without parsing or walking the path again.
  std::string last_dos_folder_;
  DirectoryIndex::Listing* last_listing_ = nullptr;
  uint64_t last_generation_ = ~uint64_t{0};

  // The listing line of the entry the next OpenRead opens (EntryLine), and of the one it is
  // opening; 0 for none.
  int64_t next_entry_line_ = 0;
  int64_t entry_line_ = 0;

  std::string unlisted_name_;  // a name not in its folder's listing, NUL-terminated for openat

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

  // The host folder the search under way runs in.
  std::string search_folder_;

  Replacements replacements_;
  // The output locks held (output_lock.h), by host folder and upper-cased name; a descriptor
  // of -1 where the folder's file system keeps no locks.
  std::unordered_map<std::string, OutputLock> output_locks_;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_FILES_LINUX_FILE_SYSTEM_H_
