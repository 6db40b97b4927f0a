// What the Windows file system shows in diagnostics on standard error (file_system.h): the host
// path a DOS path stands for, as the system spells the parts that exist
// ("Z:\BBS\Files\AREA7.lst"), how a drive is mapped ("C: is D:\OLDBOARD", "E: is not mapped
// (set KORVANTX_DRIVE_E)"), and what stands at a host path. None of it changes what the run
// does. The system matches names ignoring case itself, so no folders differ only in case here,
// and no host path is shown back as a DOS path.
#ifndef KORVANTX_HOST_WINDOWS_FILES_WINDOWS_DIAGNOSTICS_H_
#define KORVANTX_HOST_WINDOWS_FILES_WINDOWS_DIAGNOSTICS_H_

#include <string>

#include "host/file_system.h"
#include "host/windows/calls/win32_calls.h"
#include "host/windows/names/windows_name_resolver.h"

namespace korvantx::host {

// The answers of FileSystem::HostPathOf, DriveMappingOf and KindOf, found through `names` and
// `calls`, which must outlive it.
class WindowsDiagnostics {
 public:
  WindowsDiagnostics(const WindowsNameResolver& names, Win32Calls& calls)
      : names_(names), calls_(calls) {}

  std::string HostPathOf(const std::string& dos_path) const;
  std::string DriveMappingOf(char drive) const;
  static FileSystem::EntryKind KindOf(const std::string& host_path);

 private:
  const WindowsNameResolver& names_;
  Win32Calls& calls_;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_WINDOWS_FILES_WINDOWS_DIAGNOSTICS_H_
