// Replacing a file in one step on Windows (windows_replacements.h).
#include "host/windows/files/windows_replacements.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "host/ascii.h"
#include "host/windows/calls/win32_errors.h"
#include "host/windows/names/code_page.h"
#include "host/windows/names/resolution.h"

namespace korvantx::host {

namespace {

// Where an old file that is held open steps aside while its replacement takes its name.
std::wstring AsideName(const std::wstring& target) {
  const size_t slash = target.rfind(L'\\');
  return target.substr(0, slash + 1) + L"." + target.substr(slash + 1) + L".korvantx-old";
}

bool IsFolder(Win32Calls& calls, const std::wstring& path) {
  const DWORD attributes = calls.GetFileAttributesW(Win32Path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Whether the file at `path` is a file on a disk that no other name shares; false also when
// that cannot be told.
bool HasNoOtherName(Win32Calls& calls, const std::wstring& path) {
  HANDLE old =
      calls.CreateFileW(Win32Path(path).c_str(), FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0);
  if (old == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = calls.GetFileInformationByHandle(old, &info) != 0;
  const bool disk = calls.GetFileType(old) == FILE_TYPE_DISK;
  calls.CloseHandle(old);
  return known && disk && info.nNumberOfLinks <= 1;
}

// What a replacement takes over of the old file at `path`: its name as it stands on disk (the
// system matched it ignoring case) in *name, and the attributes the new file gets in
// *attributes; both are left as they are when there is no old file. False when the old file
// must be written in place, or cannot be told.
bool TakeOverOldFile(Win32Calls& calls, const std::wstring& path, std::wstring* name,
                     DWORD* attributes) {
  WIN32_FIND_DATAW data;
  HANDLE find = calls.FindFirstFileExW(Win32Path(path).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  calls.FindClose(find);
  // A link, a folder or a file that must not be written: only writing in place (or refusing
  // as that does) keeps what they stand for.
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY |
                                FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return false;
  }
  // A file that other names share keeps its contents for all of them only when written in
  // place.
  if (!HasNoOtherName(calls, path)) return false;
  *name = data.cFileName;
  *attributes =
      data.dwFileAttributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                               FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  if (*attributes == 0) *attributes = FILE_ATTRIBUTE_NORMAL;
  return true;
}

// Removes the replacements of `name` in `folder` that killed runs left behind.
void RemoveLeftovers(Win32Calls& calls, const std::wstring& folder, const std::wstring& name) {
  WIN32_FIND_DATAW data;
  HANDLE find = calls.FindFirstFileExW(
      Win32Path(JoinHost(folder, L"." + name + L".korvantx-new*")).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> leftovers;
  do {
    leftovers.emplace_back(data.cFileName);
  } while (calls.FindNextFileW(find, &data));
  calls.FindClose(find);
  for (const std::wstring& leftover : leftovers) {
    const std::wstring path = Win32Path(JoinHost(folder, leftover));
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(path.c_str());
  }
}

// The system replaces no file that is open, even one shared for deletion: the old catalogue
// may be this run's pointer file or a listing, or a reader may hold it. An open file shared so
// can still be renamed, so it steps aside first and goes when its last handle closes; for that
// moment no catalogue stands under the name. True when `temp` took the name `target`; when the
// old file stepped aside but the move failed, *code is why, and the old file is back.
bool MoveOverOpenFile(const std::wstring& temp, const std::wstring& target,
                      const std::wstring& aside, DWORD* code) {
  ::DeleteFileW(aside.c_str());
  if (!::MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return false;
  const bool moved = ::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
  *code = moved ? 0 : ::GetLastError();
  if (moved) {
    ::DeleteFileW(aside.c_str());
  } else {
    ::MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
  }
  return moved;
}

}  // namespace

bool WindowsReplacements::Open(const WindowsNameResolver::HostPath& where, bool locked,
                               OpenedFile* out) {
  if (!IsFolder(calls_, where.folder)) return false;
  std::wstring name = WideFromDos(UpperAscii(where.dosName));
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (!TakeOverOldFile(calls_, where.path, &name, &attributes)) return false;
  const std::wstring temp = JoinHost(
      where.folder, L"." + name + L".korvantx-new-" + std::to_wstring(::GetCurrentProcessId()));
  // What killed runs left behind goes first, when this run holds the lock (a link of that name
  // goes, not what it points at); CREATE_NEW then makes sure the file written is the one made
  // here.
  if (locked) RemoveLeftovers(calls_, where.folder, name);
  ::SetFileAttributesW(Win32Path(temp).c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(Win32Path(temp).c_str());
  ::DeleteFileW(Win32Path(AsideName(JoinHost(where.folder, name))).c_str());
  // Readers may look at it; DELETE sharing lets it be moved, or removed, while it is open.
  HANDLE file =
      calls_.CreateFileW(Win32Path(temp).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN);
  if (file == INVALID_HANDLE_VALUE) return false;
  out->handle = handles_.Keep(file);
  out->charDevice = false;
  open_[out->handle] = Replacement{temp, JoinHost(where.folder, name), attributes};
  return true;
}

HostStatus WindowsReplacements::Commit(int handle) {
  auto found = open_.find(handle);
  if (found == open_.end()) return {};
  const Replacement replacement = std::move(found->second);
  open_.erase(found);
  HANDLE file = handles_.Of(handle);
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
    moved = MoveOverOpenFile(temp, target, Win32Path(AsideName(replacement.target)), &code);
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

void WindowsReplacements::Abandon(int handle) {
  auto found = open_.find(handle);
  if (found == open_.end()) return;
  ::DeleteFileW(Win32Path(found->second.temp).c_str());
  open_.erase(found);
}

void WindowsReplacements::RemoveAll() {
  for (const auto& [handle, replacement] : open_) {
    ::DeleteFileW(Win32Path(replacement.temp).c_str());
  }
  open_.clear();
}

}  // namespace korvantx::host
