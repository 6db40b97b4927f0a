// Win32 paths and failures shared by the files of the Windows host.
#ifndef KORVANTX_HOST_WINDOWS_WIN32_H_
#define KORVANTX_HOST_WINDOWS_WIN32_H_

#include <string>
#include <string_view>

#include "host/file_system.h"

namespace korvantx::host {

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
