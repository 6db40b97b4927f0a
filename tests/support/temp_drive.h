// A real host folder behind drive C: for tests that go through the platform's file system.
//
// The folder is made under the system's temporary directory and removed again. Drive C: is
// mapped onto it and the working directory is its subfolder BBS, so the current drive is C:
// and its current directory "BBS". Host::Files() points at this file system while it lives.
#ifndef KORVANTX_TESTS_SUPPORT_TEMP_DRIVE_H_
#define KORVANTX_TESTS_SUPPORT_TEMP_DRIVE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/file_system.h"

namespace korvantx::testing {

// The platform's file system for a drive table given by `env` (KORVANTX_DRIVE_<letter> and
// the like) and the absolute working directory `cwd`; null with *error when it cannot be
// made. One per platform (tests/support/<platform>/).
std::unique_ptr<host::FileSystem> MakeHostFileSystem(const std::map<std::string, std::string>& env,
                                                     const std::string& cwd, std::string* error);
// How many times the platform's file system has read a folder, where it counts them;
// nullopt where the system matches names itself.
std::optional<size_t> FolderReadsOf(const host::FileSystem& fs);
// How many opens the platform's read-ahead settled for the run; 0 where there is none.
uint64_t SettledOpensOf(const host::FileSystem& fs);
// Whether the platform's file system reads anything ahead of the run.
bool HostReadsAhead();
// How many area folders the read-ahead read for the run (0 where it reads none ahead).
uint64_t AreasReadAheadOf(const host::FileSystem& fs);

class TempDrive {
 public:
  // `extraDrives` maps further drive letters onto subfolders of the temporary folder.
  // `env` adds further variables to the file system's environment (KORVANTX_READ_AHEAD).
  explicit TempDrive(const std::map<char, std::string>& extraDrives = {},
                     const std::map<std::string, std::string>& env = {});
  ~TempDrive();
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  // The host path of `relative` below the temporary folder ("BBS/MASTER.CAT").
  std::string HostPath(const std::string& relative) const;
  void WriteFile(const std::string& relative, const std::string& bytes) const;
  // The file's bytes; "" when it cannot be read.
  std::string ReadFile(const std::string& relative) const;
  bool Exists(const std::string& relative) const;

  host::FileSystem& fs() { return *fs_; }
  // FolderReadsOf(fs()).
  std::optional<size_t> FolderReads() const { return FolderReadsOf(*fs_); }
  // A new file system on the same folder, as a new process would make it (nothing kept, the
  // read-ahead not yet started or stopped).
  void RenewFileSystem();
  // Sets a variable for the file systems made from now on.
  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }

 private:
  std::string root_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<host::FileSystem> fs_;
};

}  // namespace korvantx::testing

#endif  // KORVANTX_TESTS_SUPPORT_TEMP_DRIVE_H_
