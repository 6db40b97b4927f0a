// The lock that lets one run at a time write an output file (the catalogue) in a folder.
//
// The lock is LockFileEx on ".<NAME>.korvantx-lock" in the file's folder, on a byte far past
// its text, so a run refused the lock can still read who holds it. The file is there only while
// a run holds it: the holder removes it at its end while it still holds it, a run that locks it
// checks that the name still names the file it locked (else it opens the name anew), and a
// killed run's file is taken over by the next run. The run that holds it writes into it who it
// is. A folder that takes no new file is locked through a lock file already there, if any.
#ifndef KORVANTX_HOST_WINDOWS_FILES_OUTPUT_LOCK_H_
#define KORVANTX_HOST_WINDOWS_FILES_OUTPUT_LOCK_H_

#include <string>

#include "host/file_system.h"
#include "host/windows/calls/win32_calls.h"

namespace korvantx::host {

// The host path of the lock file for the output file `dos_name` (as the DOS path spells it) in
// host folder `folder`.
std::wstring OutputLockPath(const std::wstring& folder, const std::string& dos_name);

// A lock taken: the lock file's handle (null when nothing is held), and whether this run may
// remove the file at its end (it could open it for writing).
struct OutputLock {
  void* handle = nullptr;
  bool removable = false;
};

// Takes the lock of the lock file `lock_path` without waiting. Returns ok with the lock in
// *lock, or ok with nothing held when there is nothing to lock with (the run goes unlocked).
// Returns EAGAIN when another process holds it, with *holder naming that process as it wrote
// itself in ("korvantx process 1234 since 2026-12-24 20:51:03"; "" when it cannot be read).
HostStatus TakeOutputLock(Win32Calls& calls, const std::wstring& lock_path, OutputLock* lock,
                          std::string* holder);

// Gives the lock up: removes its lock file while still holding it (when this run may and the
// name still names the file locked), then closes it.
void ReleaseOutputLock(Win32Calls& calls, const std::wstring& lock_path, const OutputLock& lock);

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_WINDOWS_FILES_OUTPUT_LOCK_H_
