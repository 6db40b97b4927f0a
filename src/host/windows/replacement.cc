// Replacing a file in one step on Windows.
#include <windows.h>

#include "host/ascii.h"
#include "host/windows/win32.h"
#include "host/windows/windows_file_system.h"

namespace korvantx::host {

namespace {

// Where an old file that is held open steps aside while its replacement takes its name.
std::wstring AsideName(const std::wstring& target) {
  const size_t slash = target.rfind(L'\\');
  return target.substr(0, slash + 1) + L"." + target.substr(slash + 1) + L".korvantx-old";
}

}  // namespace

bool WindowsFileSystem::OpenReplacement(const std::string& dos_path, OpenedFile* out) {
  HostPath where;
  if (!Resolve(dos_path, &where).ok() || where.device || where.dosName.empty()) return false;
  const DWORD folder_attributes = ::GetFileAttributesW(Win32Path(where.folder).c_str());
  if (folder_attributes == INVALID_FILE_ATTRIBUTES ||
      (folder_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return false;
  }
  // The old file's name as it stands on disk (the system matched it ignoring case), or the
  // upper-cased DOS name when there is none yet.
  std::wstring name = WideFromDos(UpperAscii(where.dosName));
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW(Win32Path(where.path).c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
  if (find != INVALID_HANDLE_VALUE) {
    ::FindClose(find);
    // A link, a folder or a file that must not be written: only writing in place (or refusing
    // as that does) keeps what they stand for.
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY |
                                  FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DEVICE)) != 0) {
      return false;
    }
    HANDLE old = ::CreateFileW(Win32Path(where.path).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (old == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = ::GetFileInformationByHandle(old, &info) != 0;
    const bool disk = ::GetFileType(old) == FILE_TYPE_DISK;
    ::CloseHandle(old);
    // A file that other names share keeps its contents for all of them only when written
    // in place.
    if (!known || !disk || info.nNumberOfLinks > 1) return false;
    name = data.cFileName;
    attributes =
        data.dwFileAttributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
    return false;
  }
  const std::wstring temp = JoinHost(where.folder, L"." + name + L".korvantx-new");
  // What a killed run left behind goes first (a link of that name goes, not what it points
  // at); CREATE_NEW then makes sure the file written is the one made here.
  ::SetFileAttributesW(Win32Path(temp).c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(Win32Path(temp).c_str());
  ::DeleteFileW(Win32Path(AsideName(JoinHost(where.folder, name))).c_str());
  // Readers may look at it; DELETE sharing lets it be moved, or removed, while it is open.
  HANDLE file =
      ::CreateFileW(Win32Path(temp).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  out->handle = Keep(file);
  out->charDevice = false;
  replacements_[out->handle] = Replacement{temp, JoinHost(where.folder, name), attributes};
  return true;
}

HostStatus WindowsFileSystem::CommitReplacement(int handle) {
  auto found = replacements_.find(handle);
  if (found == replacements_.end()) return {};
  const Replacement replacement = std::move(found->second);
  replacements_.erase(found);
  HANDLE file = HandleOf(handle);
  FILE_BASIC_INFO basic{};  // times left at 0: unchanged
  basic.FileAttributes = replacement.attributes;
  const std::wstring temp = Win32Path(replacement.temp);
  const std::wstring target = Win32Path(replacement.target);
  bool moved = file != nullptr && ::FlushFileBuffers(file) &&
               ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) &&
               ::MoveFileExW(temp.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  DWORD code = moved ? 0 : (file == nullptr ? ERROR_INVALID_HANDLE : ::GetLastError());
  if (!moved && (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)) {
    // The system replaces no file that is open, even one shared for deletion: the old
    // catalogue may be this run's pointer file or a listing, or a reader may hold it. An open
    // file shared so can still be renamed, so it steps aside first and goes when its last
    // handle closes; for that moment no catalogue stands under the name.
    const std::wstring aside = Win32Path(AsideName(replacement.target));
    ::DeleteFileW(aside.c_str());
    if (::MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
      moved = ::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
      code = moved ? 0 : ::GetLastError();
      if (moved) {
        ::DeleteFileW(aside.c_str());
      } else {
        ::MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
      }
    }
  }
  if (!moved) {
    bool in_folder = false;
    const int err = ErrnoFromWin32(code, &in_folder);
    // Shared for deletion, the open file goes as soon as its handle is closed.
    ::DeleteFileW(temp.c_str());
    return Failure(err, in_folder);
  }
  return {};
}

void WindowsFileSystem::AbandonReplacement(int handle) {
  auto found = replacements_.find(handle);
  if (found == replacements_.end()) return;
  ::DeleteFileW(Win32Path(found->second.temp).c_str());
  replacements_.erase(found);
}

}  // namespace korvantx::host
