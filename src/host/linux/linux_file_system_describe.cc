// What the POSIX drive table shows in diagnostics: the host path a DOS path stands for, and
// how a drive is mapped.
#include "host/linux/linux_file_system.h"

namespace korvantx::host {

std::string LinuxFileSystem::HostPathOf(const std::string& dos_path) {
  DosSearchPath parsed;
  if (!ParseDosSearchPath(*this, dos_path, &parsed)) return "";
  if (!parsed.name.empty()) parsed.folders.push_back(std::move(parsed.name));
  std::string path = DriveFolder(parsed.drive);
  bool matching = true;
  for (const std::string& part : parsed.folders) {
    std::string name;
    // Once a part matches nothing, the parts below it cannot be matched either.
    if (matching && index_.Match(path, part, &name) != 0) matching = false;
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(matching ? name : part);
  }
  // A DOS path below the root that ends in "\" asks for a folder; the host path shown says so
  // too.
  if (!parsed.folders.empty() && (dos_path.back() == '\\' || dos_path.back() == '/') &&
      (path.empty() || path.back() != '/')) {
    path.push_back('/');
  }
  return path;
}

std::string LinuxFileSystem::DriveMappingOf(char drive) const {
  const std::string letter{drive, ':'};
  if (drive < 'A' || drive > 'Z') return letter + " is no drive";
  if (!DriveExists(drive)) {
    return letter + " is not mapped (set KORVANTX_DRIVE_" + std::string(1, drive) + ")";
  }
  return letter + " is " + DriveFolder(drive);
}

}  // namespace korvantx::host
