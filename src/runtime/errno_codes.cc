#include "runtime/errno_codes.h"

#include <cerrno>

#include "host/host_errno.h"
#include "runtime/run_error.h"

namespace korvantx {

uint16_t RunErrorFromErrno(int err, bool inFolder, FileOp op) {
  const bool opening = op == FileOp::kOpenRead || op == FileOp::kOpenWrite || op == FileOp::kCreate;
  // A character device that fails to give data is a device failure, whatever its reason.
  if (op == FileOp::kReadDevice) return kDeviceIoError;
  if (opening && (err == ENOTDIR || (err == ENOENT && inFolder))) return kPathNotFound;
  if (err == EACCES || err == EPERM || err == EISDIR) return kPathFileAccessError;
  if (err == EROFS || err == ETXTBSY || err == EAGAIN) return kPermissionDenied;
  if (err == EIO) return kDeviceIoError;
  if ((err == EMFILE || err == ENFILE) && opening) return kTooManyFiles;
  if (err == ENOSPC || err == host::kErrQuota || err == EFBIG) {
    if (op == FileOp::kCreate || op == FileOp::kOpenWrite) return kTooManyFiles;
    if (op == FileOp::kWrite || op == FileOp::kClose || op == FileOp::kCommit) return kDiskFull;
  }
  // Whatever else refuses an opening: a missing input file is "File not found", an output
  // file that cannot be had "Too many files"; any other failure is an access error.
  switch (op) {
    case FileOp::kOpenRead:
      return kFileNotFound;
    case FileOp::kOpenWrite:
    case FileOp::kCreate:
      return kTooManyFiles;
    default:
      return kPathFileAccessError;
  }
}

}  // namespace korvantx
