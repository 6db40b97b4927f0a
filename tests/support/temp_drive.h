// A real host folder behind drive C: for tests that go through LinuxFileSystem.
//
// The folder is made under the system's temporary directory and removed again. Drive C: is
// mapped onto it and the working directory is its subfolder BBS, so the current drive is C:
// and its current directory "BBS". Host::Files() points at this file system while it lives.
#ifndef KORVANTX_TESTS_SUPPORT_TEMP_DRIVE_H_
#define KORVANTX_TESTS_SUPPORT_TEMP_DRIVE_H_

#include <map>
#include <memory>
#include <string>

#include "host/linux/linux_file_system.h"

namespace korvantx::testing {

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

  host::LinuxFileSystem& fs() { return *fs_; }
  // A new file system on the same folder, as a new process would make it (nothing kept, the
  // read-ahead not yet started or stopped).
  void RenewFileSystem();
  // Sets a variable for the file systems made from now on.
  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }

 private:
  std::string root_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<host::LinuxFileSystem> fs_;
};

}  // namespace korvantx::testing

#endif  // KORVANTX_TESTS_SUPPORT_TEMP_DRIVE_H_
