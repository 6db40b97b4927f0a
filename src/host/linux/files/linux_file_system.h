// The DOS view of a POSIX host: drives mapped onto host folders and DOS names matched to host
// entries ignoring ASCII case (name_resolver.h), files opened without ever blocking, DOS-style
// directory searches (search.h), the read-ahead beside the run (read_ahead_handover.h) and the
// diagnostics (host_diagnostics.h).
//
// Devices: a last part that DosDeviceOf takes for NUL or CON is /dev/null or the controlling
// terminal (/dev/tty). A character device opened for input, CON or another,
// is read in a wait that a break ends; a terminal is read in raw mode (terminal_posix.h).
#ifndef KORVANTX_HOST_LINUX_FILES_LINUX_FILE_SYSTEM_H_
#define KORVANTX_HOST_LINUX_FILES_LINUX_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "host/dos_search.h"
#include "host/file_system.h"
#include "host/linux/calls/descriptor_budget.h"
#include "host/linux/files/host_diagnostics.h"
#include "host/linux/files/output_lock.h"
#include "host/linux/files/read_ahead_handover.h"
#include "host/linux/files/replacement.h"
#include "host/linux/names/directory_index.h"
#include "host/linux/names/name_resolver.h"

namespace korvantx::host {

class LinuxFileSystemPeer;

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
  // line for standard error; start-up then fails with 9801h. A setting of KORVANTX_READ_AHEAD
  // that is no number from 0 to 64 is said once on standard error, and the default used.
  static std::unique_ptr<LinuxFileSystem> FromProcess(std::string* error);

  // Gives up the output locks it holds (GiveUpWriteLocks).
  ~LinuxFileSystem() override;

  bool DriveExists(char drive) const override { return names_.drives().DriveExists(drive); }
  char CurrentDrive() const override { return names_.drives().CurrentDrive(); }
  bool CurrentDirectory(char drive, std::string* dir) const override {
    return names_.drives().CurrentDirectory(drive, dir);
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

  // The read-ahead (read_ahead_handover.h), off under KORVANTX_READ_AHEAD=0. An entry the
  // threads settled is opened as a handle of its own that stands for the file and its status
  // is theirs; when the process runs out of descriptors, the read-ahead ends and the open is
  // made again.
  void ReadAhead(int handle, const FoundEntry* status, std::string_view dos_folder) override {
    read_ahead_.ReadAhead(handle, status, dos_folder);
  }
  void ReadAheadAreas(const AreaHint& hint) override { read_ahead_.ReadAheadAreas(hint); }
  void EntryLine(int64_t line) override { read_ahead_.EntryLine(line); }
  void StopReadAhead() override { read_ahead_.End(); }

  // The diagnostics (host_diagnostics.h).
  std::string HostPathOf(const std::string& dos_path) override {
    return diagnostics_.HostPathOf(dos_path);
  }
  std::string DriveMappingOf(char drive) const override {
    return diagnostics_.DriveMappingOf(drive);
  }
  CaseTwins FolderCaseTwinsOf(const std::string& dos_path) override {
    return diagnostics_.FolderCaseTwinsOf(dos_path);
  }
  std::string DosPathOf(const std::string& host_path) const override {
    return diagnostics_.DosPathOf(host_path);
  }
  EntryKind KindOf(const std::string& host_path, std::string* link_target) const override {
    return HostDiagnostics::KindOf(host_path, link_target);
  }

 private:
  friend class LinuxFileSystemPeer;

  explicit LinuxFileSystem(size_t cached_folders)
      : budget_(std::make_shared<DescriptorBudget>(DescriptorBudget::ForProcess())),
        names_(cached_folders, budget_.get()),
        read_ahead_(names_, budget_),
        diagnostics_(names_) {}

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

  // The next entry of the folder of the last file opened for reading: opened relative to its
  // kept listing without parsing or walking the path again. False when `dos_path` is not one,
  // or its folder is found gone; the path is then walked anew.
  bool OpenInLastFolder(const std::string& dos_path, OpenedFile* out, HostStatus* status);
  // Opens a device that a DOS path names (NUL, CON) for reading.
  HostStatus OpenDevice(const std::string& path, OpenedFile* out);
  // Reads of a character device opened for input go through the terminal module from now on.
  void AdoptDevice(int fd);

  // Opens `dos_name` in the folder of a resolved or remembered path; see OpenRead.
  HostStatus OpenInFolder(DirectoryIndex::Listing* listing, std::string_view dos_name,
                          OpenedFile* out);
  // Opens a file by its absolute host path (in a folder the index could not list).
  HostStatus OpenByPath(const std::string& absolute, OpenedFile* out);
  // The host name `dos_name` stands for in *listing (read again when the folder changed since),
  // or unlisted_name_, the name as it stands, when the folder holds none.
  HostStatus FindInFolder(DirectoryIndex::Listing** listing, std::string_view dos_name,
                          const char** host_name);
  // The listing of the last folder opened in, read again: its kept spelling of a name is gone
  // (its case may have changed on disk). False with *status its failure when it is gone too.
  bool RereadLastFolder(DirectoryIndex::Listing** listing, HostStatus* status);
  // What the open gave (`fd`, or -1 with errno): only a regular file or a character device is
  // opened for reading, with its status for a regular file.
  HostStatus AcceptOpened(int fd, DirectoryIndex::Listing* listing, std::string_view host_name,
                          OpenedFile* out);
  // Remembers `listing` as the folder of the last file opened for reading.
  void RememberListing(DirectoryIndex::Listing* listing) {
    last_listing_ = listing;
    last_generation_ = names_.index().generation();
  }

  // The folder of the search under way, for DosSearch (search.h).
  std::unique_ptr<SearchFolder> MakeSearchFolder() override;

  // What the index and the read-ahead may keep open; declared before them. Shared with the
  // read-ahead's threads, which give back what their work held whenever they end.
  std::shared_ptr<DescriptorBudget> budget_;
  NameResolver names_;
  ReadAheadHandover read_ahead_;
  HostDiagnostics diagnostics_;
  std::unordered_set<int> input_devices_;  // handles of character devices open for input

  // The DOS folder of the last file opened for reading and its kept listing: the next name in
  // the same folder is opened relative to it without parsing or walking the path again.
  std::string last_dos_folder_;
  DirectoryIndex::Listing* last_listing_ = nullptr;
  uint64_t last_generation_ = ~uint64_t{0};

  std::string unlisted_name_;  // a name not in its folder's listing, NUL-terminated for openat

  Replacements replacements_;
  // The output locks held (output_lock.h), by host folder and upper-cased name; a descriptor
  // of -1 where the folder's file system keeps no locks.
  std::unordered_map<std::string, OutputLock> output_locks_;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_FILES_LINUX_FILE_SYSTEM_H_
