// The Win32 calls through which the Windows host opens, reads, writes, searches and describes
// files, behind one seam.
#ifndef KORVANTX_HOST_WINDOWS_CALLS_WIN32_CALLS_H_
#define KORVANTX_HOST_WINDOWS_CALLS_WIN32_CALLS_H_

#include <windows.h>

namespace korvantx::host {

// A test wraps RealWin32Calls() to count the calls or to make one fail, and forwards the rest.
// Each does what the Win32 function of its name does, with the arguments the file system never
// varies left out (no security attributes, no template file, no overlapped writes; a search is
// FindExInfoBasic by name).
class Win32Calls {
 public:
  virtual ~Win32Calls() = default;
  virtual HANDLE CreateFileW(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                             DWORD flags);
  virtual BOOL CloseHandle(HANDLE handle);
  virtual DWORD GetFileType(HANDLE file);
  virtual BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);
  virtual BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* info,
                                            DWORD size);
  virtual DWORD GetFinalPathNameByHandleW(HANDLE file, wchar_t* path, DWORD length, DWORD flags);
  virtual DWORD GetFileAttributesW(const wchar_t* path);
  virtual HANDLE FindFirstFileExW(const wchar_t* pattern, WIN32_FIND_DATAW* data);
  virtual BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
  virtual BOOL FindClose(HANDLE find);
  virtual BOOL ReadFile(HANDLE file, void* buf, DWORD length, DWORD* got, OVERLAPPED* at);
  virtual BOOL WriteFile(HANDLE file, const void* buf, DWORD length, DWORD* wrote);
};

// The calls as the system makes them.
Win32Calls& RealWin32Calls();

// Marks the file open as `handle` (opened with DELETE access) for removal: it goes when its
// last handle is closed. False when the system refuses.
bool RemoveOnClose(void* handle);

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_WINDOWS_CALLS_WIN32_CALLS_H_
