// How a thread beside the run settles one listed file: what the run's own open, status and
// close of it would find, found ahead of the run on a descriptor of the thread's own.
#ifndef KORVANTX_HOST_LINUX_READ_AHEAD_SETTLE_FILE_H_
#define KORVANTX_HOST_LINUX_READ_AHEAD_SETTLE_FILE_H_

#include <sys/stat.h>

namespace korvantx::host {

// Settles one file of the folder open as `folder_fd`, as the run's open would find it: the
// status of its name and, for a regular file only, an open, the status of the open file (which
// must be the same file) and a close. True with the status in *info; false when the run is to
// open it itself (no regular file, or the open failed). The caller holds a unit of the
// descriptor budget for the open.
bool SettleFile(int folder_fd, const char* host, struct stat* info);

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_READ_AHEAD_SETTLE_FILE_H_
