// Host paths on a POSIX host: parts joined, and the devices DOS names stand for.
#include "host/linux/names/resolution.h"

#include "host/dos_path.h"

namespace korvantx::host {

std::string JoinHost(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

const char* DeviceFor(std::string_view dos_name) {
  switch (DosDeviceOf(dos_name)) {
    case DosDevice::kNul:
      return "/dev/null";
    case DosDevice::kCon:
      return "/dev/tty";
    default:
      return nullptr;
  }
}

}  // namespace korvantx::host
