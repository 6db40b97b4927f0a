// The lock that lets one run at a time write an output file (the catalogue) in a folder.
//
// The lock is flock() on ".<NAME>.korvantx-lock" in the file's folder. The file is there only
// while a run holds it: the holder removes it at its end while it still holds the lock, and a
// run that takes the lock checks that the name still names the file it locked (a run that
// opened the file before the holder removed it would otherwise hold a lock no later run
// sees), else it opens the name anew. A run killed outright leaves the file; the next run
// takes it over and removes it at its own end. The run that holds it writes into it who it
// is, so a run refused the lock can name the holder. A folder where the lock file cannot be
// made (no write permission) is locked through a lock file already there (removed at the end
// where the folder lets it go), else through the folder itself. A kill of the holder gives the
// lock up with the process.
#ifndef KORVANTX_HOST_LINUX_FILES_OUTPUT_LOCK_H_
#define KORVANTX_HOST_LINUX_FILES_OUTPUT_LOCK_H_

#include <string>

#include "host/linux/calls/unique_fd.h"

namespace korvantx::host {

// The name of the lock file for the output file `name` (as the DOS path spells it).
std::string OutputLockName(const std::string& name);

// A lock taken: its descriptor (none when the folder's file system keeps no locks, so nothing is
// held), and the lock file's host path when this run may remove it at its end ("" for a lock
// held through the folder). The lock is held as long as the descriptor is: a lock let go of
// without ReleaseOutputLock is given up, its lock file left behind.
struct OutputLock {
  UniqueFd fd;
  std::string path;
};

// Takes the lock for writing `name` in the host folder `folder` without waiting. Returns 0
// with the lock in *lock (held until ReleaseOutputLock, or until the process ends). Returns
// EWOULDBLOCK when another process holds it, with *holder naming that process as it wrote
// itself in ("korvantx process 1234 since 2026-12-24 20:51:03"; "" when it has not yet), or
// another errno when the folder cannot be opened at all.
int TakeOutputLock(const std::string& folder, const std::string& name, OutputLock* lock,
                   std::string* holder);

// Gives the lock up: removes its lock file while still holding it (when the name still names
// the file locked), then closes it. *lock is empty afterwards.
void ReleaseOutputLock(OutputLock* lock);

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_FILES_OUTPUT_LOCK_H_
