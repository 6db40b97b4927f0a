// The diagnostics of the Windows file system (windows_diagnostics.h).
#include "host/windows/files/windows_diagnostics.h"

#include <windows.h>

#include "host/dos_path.h"
#include "host/help_text.h"
#include "host/windows/names/code_page.h"
#include "host/windows/names/resolution.h"

namespace korvantx::host {

namespace {

// The name of `part` in host folder `folder` as the system spells it on disk, while *matching
// (each part before it was found); once a part is missing, or is a pattern or a device, it and
// the parts below it stand as the DOS path has them, and *matching is false.
std::wstring PartAsOnDisk(Win32Calls& calls, const std::wstring& folder, const std::string& part,
                          bool* matching) {
  std::wstring name = WideFromDos(part);
  if (!*matching || HasDosWildcards(part) || DosDeviceOf(part) != DosDevice::kNone) {
    *matching = false;
    return name;
  }
  WIN32_FIND_DATAW data;
  HANDLE find = calls.FindFirstFileExW(Win32Path(JoinHost(folder, name)).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    *matching = false;
    return name;
  }
  name = data.cFileName;
  calls.FindClose(find);
  return name;
}

}  // namespace

std::string WindowsDiagnostics::HostPathOf(const std::string& dos_path) const {
  DosPath dos;
  if (ParseDosPath(names_, dos_path, &dos) != DosPathStatus::kOk) return "";
  // The path an opening resolves (the system matches the names), each part as the system
  // spells it on disk.
  WindowsNameResolver::HostPath where;
  names_.Resolve(dos, &where);
  if (where.device) return where.console ? "CON" : DosFromWide(where.path);
  std::wstring path = names_.DriveFolder(dos.drive);
  bool matching = true;
  for (const std::string& part : dos.parts) {
    path = JoinHost(path, PartAsOnDisk(calls_, path, part, &matching));
  }
  // A drive's folder is shown without the separator at its end, the root of a real drive
  // ("C:\\") whole; a DOS path below the root that ends in "\\" asks for a folder, and the host
  // path shown says so too.
  if (!dos.parts.empty() && dos.endsInSeparator) {
    path = JoinHost(path, L"");
  } else if (path.size() > 3 && path.back() == L'\\') {
    path.pop_back();
  }
  return DosFromWide(path);
}

std::string WindowsDiagnostics::DriveMappingOf(char drive) const {
  // C: left as the real drive is seldom where a board copied from an old machine lies.
  if (drive == 'C' && !names_.CMapped() && names_.DriveExists('C')) {
    return names_.drives().MappingOf(drive) +
           " while it is not mapped: set KORVANTX_DRIVE_C to the board's folder";
  }
  std::string mapping = names_.drives().MappingOf(drive);
  // A folder that is not there (a disk or share not connected, a value mistyped): the likely
  // cause of every failure on that drive.
  if (names_.DriveExists(drive)) {
    const DWORD attributes =
        calls_.GetFileAttributesW(Win32Path(names_.DriveFolder(drive)).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      mapping += MissingDriveFolderNote(drive);
    }
  }
  return mapping;
}

FileSystem::EntryKind WindowsDiagnostics::KindOf(const std::string& host_path) {
  using EntryKind = FileSystem::EntryKind;
  std::string path = host_path;
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  const DWORD attributes = ::GetFileAttributesW(WideFromDos(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return EntryKind::kUnknown;
    // Listed in its folder, yet without attributes of its own: no file the system opens (a
    // pipe of the file system underneath, say).
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(WideFromDos(path).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return EntryKind::kMissing;
    ::FindClose(search);
    return EntryKind::kOther;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::kFolder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::kOther;
  return EntryKind::kFile;
}

}  // namespace korvantx::host
