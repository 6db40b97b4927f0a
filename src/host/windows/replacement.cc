// Replacing a file in one step on Windows.
#include <windows.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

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

namespace {

// The lock's byte lies past any text the lock file holds, so locking it never keeps a reader
// from that text.
constexpr DWORD kLockOffsetHigh = 1;

std::string HolderText() {
  std::string text = "korvantx process " + std::to_string(::GetCurrentProcessId());
  const time_t now = std::time(nullptr);
  char when[32];
  if (const struct tm* local = std::localtime(&now);
      local != nullptr && std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", local) != 0) {
    text += " since ";
    text += when;
  }
  return text;
}

std::string ReadHolder(Win32Calls& calls, HANDLE file) {
  char bytes[160];
  DWORD got = 0;
  OVERLAPPED at{};
  std::string text;
  if (!calls.ReadFile(file, bytes, sizeof bytes, &got, &at)) return text;
  for (DWORD i = 0; i < got; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n' || c == '\r') break;
    if (c >= 0x20 && c < 0x7F) text.push_back(static_cast<char>(c));
  }
  return text;
}

// Whether a search of the folder lists `path`'s name (a file on its way out among them).
bool Listed(Win32Calls& calls, const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = calls.FindFirstFileExW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  calls.FindClose(find);
  return true;
}

// Whether `path` names the file open as `file` (not a link to it, not another file).
bool NamesFile(Win32Calls& calls, const std::wstring& path, HANDLE file) {
  HANDLE named = calls.CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a;
  BY_HANDLE_FILE_INFORMATION b;
  const bool same = calls.GetFileInformationByHandle(file, &a) &&
                    calls.GetFileInformationByHandle(named, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  calls.CloseHandle(named);
  return same;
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

}  // namespace

HostStatus WindowsFileSystem::LockForWriting(const std::string& dos_path, std::string* holder) {
  holder->clear();
  HostPath where;
  if (!Resolve(dos_path, &where).ok() || where.device || where.dosName.empty()) return {};
  const std::wstring lock_path =
      JoinHost(where.folder, L"." + WideFromDos(UpperAscii(where.dosName)) + L".korvantx-lock");
  if (output_locks_.count(lock_path) != 0) return {};
  const std::wstring path = Win32Path(lock_path);
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // Each pass that finds the name no longer naming the file it locked, or the file on its way
  // out, follows a run that took the lock and gave it up meanwhile; past this many the lock
  // counts as held by another.
  constexpr int kPasses = 100;
  for (int pass = 0; pass < kPasses; ++pass) {
    // DELETE: the holder removes the file at its end, while it still holds the lock.
    HANDLE lock = calls_->CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                      kShareAll, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN);
    bool writable = true;
    if (lock == INVALID_HANDLE_VALUE) {
      // A lock file that its holder has just removed refuses every opening until its last
      // handle is closed, a moment later; it is still listed in its folder meanwhile.
      if (::GetLastError() == ERROR_ACCESS_DENIED && Listed(*calls_, path)) {
        ::Sleep(1);
        continue;
      }
      // A folder that takes no new file: a lock file already there can still be locked.
      writable = false;
      lock = calls_->CreateFileW(path.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING, 0);
      if (lock == INVALID_HANDLE_VALUE) return {};  // nothing to lock with: run unlocked
    }
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    if (!::LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
        *holder = ReadHolder(*calls_, lock);
      calls_->CloseHandle(lock);
      if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
        return Failure(EAGAIN);  // the errno a lock violation maps from
      return {};
    }
    if (!NamesFile(*calls_, path, lock)) {
      // The holder removed the file between this run's opening and its lock: the lock held is
      // on a file no other run will open. The name is opened anew.
      calls_->CloseHandle(lock);
      continue;
    }
    if (writable) {
      const std::string text = HolderText() + "\r\n";
      DWORD wrote = 0;
      LARGE_INTEGER start{};
      if (::SetFilePointerEx(lock, start, nullptr, FILE_BEGIN) && ::SetEndOfFile(lock)) {
        calls_->WriteFile(lock, text.data(), static_cast<DWORD>(text.size()), &wrote);
      }
    }
    output_locks_[lock_path] = OutputLock{lock, writable};
    // A crash takes the lock file away too; only a kill leaves it, for the next run.
    if (writable) SetLockToRemoveAtCrash(lock);
    return {};
  }
  return Failure(EAGAIN);
}

void WindowsFileSystem::GiveUpWriteLocks() {
  SetLockToRemoveAtCrash(nullptr);
  for (const auto& [lock_path, lock] : output_locks_) {
    // Removed while still held, so no run can lock this file and then find it gone; the
    // file goes when this handle closes.
    if (lock.removable && NamesFile(*calls_, Win32Path(lock_path), lock.handle))
      RemoveOnClose(lock.handle);
    calls_->CloseHandle(lock.handle);
  }
  output_locks_.clear();
}

bool WindowsFileSystem::OpenReplacement(const std::string& dos_path, OpenedFile* out) {
  HostPath where;
  if (!Resolve(dos_path, &where).ok() || where.device || where.dosName.empty()) return false;
  const DWORD folder_attributes = calls_->GetFileAttributesW(Win32Path(where.folder).c_str());
  if (folder_attributes == INVALID_FILE_ATTRIBUTES ||
      (folder_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return false;
  }
  // The old file's name as it stands on disk (the system matched it ignoring case), or the
  // upper-cased DOS name when there is none yet.
  std::wstring name = WideFromDos(UpperAscii(where.dosName));
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  WIN32_FIND_DATAW data;
  HANDLE find = calls_->FindFirstFileExW(Win32Path(where.path).c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    calls_->FindClose(find);
    // A link, a folder or a file that must not be written: only writing in place (or refusing
    // as that does) keeps what they stand for.
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY |
                                  FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DEVICE)) != 0) {
      return false;
    }
    HANDLE old = calls_->CreateFileW(Win32Path(where.path).c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     OPEN_EXISTING, 0);
    if (old == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = calls_->GetFileInformationByHandle(old, &info) != 0;
    const bool disk = calls_->GetFileType(old) == FILE_TYPE_DISK;
    calls_->CloseHandle(old);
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
  const std::wstring temp = JoinHost(
      where.folder, L"." + name + L".korvantx-new-" + std::to_wstring(::GetCurrentProcessId()));
  // What killed runs left behind goes first, when this run holds the lock (a link of that name
  // goes, not what it points at); CREATE_NEW then makes sure the file written is the one made
  // here.
  const std::wstring lock_path =
      JoinHost(where.folder, L"." + WideFromDos(UpperAscii(where.dosName)) + L".korvantx-lock");
  if (output_locks_.count(lock_path) != 0) RemoveLeftovers(*calls_, where.folder, name);
  ::SetFileAttributesW(Win32Path(temp).c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(Win32Path(temp).c_str());
  ::DeleteFileW(Win32Path(AsideName(JoinHost(where.folder, name))).c_str());
  // Readers may look at it; DELETE sharing lets it be moved, or removed, while it is open.
  HANDLE file =
      calls_->CreateFileW(Win32Path(temp).c_str(), GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN);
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
