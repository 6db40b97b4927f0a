// The output lock on Windows (output_lock.h).
#include "host/windows/files/output_lock.h"

#include <windows.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "host/ascii.h"
#include "host/windows/calls/win32_errors.h"
#include "host/windows/names/code_page.h"
#include "host/windows/names/resolution.h"

namespace korvantx::host {

namespace {

// The lock's byte lies past any text the lock file holds, so locking it never keeps a reader
// from that text.
constexpr DWORD kLockOffsetHigh = 1;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

// Writes who holds the lock into the lock file, in place of what was there.
void WriteHolder(Win32Calls& calls, HANDLE file) {
  const std::string text = HolderText() + "\r\n";
  DWORD wrote = 0;
  LARGE_INTEGER start{};
  if (::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && ::SetEndOfFile(file)) {
    calls.WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &wrote);
  }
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
  HANDLE named = calls.CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT);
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

// One opening of the lock file `path`: for writing (*writable), made where it is not there, or
// in a folder that takes no new file for reading a lock file already there. Null when there
// is nothing to lock with; INVALID_HANDLE_VALUE when a holder has just removed it, since such a
// file refuses every opening until its last handle is closed, a moment later, and is still
// listed in its folder meanwhile.
HANDLE OpenLockFile(Win32Calls& calls, const std::wstring& path, bool* writable) {
  *writable = true;
  // DELETE: the holder removes the file at its end, while it still holds the lock.
  HANDLE file = calls.CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN);
  if (file != INVALID_HANDLE_VALUE) return file;
  if (::GetLastError() == ERROR_ACCESS_DENIED && Listed(calls, path)) return INVALID_HANDLE_VALUE;
  *writable = false;
  file = calls.CreateFileW(path.c_str(), GENERIC_READ, kShareAll, OPEN_EXISTING, 0);
  return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

enum class ByteLock { kTaken, kHeldByAnother, kNotTaken };

// Locks the lock byte of `file` without waiting; when another process holds it, *holder is
// who that process wrote itself in as.
ByteLock LockByte(Win32Calls& calls, HANDLE file, std::string* holder) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return ByteLock::kTaken;
  }
  const DWORD code = ::GetLastError();
  if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) return ByteLock::kNotTaken;
  *holder = ReadHolder(calls, file);
  return ByteLock::kHeldByAnother;
}

}  // namespace

std::wstring OutputLockPath(const std::wstring& folder, const std::string& dos_name) {
  return JoinHost(folder, L"." + WideFromDos(UpperAscii(dos_name)) + L".korvantx-lock");
}

HostStatus TakeOutputLock(Win32Calls& calls, const std::wstring& lock_path, OutputLock* lock,
                          std::string* holder) {
  const std::wstring path = Win32Path(lock_path);
  // Each pass that finds the name no longer naming the file it locked, or the file on its way
  // out, follows a run that took the lock and gave it up meanwhile; past this many the lock
  // counts as held by another.
  constexpr int kPasses = 100;
  for (int pass = 0; pass < kPasses; ++pass) {
    bool writable = true;
    HANDLE file = OpenLockFile(calls, path, &writable);
    if (file == nullptr) return {};  // nothing to lock with: run unlocked
    if (file == INVALID_HANDLE_VALUE) {
      ::Sleep(1);
      continue;
    }
    const ByteLock taken = LockByte(calls, file, holder);
    if (taken != ByteLock::kTaken) {
      calls.CloseHandle(file);
      // EAGAIN: the errno a lock violation maps from.
      return taken == ByteLock::kHeldByAnother ? Failure(EAGAIN) : HostStatus{};
    }
    if (!NamesFile(calls, path, file)) {
      // The holder removed the file between this run's opening and its lock: the lock held is
      // on a file no other run will open. The name is opened anew.
      calls.CloseHandle(file);
      continue;
    }
    if (writable) WriteHolder(calls, file);
    *lock = OutputLock{file, writable};
    return {};
  }
  return Failure(EAGAIN);
}

void ReleaseOutputLock(Win32Calls& calls, const std::wstring& lock_path, const OutputLock& lock) {
  // Removed while still held, so no run can lock this file and then find it gone; the file
  // goes when this handle closes.
  if (lock.removable && NamesFile(calls, Win32Path(lock_path), lock.handle)) {
    RemoveOnClose(lock.handle);
  }
  calls.CloseHandle(lock.handle);
}

}  // namespace korvantx::host
