// Host paths on a POSIX host: how the parts of a DOS path are joined into one, and which DOS
// names stand for devices.
#ifndef KORVANTX_HOST_LINUX_NAMES_RESOLUTION_H_
#define KORVANTX_HOST_LINUX_NAMES_RESOLUTION_H_

#include <string>
#include <string_view>

namespace korvantx::host {

// `folder` and `name` joined by one "/".
std::string JoinHost(const std::string& folder, std::string_view name);

// The host device that a DOS last part stands for: NUL and CON, with or without an extension,
// are /dev/null and the controlling terminal (/dev/tty); null for every other name.
const char* DeviceFor(std::string_view dos_name);

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_NAMES_RESOLUTION_H_
