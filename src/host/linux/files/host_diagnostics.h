// What the POSIX file system shows in diagnostics on standard error (file_system.h): the host
// path a DOS path stands for, how a drive is mapped, folders that differ only in case on the
// way to a path, the DOS path of a host path, and what stands at a host path. None of it
// changes what the run does; the names it matches it matches as an opening would.
#ifndef KORVANTX_HOST_LINUX_FILES_HOST_DIAGNOSTICS_H_
#define KORVANTX_HOST_LINUX_FILES_HOST_DIAGNOSTICS_H_

#include <string>

#include "host/file_system.h"
#include "host/linux/names/name_resolver.h"

namespace korvantx::host {

// The answers of FileSystem::HostPathOf, DriveMappingOf, FolderCaseTwinsOf, DosPathOf and
// KindOf, found through `names`, which must outlive it. Drives are shown with their host
// folder, or the variable that would map them.
class HostDiagnostics {
 public:
  explicit HostDiagnostics(NameResolver& names) : names_(names) {}

  std::string HostPathOf(const std::string& dos_path);
  std::string DriveMappingOf(char drive) const;
  FileSystem::CaseTwins FolderCaseTwinsOf(const std::string& dos_path);
  std::string DosPathOf(const std::string& host_path) const;
  static FileSystem::EntryKind KindOf(const std::string& host_path, std::string* link_target);

 private:
  // The mapped drive whose folder holds the host path `path` (links resolved), the deepest
  // one, with *rest the rest of `path` below its folder; 0 when none holds it.
  char DeepestDriveOf(const std::string& path, std::string* rest) const;

  NameResolver& names_;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_FILES_HOST_DIAGNOSTICS_H_
