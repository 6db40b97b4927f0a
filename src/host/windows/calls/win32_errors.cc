// Win32 error codes as the Windows host reports them (win32_errors.h).
#include "host/windows/calls/win32_errors.h"

#include <windows.h>

#include <cerrno>

namespace korvantx::host {

namespace {

// The disk quota's code (1295), which mingw's headers lack.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

}  // namespace

// The one place where a Win32 error code becomes an errno value; the channel table turns that
// into the run error, by the same rules as on POSIX:
//
//   Win32 error                                         errno    in a folder
//   FILE_NOT_FOUND, INVALID_NAME, BAD_PATHNAME,         ENOENT   no
//     FILENAME_EXCED_RANGE, CANT_ACCESS_FILE,
//     CANT_RESOLVE_FILENAME
//   PATH_NOT_FOUND, INVALID_DRIVE, BAD_NETPATH,         ENOENT   yes
//     BAD_NET_NAME
//   DIRECTORY (a folder on the way is a file)           ENOTDIR  yes
//   ACCESS_DENIED, DELETE_PENDING, PRIVILEGE_NOT_HELD   EACCES
//   SHARING_VIOLATION, LOCK_VIOLATION (another program  EAGAIN
//     holds the file)
//   WRITE_PROTECT                                       EROFS
//   DISK_FULL, HANDLE_DISK_FULL, DISK_QUOTA_EXCEEDED    ENOSPC
//   FILE_TOO_LARGE                                      EFBIG
//   TOO_MANY_OPEN_FILES                                 EMFILE
//   NOT_READY, CRC, SEEK, SECTOR_NOT_FOUND, WRITE_FAULT, EIO
//     READ_FAULT, GEN_FAILURE, IO_DEVICE, NETNAME_DELETED,
//     UNEXP_NET_ERR
//   BROKEN_PIPE, NO_DATA                                EPIPE
//   INVALID_HANDLE                                      EBADF
//   NOT_ENOUGH_MEMORY, OUTOFMEMORY                      ENOMEM
//   anything else                                       EINVAL
int ErrnoFromWin32(unsigned long code, bool* in_folder) {
  *in_folder = false;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
      return ENOENT;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      *in_folder = true;
      return ENOENT;
    case ERROR_DIRECTORY:
      *in_folder = true;
      return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_DELETE_PENDING:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EAGAIN;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kErrorDiskQuotaExceeded:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_NETNAME_DELETED:
    case ERROR_UNEXP_NET_ERR:
      return EIO;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EINVAL;
  }
}

HostStatus LastFailure() {
  bool in_folder = false;
  const int err = ErrnoFromWin32(::GetLastError(), &in_folder);
  return Failure(err, in_folder);
}

}  // namespace korvantx::host
