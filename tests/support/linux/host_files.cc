/*
 * Inspects and adjusts host files through /proc and POSIX calls.
 */
#include "support/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

namespace korvantx::testing {

int OpenHostHandles() {
  int count = 0;
  // The walk's own open descriptor is counted too: with 3 others open the result is 4.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

bool SetModified(const std::string& path, time_t modified) {
  const timespec times[2] = {{modified, 0}, {modified, 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool MarkHidden(const std::string&) { return true; }

}  // namespace korvantx::testing
