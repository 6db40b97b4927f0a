// The host's files as the run sees them: a DOS view of drives A: to Z: with "\" paths.
//
// Every path handed to a FileSystem is a DOS full path that the channel table has already
// checked and normalised: the text of a DosPath (dos_path.h), a drive letter, ":", "\", the
// parts upper-cased and joined by "\" (for example "C:\BBS\FILES\AREA7.LST"). The file system maps
// the drive onto its host folder and matches each part to a host entry ignoring ASCII case. It
// never raises run errors: every operation returns a HostStatus (errno, and whether the failure
// lies in a folder on the way), which the channel table turns into a run error in one place.
#ifndef KORVANTX_HOST_FILE_SYSTEM_H_
#define KORVANTX_HOST_FILE_SYSTEM_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/dos_path.h"

namespace korvantx::host {

struct HostStatus {
  int err = 0;            // 0 on success, else an errno value
  bool inFolder = false;  // the failure concerns a folder on the way, not the file itself
  bool ok() const { return err == 0; }
};

// One entry found by a directory search.
struct FoundEntry {
  std::string name;  // the host name as it stands on disk
  int64_t size = 0;
  time_t modified = 0;     // modification time, seconds since the epoch
  uint8_t attributes = 0;  // DOS attribute bits: 01h read-only, 10h directory, 20h archive
};

// A file just opened, and what the opening learnt of it.
struct OpenedFile {
  int handle = -1;
  bool charDevice = false;  // a character device (the console, NUL): 1-byte buffer, raw mode
  // For a regular file opened for reading, where the host takes its status as it opens it:
  // the entry a search for exactly the path opened would find at that moment (its name as the
  // host spells it, size, date, attributes). The lookup of a file just opened is answered from
  // it, without a second walk and status call.
  bool statusKnown = false;
  FoundEntry status;
};

// Outcome of a directory search, in the DOS error codes the lookup reports.
enum class FindStatus : int {
  kFound = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kNoMoreFiles = 18,
};

// The drive table (DriveView, dos_path.h) and the files on the drives.
class FileSystem : public DriveView {
 public:
  ~FileSystem() override = default;

  // Opens an existing file for reading without ever blocking. FIFOs, sockets and other files
  // that are neither regular nor character devices are refused with ENOENT; a directory with
  // EISDIR.
  virtual HostStatus OpenRead(const std::string& dos_path, OpenedFile* out) = 0;
  // Opens an existing file for writing, keeping its contents (they go with TruncateHere).
  // ENOENT with inFolder false means the file itself is missing; the caller then calls Create.
  virtual HostStatus OpenWrite(const std::string& dos_path, OpenedFile* out) = 0;
  // Creates a plain file under the upper-cased DOS name and opens it for writing. The new
  // name is known to the case-insensitive matching at once.
  virtual HostStatus Create(const std::string& dos_path, OpenedFile* out) = 0;

  // Reads up to `n` bytes; *got is 0 at the end of the data. Retries on EINTR. A character
  // device's read waits until it has data, but gives up with EINTR, nothing read, when a
  // break request is pending (KeyboardRequests()): the caller acts on the break.
  virtual HostStatus Read(int handle, void* buf, size_t n, size_t* got) = 0;
  // Whether a read of `handle` would give a byte, or the end of the data, without waiting. A
  // file always does; a device only when its input has come.
  virtual bool InputReady(int handle) {
    (void)handle;
    return true;
  }
  // Writes up to `n` bytes; *wrote may be less than n on a full disk. Retries on EINTR.
  virtual HostStatus Write(int handle, const void* buf, size_t n, size_t* wrote) = 0;
  // Cuts the file off at its current write position.
  virtual HostStatus TruncateHere(int handle) = 0;
  virtual HostStatus Close(int handle) = 0;

  // One writer at a time: takes the lock that every run writing the file `dos_path` names
  // holds, in that file's folder, and keeps it until GiveUpWriteLocks. Returns ok when it is
  // taken, or when the host's file system keeps no such locks (then nothing is held).
  // EAGAIN (EWOULDBLOCK) when another process holds it: *holder then names that process as far as
  // it can be told ("" when it cannot). A lock is taken once per file; taking it again is ok. This
  // default locks nothing.
  virtual HostStatus LockForWriting(const std::string& dos_path, std::string* holder) {
    (void)dos_path;
    (void)holder;
    return {};
  }
  // Gives up every lock LockForWriting took, removing what it made for them (a lock file);
  // called at the end of the run, once the output files are closed. This default holds none.
  virtual void GiveUpWriteLocks() {}

  // Replacing a file in one step. OpenReplacement opens, for writing, a new empty file in the
  // folder of the file `dos_path` names, under a name no DOS path can give and no other run
  // uses; until CommitReplacement the file at `dos_path` stays as it was (or absent), and the
  // new file is not seen by the name matching. What runs that were killed left behind there
  // is removed first, while this run holds the lock (LockForWriting). Returns false, with nothing
  // opened, when the file cannot be replaced that way (a device, a symbolic link, a file with other
  // hard links, a folder that refuses new entries, a folder on the way that is missing): the caller
  // then writes the file in place with OpenWrite or Create. This default never replaces.
  virtual bool OpenReplacement(const std::string& dos_path, OpenedFile* out) {
    (void)dos_path;
    (void)out;
    return false;
  }
  // Puts the replacement written on `handle` in the place of its file: the data is flushed to
  // the disk, then the new file takes the old one's name (its case on disk) and permission
  // bits in one step. The handle stays open; Close closes it. On failure the old file is as it
  // was and the new one is gone. Closing a replacement that was never committed removes it.
  // Does nothing for a handle that is no replacement (this default: for every handle).
  virtual HostStatus CommitReplacement(int handle) {
    (void)handle;
    return {};
  }
  // Cuts a regular file back to its first `size` bytes and makes `size` its write position, so
  // bytes written after a failure follow on without a gap. This default cannot: ENOSYS.
  virtual HostStatus CutBack(int handle, int64_t size) {
    (void)handle;
    (void)size;
    return HostStatus{ENOSYS, false};
  }

