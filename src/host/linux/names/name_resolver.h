// How a DOS path becomes a host path on a POSIX host: drives mapped onto host folders, and
// each part of the path matched to a host entry ignoring ASCII case.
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
// terminal (/dev/tty).
#ifndef KORVANTX_HOST_LINUX_NAMES_NAME_RESOLVER_H_
#define KORVANTX_HOST_LINUX_NAMES_NAME_RESOLVER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "host/dos_path.h"
#include "host/drive_table.h"
#include "host/file_system.h"
#include "host/linux/calls/descriptor_budget.h"
#include "host/linux/names/directory_index.h"
#include "host/linux/names/posix_drives.h"

namespace korvantx::host {

// The drive table, the folder index behind the matching, and the walk through them. Opening,
// creating, replacing, the search, the read-ahead and the diagnostics all find their host
// paths here.
class NameResolver final : public DriveView {
 public:
  using Drives = DriveTable<PosixDrives>;

  // `cached_folders` bounds the index; its folders' descriptors are taken from `budget`.
  NameResolver(size_t cached_folders, DescriptorBudget* budget) : index_(cached_folders, budget) {}

  // Builds the drive table from `env` and the clean absolute working directory `work`. False
  // when no mapped folder holds it.
  bool BuildDrives(const Drives::EnvLookup& env, const std::string& work);

  bool DriveExists(char drive) const override { return drives_.DriveExists(drive); }
  char CurrentDrive() const override { return drives_.CurrentDrive(); }
  bool CurrentDirectory(char drive, std::string* dir) const override {
    return drives_.CurrentDirectory(drive, dir);
  }
  const Drives& drives() const { return drives_; }
  // The host folder a drive is mapped onto ("" when it is not mapped).
  const std::string& DriveFolder(char drive) const { return drives_.Folder(drive); }

  DirectoryIndex& index() { return index_; }
  const DirectoryIndex& index() const { return index_; }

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
  // when `match_last`, the entry it names. A folder on the way that is found gone (renamed
  // while its names were kept) is walked once more, its way read again, before the failure
  // stands.
  HostStatus Resolve(const DosPath& dos, bool match_last, HostPath* out);
  // The same for the text of a DOS path (its full form, or a search pattern).
  HostStatus Resolve(std::string_view dos_path, bool match_last, HostPath* out);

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

 private:
  // One walk of Resolve, through the names the index keeps.
  HostStatus ResolveWalk(const DosPath& dos, bool match_last, HostPath* out);
  // The last part of a walk that found its folder: the entry it names in `out->folder`.
  HostStatus MatchLast(std::string_view name, HostPath* out);

  Drives drives_;
  DirectoryIndex index_;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_NAMES_NAME_RESOLVER_H_
