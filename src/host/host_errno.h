// errno values that the file systems report but not every C library defines. The disk quota
// is POSIX's alone: where the C library has no EDQUOT (Windows), kErrQuota is a value that no
// call ever reports, so a comparison with it is simply never true.
#ifndef KORVANTX_HOST_HOST_ERRNO_H_
#define KORVANTX_HOST_HOST_ERRNO_H_

#include <cerrno>

namespace korvantx::host {

#ifdef EDQUOT
inline constexpr int kErrQuota = EDQUOT;
#else
inline constexpr int kErrQuota = -1;
#endif

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_HOST_ERRNO_H_
