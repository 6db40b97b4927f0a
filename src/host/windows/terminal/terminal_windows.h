// What the Windows console's crash report shares with the files of the Windows host.
#ifndef KORVANTX_HOST_WINDOWS_TERMINAL_TERMINAL_WINDOWS_H_
#define KORVANTX_HOST_WINDOWS_TERMINAL_TERMINAL_WINDOWS_H_

namespace korvantx::host {

// The lock file of the output being written, open as `handle`: the crash report marks it for
// removal (RemoveOnClose) while the process still holds its lock. Null forgets it.
void SetLockToRemoveAtCrash(void* handle);

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_WINDOWS_TERMINAL_TERMINAL_WINDOWS_H_
