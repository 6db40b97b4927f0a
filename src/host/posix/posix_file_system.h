// The DOS view of a POSIX host: drives mapped onto host folders, DOS names matched to host
// entries ignoring ASCII case, files opened without ever blocking, and DOS-style directory
// searches.
//
// Drive table: KORVANTX_DRIVE_<letter> (A to Z) maps a drive onto a host folder; a relative
// folder is taken from the working directory at start-up. C: is "/" unless KORVANTX_DRIVE_C
// says otherwise. An empty value counts as not set. The current drive is the mapped drive whose
// folder holds the working directory (the deepest folder wins; among drives on the same folder
// the first letter); its current directory is the rest of the working directory, parts
// upper-cased. Every other drive's current directory is its root.
//
// Name matching: each part of a DOS path is matched to the entry of its folder whose name is
// the same ignoring ASCII case: the entry spelt exactly so first, else the first such entry in
// byte order. A part that matches nothing is used as it stands. The listings behind the
// matching are read once per folder and kept (DirectoryIndex), so looking up N files in one
// folder reads that folder once.
//
// Devices: a last part whose name before any "." is NUL or CON, in any folder, is /dev/null or
// the controlling terminal (/dev/tty).
#ifndef KORVANTX_HOST_POSIX_POSIX_FILE_SYSTEM_H_
#define KORVANTX_HOST_POSIX_POSIX_FILE_SYSTEM_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/file_system.h"

namespace korvantx::host {

// The names in host folders, read once and kept for the run. At most `capacity` folders and
// about kMaxKeptNames names in all are kept; reading one more drops the folders used least
// recently (the folder just read is always kept), so memory stays bounded however large the
// file base. A name that is found costs no
// system call. A name that is not found, and every full listing, first checks the folder's
// modification time (one stat) and reads the folder again when it changed since the listing
// was read, or when the listing was read within a second of a change (the host's time stamps
// are too coarse to tell apart what came just before and just after the reading).
class DirectoryIndex {
 public:
  static constexpr size_t kDefaultCapacity = 64;
  static constexpr size_t kMaxKeptNames = 16384;

  explicit DirectoryIndex(size_t capacity = kDefaultCapacity);

  // Match() found no entry of that name in a folder that could be read.
  static constexpr int kNoEntry = -1;

  // Finds the entry of host folder `folder` that the DOS part `part` names (see the matching
  // rule above), reading the folder unless it is kept already. Returns 0 and stores the host
  // name in *name; kNoEntry when no entry matches; otherwise the errno of reading the folder
  // (ENOENT or ENOTDIR when the folder itself is missing, EACCES when it may not be listed).
  int Match(const std::string& folder, std::string_view part, std::string* name);

  // Stores in *names the entries of `folder` (without "." and "..") in byte order, reading the
  // folder unless it is kept. Returns 0 or the errno of reading it.
  int List(const std::string& folder, std::vector<std::string>* names);

  // Adds a name just created in `folder` to its kept listing, so it is matched at once.
  // Nothing happens when the folder is not kept: its next reading will show the name.
  void Add(const std::string& folder, const std::string& name);

  // How many times a folder was read from the host, and how many folders are kept now.
  size_t directory_reads() const { return reads_; }
  size_t cached_folders() const { return folders_.size(); }
  size_t kept_names() const { return names_kept_; }

 private:
  struct Listing {
    std::vector<std::string> names;                        // byte order
    std::unordered_map<std::string, std::string> byUpper;  // upper-cased -> first in byte order
    std::list<std::string>::iterator recent;               // place in recent_
    int64_t modifiedSec = 0;  // the folder's modification time when it was read
    int64_t modifiedNsec = 0;
    bool racy = false;        // read within a second of the folder's last change
  };

  // The kept listing of `folder`, read now when needed (then *fresh is true); null with *err
  // set on failure.
  Listing* Get(const std::string& folder, int* err, bool* fresh);
  // The listing again, read anew when the folder changed since (see above).
  Listing* Recheck(const std::string& folder, Listing* listing, int* err);
  static void Index(Listing* listing, const std::string& name);
  void Forget(const std::string& folder);

  size_t capacity_;
  size_t names_kept_ = 0;
  size_t reads_ = 0;
  std::unordered_map<std::string, Listing> folders_;
  std::list<std::string> recent_;  // most recently used first
};

class PosixFileSystem : public FileSystem {
 public:
  // Reads an environment variable: its value, or nullopt when it is not set.
  using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

