// How a failure of the host becomes a run error code: the one place where that is decided.
#ifndef KORVANTX_RUNTIME_ERRNO_CODES_H_
#define KORVANTX_RUNTIME_ERRNO_CODES_H_

#include <cstdint>

namespace korvantx {

// The host operation a failure came from; the same errno means different things in each.
enum class FileOp {
  kOpenRead,
  kOpenWrite,   // opening an existing file for output
  kCreate,      // creating a missing output file
  kRead,        // reading a disk file
  kReadDevice,  // reading a character device
  kWrite,       // writing an output buffer
  kTruncate,    // cutting the old contents off
  kClose,
  kCommit,  // putting a replacement in its file's place (flushing it to disk, renaming)
};

// The one place where a host errno becomes a run error code. `inFolder` says the failure lies
// in a folder on the way rather than in the file itself. Never returns 0.
uint16_t RunErrorFromErrno(int err, bool inFolder, FileOp op);

}  // namespace korvantx

#endif  // KORVANTX_RUNTIME_ERRNO_CODES_H_
