/*
 * Turns a drive's folder setting into an absolute host path, tells whether a folder holds the
 * working directory, and cuts the folder off its front. The test and the cut compare plain text,
 * so both paths must be in the same cleaned form first.
 */
#include "host/linux/names/posix_drives.h"

#include <cstdlib>
#include <vector>

namespace korvantx::host {

namespace {

// The folder with symbolic links resolved, for comparing with the working directory; the
// path as it is when it cannot be resolved (a folder that does not exist yet).
std::string Canonical(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace

std::string CleanAbsolute(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    // A ".." at the root has nothing to drop and is ignored; /a/./b/../c/ ends as /a/c.
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  if (parts.empty()) return "/";
  std::string out;
  for (std::string_view part : parts) {
    out.push_back('/');
    out.append(part);
  }
  return out;
}

std::string PosixDrives::Absolute(const std::string& value, const std::string& work) {
  return CleanAbsolute(value[0] == '/' ? value : work + "/" + value);
}

std::string PosixDrives::Comparable(const std::string& folder) { return Canonical(folder); }

bool PosixDrives::Holds(const std::string& folder, const std::string& path) {
  if (folder == "/") return true;
  // The prefix must end at a slash or at the path's end, so /srv/data does not hold /srv/database.
  return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string PosixDrives::DosRest(const std::string& folder, const std::string& work) {
  // Relies on Holds being true: /srv with /srv/a/b leaves /a/b, and the root cuts nothing, which
  // keeps the leading slash.
  return folder == "/" ? work : work.substr(folder.size());
}

}  // namespace korvantx::host
