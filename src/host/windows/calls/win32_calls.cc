// The Win32 calls of the file system as the system makes them (win32_calls.h).
#include "host/windows/calls/win32_calls.h"

namespace korvantx::host {

// A failed open gives INVALID_HANDLE_VALUE, not null, and OpenLockFile tells the two apart. The
// null security attributes also keep child processes from inheriting the handle.
HANDLE Win32Calls::CreateFileW(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                               DWORD flags) {
  return ::CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
}

// The leading :: reaches the system's function; without it the member would call itself without
// end.
BOOL Win32Calls::CloseHandle(HANDLE handle) { return ::CloseHandle(handle); }

DWORD Win32Calls::GetFileType(HANDLE file) { return ::GetFileType(file); }

BOOL Win32Calls::GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  return ::GetFileInformationByHandle(file, info);
}

BOOL Win32Calls::GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                              void* info, DWORD size) {
  return ::GetFileInformationByHandleEx(file, kind, info, size);
}

DWORD Win32Calls::GetFinalPathNameByHandleW(HANDLE file, wchar_t* path, DWORD length, DWORD flags) {
  return ::GetFinalPathNameByHandleW(file, path, length, flags);
}

DWORD Win32Calls::GetFileAttributesW(const wchar_t* path) { return ::GetFileAttributesW(path); }

// FindExInfoBasic leaves the short 8.3 name in `data` empty. The handle returned is closed with
// FindClose, not CloseHandle.
HANDLE Win32Calls::FindFirstFileExW(const wchar_t* pattern, WIN32_FIND_DATAW* data) {
  return ::FindFirstFileExW(pattern, FindExInfoBasic, data, FindExSearchNameMatch, nullptr, 0);
}

BOOL Win32Calls::FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
  return ::FindNextFileW(find, data);
}

BOOL Win32Calls::FindClose(HANDLE find) { return ::FindClose(find); }

// A non-null `at` carries the offset to read from, so ReadHolder's zeroed one reads from the start
// of the file.
BOOL Win32Calls::ReadFile(HANDLE file, void* buf, DWORD length, DWORD* got, OVERLAPPED* at) {
  return ::ReadFile(file, buf, length, got, at);
}

// With no OVERLAPPED the bytes go at the file pointer, which is why WriteHolder rewinds it first.
BOOL Win32Calls::WriteFile(HANDLE file, const void* buf, DWORD length, DWORD* wrote) {
  return ::WriteFile(file, buf, length, wrote, nullptr);
}

Win32Calls& RealWin32Calls() {
  // Never destroyed: a file system may still close its files while the process exits.
  static Win32Calls* const calls = new Win32Calls;
  return *calls;
}

// Calls the system directly, so a wrapper of Win32Calls does not see it. ReleaseOutputLock calls
// it before closing the handle, while the lock is still held.
bool RemoveOnClose(void* handle) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

}  // namespace korvantx::host
