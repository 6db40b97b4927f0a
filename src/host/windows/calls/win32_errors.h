// Win32 failures as the Windows host reports them: the errno value of a Win32 error code, in
// the one table of win32_errors.cc, and the HostStatus of a failure.
#ifndef KORVANTX_HOST_WINDOWS_CALLS_WIN32_ERRORS_H_
#define KORVANTX_HOST_WINDOWS_CALLS_WIN32_ERRORS_H_

#include "host/file_system.h"

namespace korvantx::host {

// The errno value that stands for a Win32 error code; *in_folder is set when the code says a
// folder on the way is missing.
int ErrnoFromWin32(unsigned long code, bool* in_folder);

inline HostStatus Failure(int err, bool in_folder = false) { return HostStatus{err, in_folder}; }

// The failure GetLastError() reports, by ErrnoFromWin32.
HostStatus LastFailure();

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_WINDOWS_CALLS_WIN32_ERRORS_H_
