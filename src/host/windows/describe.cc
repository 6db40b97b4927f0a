// What the Windows file system shows in diagnostics beside the host path: the kind of entry
// that stands at a path.
#include <windows.h>

#include "host/windows/windows_file_system.h"

namespace korvantx::host {

FileSystem::EntryKind WindowsFileSystem::KindOf(const std::string& host_path,
                                                std::string* link_target) const {
  (void)link_target;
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
