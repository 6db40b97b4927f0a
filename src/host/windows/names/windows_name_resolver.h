// How a DOS path becomes a host path on a Windows host: the drives are the real drives or the
// folders they are mapped onto (windows_drives.h), and the parts of a path are joined as they
// stand, since the system matches names (ignoring case) itself.
//
// Drive table: the current drive is the drive whose folder holds the working directory, the
// deepest folder winning (so a mapped folder beats the real drive it lies on); its current
// directory is the rest of the working directory, parts upper-cased. Every other drive's
// current directory is its root.
//
// Devices: a last part whose name before any "." is NUL or CON, in any folder, is the system's
// NUL device, or the console.
#ifndef KORVANTX_HOST_WINDOWS_NAMES_WINDOWS_NAME_RESOLVER_H_
#define KORVANTX_HOST_WINDOWS_NAMES_WINDOWS_NAME_RESOLVER_H_

#include <cstdint>
#include <string>

#include "host/dos_path.h"
#include "host/drive_table.h"
#include "host/file_system.h"
#include "host/windows/names/windows_drives.h"

namespace korvantx::host {

// The drive table and the way from a DOS path to the host path the Win32 calls open. Opening,
// creating, replacing, the search and the diagnostics all find their host paths here.
class WindowsNameResolver final : public DriveView {
 public:
  using Drives = DriveTable<WindowsDrives>;

  // Builds the drive table from `env`, the drives the system has (bit 0 for A:, as
  // GetLogicalDrives gives them) and the absolute working directory `cwd`. False when no
  // drive's folder holds `cwd`.
  bool BuildDrives(const Drives::EnvLookup& env, uint32_t system_drives, const std::wstring& cwd);

  bool DriveExists(char drive) const override { return drives_.DriveExists(drive); }
  char CurrentDrive() const override { return drives_.CurrentDrive(); }
  bool CurrentDirectory(char drive, std::string* dir) const override {
    return drives_.CurrentDirectory(drive, dir);
  }
  const Drives& drives() const { return drives_; }
  // The host folder of a drive, ending in "\" (empty when the drive does not exist).
  const std::wstring& DriveFolder(char drive) const { return drives_.Folder(drive); }
  // KORVANTX_DRIVE_C is set: C: is the board's folder rather than the real drive.
  bool CMapped() const { return c_mapped_; }

  // Where a DOS path lies on the host.
  struct HostPath {
    std::wstring path;     // what the Win32 calls open
    std::wstring folder;   // the folder of the last part
    std::string dosName;   // the last part as the DOS path has it
    bool device = false;   // NUL or CON
    bool console = false;  // CON
  };
  // The one way a DOS path becomes a host path here: the drive's folder and the parts as
  // they stand (the system matches them ignoring case). NUL is the system's NUL device; CON
  // has no path, the opening picks the console's input or output.
  HostStatus Resolve(const DosPath& dos, HostPath* out) const;
  // The same for the text of a DOS full path; ENOENT in a folder when it does not parse.
  HostStatus Resolve(const std::string& dos_path, HostPath* out) const;
  // The host folder of the last part of `dos`.
  std::wstring FolderOf(const DosPath& dos) const;

 private:
  Drives drives_;
  bool c_mapped_ = false;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_WINDOWS_NAMES_WINDOWS_NAME_RESOLVER_H_
