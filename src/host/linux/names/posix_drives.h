// The drive table's POSIX part (drive_table.h): folders are absolute paths without "." or
// "..", compared with the working directory with symbolic links resolved on both sides.
#ifndef KORVANTX_HOST_LINUX_NAMES_POSIX_DRIVES_H_
#define KORVANTX_HOST_LINUX_NAMES_POSIX_DRIVES_H_

#include <string>
#include <string_view>

namespace korvantx::host {

struct PosixDrives {
  using String = std::string;
  static std::string Variable(char letter) { return std::string("KORVANTX_DRIVE_") + letter; }
  static std::string Absolute(const std::string& value, const std::string& work);
  static std::string Comparable(const std::string& folder);
  static bool Holds(const std::string& folder, const std::string& work);
  static std::string DosRest(const std::string& folder, const std::string& work);
  static bool Separates(char c) { return c == '/'; }
  static std::string Shown(const std::string& folder) { return folder; }
};

// An absolute host path without ".", "..", doubled or trailing "/". ".." is taken
// lexically, as a DOS path takes it.
std::string CleanAbsolute(std::string_view path);

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_NAMES_POSIX_DRIVES_H_
