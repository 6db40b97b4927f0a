// What the tests of the POSIX host look at inside a LinuxFileSystem: how often it read folders,
// its folder index, its drive table, and what the read-ahead settled for the run.
#ifndef KORVANTX_TESTS_SUPPORT_LINUX_LINUX_FILE_SYSTEM_PEER_H_
#define KORVANTX_TESTS_SUPPORT_LINUX_LINUX_FILE_SYSTEM_PEER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/linux/files/linux_file_system.h"

namespace korvantx::host {

class LinuxFileSystemPeer {
 public:
  // How many times a folder was read from the host (by the run, or ahead of it).
  static size_t DirectoryReads(const LinuxFileSystem& fs) {
    return fs.names_.index().directory_reads();
  }
  static const DirectoryIndex& Index(const LinuxFileSystem& fs) { return fs.names_.index(); }
  // The host folder a drive is mapped onto ("" when it is not mapped).
  static const std::string& DriveFolder(const LinuxFileSystem& fs, char drive) {
    return fs.names_.DriveFolder(drive);
  }
  // How many opens the read-ahead settled for the run, and how many area folders it read for
  // the run.
  static uint64_t SettledOpens(const LinuxFileSystem& fs) {
    const ReadAheadPool* pool = fs.read_ahead_.read_ahead_.get();
    return pool != nullptr ? pool->taken() : 0;
  }
  static uint64_t AreasReadAhead(const LinuxFileSystem& fs) {
    const ReadAheadPool* pool = fs.read_ahead_.read_ahead_.get();
    return pool != nullptr ? pool->areas_taken() : 0;
  }
};

}  // namespace korvantx::host

#endif  // KORVANTX_TESTS_SUPPORT_LINUX_LINUX_FILE_SYSTEM_PEER_H_
