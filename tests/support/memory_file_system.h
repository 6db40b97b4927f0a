// An in-memory host::FileSystem for unit tests: drives, folders and files keyed by their DOS
// full path, handles with a file position, a bounded disk, and failures injected on demand.
// It logs the size of every read and write it is asked for, so a test can see block sizes.
#ifndef KORVANTX_TESTS_SUPPORT_MEMORY_FILE_SYSTEM_H_
#define KORVANTX_TESTS_SUPPORT_MEMORY_FILE_SYSTEM_H_

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/file_system.h"

namespace korvantx::testing {

class MemoryFileSystem : public host::FileSystem {
 public:
  enum class Call { kOpenRead, kOpenWrite, kCreate, kRead, kWrite, kTruncate, kClose };
  enum class Kind { kRegular, kCharDevice, kFifo };

  // Maps `drive`; its current directory is `current` in DOS form ("BBS\FILES", "" the root).
  void AddDrive(char drive, std::string current = "");
  void SetCurrentDrive(char drive) { currentDrive_ = drive; }
  // Makes a folder (and the folders above it) at a DOS full path such as "C:\BBS".
  void AddFolder(const std::string& path);
  // Puts a file with these contents; the folders above it are made too.
  void PutFile(const std::string& path, std::string contents, Kind kind = Kind::kRegular,
               bool readOnly = false);
  bool Exists(const std::string& path) const { return files_.count(path) != 0; }
  std::string Contents(const std::string& path) const;

  // The next `call` fails with `err` (and `inFolder`), once.
  void FailNext(Call call, int err, bool inFolder = false);
  // Bytes all files together may hold; a write past it is short, then fails with ENOSPC.
  void SetDiskSpace(size_t bytes) { diskSpace_ = bytes; }

  size_t openHandles() const { return handles_.size(); }
  const std::vector<size_t>& readSizes() const { return readSizes_; }
  const std::vector<size_t>& writeSizes() const { return writeSizes_; }

  bool DriveExists(char drive) const override;
  char CurrentDrive() const override { return currentDrive_; }
  bool CurrentDirectory(char drive, std::string* dir) const override;
  host::HostStatus OpenRead(const std::string& dos_path, host::OpenedFile* out) override;
  host::HostStatus OpenWrite(const std::string& dos_path, host::OpenedFile* out) override;
  host::HostStatus Create(const std::string& dos_path, host::OpenedFile* out) override;
  host::HostStatus Read(int handle, void* buf, size_t n, size_t* got) override;
  host::HostStatus Write(int handle, const void* buf, size_t n, size_t* wrote) override;
  host::HostStatus TruncateHere(int handle) override;
  host::HostStatus CutBack(int handle, int64_t size) override;
  host::HostStatus Close(int handle) override;
  host::FindStatus FindFirst(std::string_view dos_pattern, uint16_t mask,
                             host::FoundEntry* out) override;
  host::FindStatus FindNext(host::FoundEntry* out) override;

 private:
  struct File {
    std::string contents;
    Kind kind = Kind::kRegular;
    bool readOnly = false;
  };
  struct Handle {
    std::string path;
    size_t position = 0;
  };
  struct Fault {
    int err;
    bool inFolder;
  };

  bool TakeFault(Call call, host::HostStatus* status);
  bool FolderExists(const std::string& path) const;
  static std::string Parent(const std::string& path);
  size_t DiskUsed() const;
  host::HostStatus Opened(const std::string& path, host::OpenedFile* out);

  std::map<char, std::string> drives_;
  char currentDrive_ = 'C';
  std::set<std::string> folders_;
  std::map<std::string, File> files_;
  std::map<int, Handle> handles_;
  int nextHandle_ = 100;
  std::map<Call, Fault> faults_;
  size_t diskSpace_ = static_cast<size_t>(-1);
  std::vector<size_t> readSizes_;
  std::vector<size_t> writeSizes_;
};

}  // namespace korvantx::testing

#endif  // KORVANTX_TESTS_SUPPORT_MEMORY_FILE_SYSTEM_H_
