// Win32 paths and failures shared by the files of the Windows host.
#ifndef KORVANTX_HOST_WINDOWS_WIN32_H_
#define KORVANTX_HOST_WINDOWS_WIN32_H_

#include <windows.h>

#include <string>
#include <string_view>

#include "host/file_system.h"

namespace korvantx::host {

// The Win32 calls through which the file system opens, reads, writes, searches and describes
// files, behind one seam: a test wraps RealWin32Calls() to count them or to make one fail, and
// forwards the rest. Each does what the Win32 function of its name does, with the arguments the
// file system never varies left out (no security attributes, no template file, no overlapped
// writes; a search is FindExInfoBasic by name).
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

// The entry a search for exactly the path opened would find, for the regular file open as
// `file` under a path whose last part is `dos_name`: attributes, size and date from the handle
// (its basic and standard information, which need no question to the volume), the name as the
// folder spells it. False when the handle cannot tell it; the caller then leaves
// the lookup to a search.
bool EntryOfOpenedFile(Win32Calls& calls, HANDLE file, std::string_view dos_name, FoundEntry* out);

// `folder` and `name` joined by one "\".
std::wstring JoinHost(const std::wstring& folder, std::wstring_view name);

// Win32 refuses paths of MAX_PATH characters or more unless they carry the "\\?\" prefix,
// which also turns off the system's own rewriting of names, device names among them. Our
// paths are already absolute and free of "." and "..", so the prefix is safe on a long one
// and on one that ends in a device name other than NUL and CON; other paths go without it,
// so that the system's DOS rules (a final "." dropped, say) hold for them.
std::wstring Win32Path(const std::wstring& path);

inline HostStatus Failure(int err, bool in_folder = false) { return HostStatus{err, in_folder}; }

// The failure GetLastError() reports, by ErrnoFromWin32.
HostStatus LastFailure();

// Marks the file open as `handle` (opened with DELETE access) for removal: it goes when its
// last handle is closed. False when the system refuses.
bool RemoveOnClose(void* handle);

// The lock file of the output being written, open as `handle`: the crash report marks it for
// removal (RemoveOnClose) while the process still holds its lock. Null forgets it.
void SetLockToRemoveAtCrash(void* handle);

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_WINDOWS_WIN32_H_