  // Directory search for the file information lookup. `dos_pattern` is a DOS path as a caller
  // wrote it (drive and folders optional, relative to the current directory when it does not
  // begin with "\"); its last part may hold the wildcards "*" and "?". With attribute mask 0
  // only regular files match; mask bit 10h adds directories. Search state is kept inside the
  // file system: FindNext continues the most recent FindFirst.
  virtual FindStatus FindFirst(std::string_view dos_pattern, uint16_t mask, FoundEntry* out) = 0;
  virtual FindStatus FindNext(FoundEntry* out) = 0;

  // Read-ahead, a hint that changes nothing of what the run reads, prints or writes: the
  // regular file open as `handle` lists, one to a line, names that will be opened in the DOS
  // folder `dos_folder` ("C:\\BBS\\FILES\\" or "C:") next, in its order. `status` is what
  // its opening learnt of it (OpenedFile::status), null when it learnt nothing. A file system
  // may bring their folder and their status into the host's cache beside the run, so that the
  // run's own opens wait less on the disk. The handle stays the caller's. The default does
  // nothing.
  virtual void ReadAhead(int handle, const FoundEntry* status, std::string_view dos_folder) {
    (void)handle;
    (void)status;
    (void)dos_folder;
  }
  // Read-ahead of the areas to come, a hint of the same kind: the run is about to open the
  // listing of an area, `listing` as its pointer line names it; the pointer file is open as
  // `pointerHandle` (no character device), the pointer line after the run's begins
  // `nextLineAt` bytes into it, and its lines end at LF (`unixLines`) or at CR. A file system may
  // read the lines that follow and bring the folders and listings they name, and the files those
  // list, into the host's cache or into its own beside the run. The handle stays the caller's. The
  // default does nothing.
  struct AreaHint {
    int pointerHandle = -1;
    int64_t nextLineAt = 0;
    bool unixLines = false;
    std::string_view listing;
  };
  virtual void ReadAheadAreas(const AreaHint& hint) { (void)hint; }
  // Read-ahead of the entries, a hint of the same kind: the next file opened for reading is the
  // one that line `line` of the listing handed over last names (its lines numbered from 1, as
  // the run reads them), so that what was found out of that entry ahead is taken for it and for
  // no other. The default does nothing.
  virtual void EntryLine(int64_t line) { (void)line; }
  // Ends every read-ahead and waits until it has ended; later hints are ignored. Called at the
  // end of the run, before the process exits.
  virtual void StopReadAhead() {}

  // For the diagnostics on standard error only; neither changes what the run does.
  // The host path that a DOS full path stands for: each part matched as an opening would
  // match it, parts from the first one that matches nothing on as the DOS path spells them.
  // "" when the file system has no host paths to show (the default) or the drive does not
  // exist.
  virtual std::string HostPathOf(const std::string& dos_path) {
    (void)dos_path;
    return "";
  }
  // The DOS full path that names the file at `host_path` (an absolute host path), through
  // the mapped drive whose folder holds it, the deepest one: "C:\FILES\GAMES.LST" for
  // /srv/bbs/files/games.lst while C: is /srv/bbs. "" when no mapped folder holds it, or the
  // file system cannot say (the default).
  virtual std::string DosPathOf(const std::string& host_path) const {
    (void)host_path;
    return "";
  }
  // What stands at `host_path` (a path HostPathOf gave), the last part's own kind: a symbolic
  // link whose target is missing is kBrokenLink, with the target it names in *link_target; a
  // link to a file or folder is that file or folder. kUnknown when the file system cannot say
  // (the default).
  enum class EntryKind { kUnknown, kMissing, kFile, kFolder, kBrokenLink, kOther };
  virtual EntryKind KindOf(const std::string& host_path, std::string* link_target) const {
    (void)host_path;
    (void)link_target;
    return EntryKind::kUnknown;
  }
  // Folders whose names differ only in case, met on the way to a DOS full path: of the
  // folders on the way, the deepest whose DOS part matches more than one host folder. Empty
  // (no names) when there is none, or the file system cannot say (the default; a host that
  // matches names itself ignoring case holds no such folders).
  struct CaseTwins {
    std::string folder;              // the host folder that holds them
    std::string part;                // the DOS part that matches them all
    std::vector<std::string> names;  // their host names, in byte order
    std::string taken;               // the one the matching takes
  };
  virtual CaseTwins FolderCaseTwinsOf(const std::string& dos_path) {
    (void)dos_path;
    return {};
  }
  // How a drive is mapped, for example "C: is /srv/bbs" or "D: is not mapped"; "" when the
  // file system cannot say (the default).
  virtual std::string DriveMappingOf(char drive) const {
    (void)drive;
    return "";
  }
};

// The platform's file system for this process: its drive table from the environment and the
// working directory. Null, with one line for standard error in *why, when it cannot be set up
// (start-up then fails with 9801h).
std::unique_ptr<FileSystem> FileSystemForProcess(std::string* why);

// The file system the run uses. Set once at start-up; tests may put a fake or a
// fault-injecting wrapper in its place.
// Files() aborts with a message when none has been set.
FileSystem& Files();
void SetFiles(FileSystem* fs);
// StopReadAhead() of the file system set up, if one is.
void StopReadAheadOfFiles();
// GiveUpWriteLocks() of the file system set up, if one is.
void GiveUpWriteLocksOfFiles();

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_FILE_SYSTEM_H_
