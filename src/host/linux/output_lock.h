// The lock that lets one run at a time write an output file (the catalogue) in a folder.
//
// The lock is flock() on ".<NAME>.korvantx-lock" in the file's folder, a file that stays there
// for good (removing it would let two runs lock two different files of the same name). The
// run that holds it writes into it who it is, so a run refused the lock can name the holder.
// A folder where the lock file cannot be made (no write permission) is locked through a
// lock file already there, else through the folder itself. A kill of the holder gives the
// lock up with the process.
#ifndef KORVANTX_HOST_LINUX_OUTPUT_LOCK_H_
#define KORVANTX_HOST_LINUX_OUTPUT_LOCK_H_

#include <string>

namespace korvantx::host {

// The name of the lock file for the output file `name` (as the DOS path spells it).
std::string OutputLockName(const std::string& name);

// Takes the lock for writing `name` in the host folder `folder` without waiting. Returns 0
// with the lock's descriptor in *fd (held until it is closed, or the process ends), or -1 in
// *fd when the folder's file system keeps no locks (ENOLCK, EOPNOTSUPP: nothing is held).
// Returns EWOULDBLOCK when another process holds it, with *holder naming that process as it
// wrote itself in ("korvantx process 1234 since 2026-12-24 20:51:03"; "" when it has not
// yet), or another errno when the folder cannot be opened at all.
int TakeOutputLock(const std::string& folder, const std::string& name, int* fd,
                   std::string* holder);

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_OUTPUT_LOCK_H_
