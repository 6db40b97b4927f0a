// TempDrive's file system on a POSIX host.
#include "host/linux/files/linux_file_system.h"
#include "support/linux/linux_file_system_peer.h"
#include "support/temp_drive.h"

namespace korvantx::testing {

// The lookup captures its own copy of the map, so it stays valid however long the file system
// keeps it. A name absent from the map gives nullopt, without asking the process's real
// environment.
std::unique_ptr<host::FileSystem> MakeHostFileSystem(const std::map<std::string, std::string>& env,
                                                     const std::string& cwd, std::string* error) {
  return host::LinuxFileSystem::Make(
      [env](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
      },
      cwd, error);
}

std::optional<size_t> FolderReadsOf(const host::FileSystem& fs) {
  // A file system of another class makes the cast null; nullopt then keeps "not counted" apart
  // from a true count of 0.
  const auto* linux_fs = dynamic_cast<const host::LinuxFileSystem*>(&fs);
  if (linux_fs == nullptr) return std::nullopt;
  return host::LinuxFileSystemPeer::DirectoryReads(*linux_fs);
}

uint64_t SettledOpensOf(const host::FileSystem& fs) {
  const auto* linux_fs = dynamic_cast<const host::LinuxFileSystem*>(&fs);
  // Here 0 covers both another class of file system and a read-ahead that settled nothing.
  return linux_fs != nullptr ? host::LinuxFileSystemPeer::SettledOpens(*linux_fs) : 0;
}

bool HostReadsAhead() { return true; }

uint64_t AreasReadAheadOf(const host::FileSystem& fs) {
  const auto* linux_fs = dynamic_cast<const host::LinuxFileSystem*>(&fs);
  return linux_fs != nullptr ? host::LinuxFileSystemPeer::AreasReadAhead(*linux_fs) : 0;
}

}  // namespace korvantx::testing
