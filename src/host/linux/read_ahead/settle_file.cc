#include "host/linux/read_ahead/settle_file.h"

#include <fcntl.h>

#include "host/linux/calls/host_calls.h"
#include "host/linux/calls/unique_fd.h"

namespace korvantx::host {

bool SettleFile(int folder_fd, const char* host, struct stat* info) {
  constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  struct stat named;
  if (Calls().StatusAt(folder_fd, host, &named) != 0 || !S_ISREG(named.st_mode)) return false;
  // A regular file's open does not wait; the threads block every signal but the faults, so
  // nothing interrupts it.
  const UniqueFd fd(Calls().OpenAt(folder_fd, host, kOpenFlags));
  if (!fd.valid()) return false;
  return Calls().Status(fd.get(), info) == 0 && S_ISREG(info->st_mode) &&
         info->st_ino == named.st_ino && info->st_dev == named.st_dev;
}

}  // namespace korvantx::host
