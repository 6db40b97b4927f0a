// What tests need of the host's files beyond the standard library, one implementation per
// platform (tests/support/<platform>/).
#ifndef KORVANTX_TESTS_SUPPORT_HOST_FILES_H_
#define KORVANTX_TESTS_SUPPORT_HOST_FILES_H_

#include <ctime>
#include <string>

namespace korvantx::testing {

// The number of open descriptors, or -1 where the host cannot count them reliably.
int OpenHostHandles();

// Sets the modification time of the file at host path `path`, to the second.
bool SetModified(const std::string& path, time_t modified);

// Makes the file at `path`, whose name begins with ".", hidden the host's way (on POSIX the
// name does it already).
bool MarkHidden(const std::string& path);

}  // namespace korvantx::testing

#endif  // KORVANTX_TESTS_SUPPORT_HOST_FILES_H_
