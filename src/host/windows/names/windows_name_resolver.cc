// The drive table of the Windows host and how a DOS path becomes a host path
// (windows_name_resolver.h).
#include "host/windows/names/windows_name_resolver.h"

#include <cerrno>
#include <optional>

#include "host/windows/calls/win32_errors.h"
#include "host/windows/names/code_page.h"
#include "host/windows/names/resolution.h"

namespace korvantx::host {

bool WindowsNameResolver::BuildDrives(const Drives::EnvLookup& env, uint32_t system_drives,
                                      const std::wstring& cwd) {
  const auto own = [system_drives](char letter) {
    return ((system_drives >> (letter - 'A')) & 1u) != 0
               ? std::wstring(1, static_cast<wchar_t>(letter)) + L":\\"
               : std::wstring();
  };
  const std::optional<std::wstring> c = env(L"KORVANTX_DRIVE_C");
  c_mapped_ = c.has_value() && !c->empty();
  return drives_.Build(env, own, cwd);
}

std::wstring WindowsNameResolver::FolderOf(const DosPath& dos) const {
  std::wstring path = drives_.Folder(dos.drive);
  for (size_t i = 0; i < dos.FolderCount(); ++i) path = JoinHost(path, WideFromDos(dos.parts[i]));
  return path;
}

HostStatus WindowsNameResolver::Resolve(const DosPath& dos, HostPath* out) const {
  const std::string_view name = dos.Name();
  const DosDevice device = DosDeviceOf(name);
  if (device != DosDevice::kNone) {
    out->device = true;
    out->console = device == DosDevice::kCon;
    out->path = device == DosDevice::kNul ? L"\\\\.\\NUL" : L"";
    return {};
  }
  out->folder = FolderOf(dos);
  out->dosName.assign(name);
  out->path = name.empty() ? out->folder : JoinHost(out->folder, WideFromDos(name));
  return {};
}

HostStatus WindowsNameResolver::Resolve(const std::string& dos_path, HostPath* out) const {
  DosPath dos;
  if (ParseDosPath(*this, dos_path, &dos) != DosPathStatus::kOk) return Failure(ENOENT, true);
  return Resolve(dos, out);
}

}  // namespace korvantx::host
