// What the POSIX drive table shows in diagnostics: the host path a DOS path stands for, and
// how a drive is mapped.
#include "host/linux/linux_file_system.h"
#include "host/linux/resolution.h"

namespace korvantx::host {

std::string LinuxFileSystem::HostPathOf(const std::string& dos_path) {
  DosPath dos;
  if (ParseDosPath(*this, dos_path, &dos) != DosPathStatus::kOk) return "";
  // The path an opening resolves; from a part that is missing on, the parts as the DOS path
  // spells them.
  HostPath where;
  const bool found = Resolve(dos, true, &where).ok();
  if (where.device) return where.path;
  std::string path = where.folder;
  if (found && !dos.Name().empty()) {
    path = where.path;
  } else if (!found) {
    for (size_t i = where.walked; i < dos.parts.size(); ++i) path = JoinHost(path, dos.parts[i]);
  }
  // A DOS path below the root that ends in "\" asks for a folder; the host path shown says so
  // too.
  if (!dos.parts.empty() && dos.endsInSeparator && (path.empty() || path.back() != '/')) {
    path.push_back('/');
  }
  return path;
}

std::string LinuxFileSystem::DriveMappingOf(char drive) const { return drives_.MappingOf(drive); }

}  // namespace korvantx::host