  // Builds the drive table from `env` and the absolute working directory `cwd`. Returns null
  // and an explanation in *error when `cwd` is not absolute or no mapped folder holds it.
  // `cached_folders` bounds the DirectoryIndex.
  static std::unique_ptr<PosixFileSystem> Make(
      const EnvLookup& env, const std::string& cwd, std::string* error,
      size_t cached_folders = DirectoryIndex::kDefaultCapacity);

  // The same from the process's environment and working directory. On failure *error holds one
  // line for standard error; start-up then fails with 9801h.
  static std::unique_ptr<PosixFileSystem> FromProcess(std::string* error);

  bool DriveExists(char drive) const override;
  char CurrentDrive() const override { return current_drive_; }
  bool CurrentDirectory(char drive, std::string* dir) const override;

  HostStatus OpenRead(const std::string& dos_path, OpenedFile* out) override;
  HostStatus OpenWrite(const std::string& dos_path, OpenedFile* out) override;
  HostStatus Create(const std::string& dos_path, OpenedFile* out) override;

  HostStatus Read(int handle, void* buf, size_t n, size_t* got) override;
  // Writes until all `n` bytes are written or the host refuses; on a refusal *wrote holds what
  // was written before it and the status its errno (ENOSPC on a full disk).
  HostStatus Write(int handle, const void* buf, size_t n, size_t* wrote) override;
  // Cuts a regular file off at its current position; does nothing on a device.
  HostStatus TruncateHere(int handle) override;
  HostStatus Close(int handle) override;

  // Search results come in byte order of the host names. A name without wildcards that names
  // nothing gives kFileNotFound; a wildcard search that matches nothing gives kNoMoreFiles, as
  // DOS 3 and later report it; a missing folder, a wildcard in a folder or a drive that does
  // not exist gives kPathNotFound. Names beginning with "." are hidden (02h) and match only
  // when the mask holds 02h; "." and ".." themselves are never returned; FIFOs, sockets and
  // devices never match.
  FindStatus FindFirst(std::string_view dos_pattern, uint16_t mask, FoundEntry* out) override;
  FindStatus FindNext(FoundEntry* out) override;

  // In posix_file_system_describe.cc. Drives are shown with their host folder, or the
  // variable that would map them.
  std::string HostPathOf(const std::string& dos_path) override;
  std::string DriveMappingOf(char drive) const override;

  // The host folder a drive is mapped onto ("" when it is not mapped).
  const std::string& DriveFolder(char drive) const;
  size_t directory_reads() const { return index_.directory_reads(); }
  const DirectoryIndex& index() const { return index_; }

 private:
  explicit PosixFileSystem(size_t cached_folders) : index_(cached_folders) {}

  // Where a DOS path lies on the host.
  struct HostPath {
    std::string path;     // the host path to open
    std::string folder;   // host folder of the last part
    std::string name;     // the last part as the host spells it (or the DOS part when absent)
    std::string dosName;  // the last part as the DOS path has it
    bool listed = false;  // the last part matched an entry of its folder
    bool device = false;  // NUL or CON
  };
  // Finds the host folder of the last part and, when `match_last`, the entry it names.
  HostStatus Resolve(const std::string& dos_path, bool match_last, HostPath* out);
  // Walks the folders of a parsed path; 0 or the errno of the first folder that is missing.
  int ResolveFolders(const DosSearchPath& parsed, std::string* host_folder);
  // Fills *out from stat when the entry matches `mask`.
  static bool MatchEntry(const std::string& folder, const std::string& name, uint16_t mask,
                         FoundEntry* out);
  FindStatus NextCandidate(FoundEntry* out);

  std::array<std::string, 26> folders_;    // host folder per drive, "" when unmapped
  std::array<std::string, 26> current_;    // DOS current directory per drive
  char current_drive_ = 'C';
  DirectoryIndex index_;

  // The search under way: FindNext goes on with the next of `candidates`.
  struct Search {
    std::string folder;
    std::vector<std::string> candidates;
    size_t next = 0;
    uint16_t mask = 0;
  };
  Search search_;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_POSIX_POSIX_FILE_SYSTEM_H_
