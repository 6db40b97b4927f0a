// What the read-ahead's unit tests build their cases from: a folder read as the folder index
// reads it, with the descriptors the file system would hand the pool, a plan of the areas under
// C:\AREAS, and waits and counts that tell what the threads have done.
#ifndef KORVANTX_TESTS_SUPPORT_LINUX_READ_AHEAD_CASES_H_
#define KORVANTX_TESTS_SUPPORT_LINUX_READ_AHEAD_CASES_H_

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "host/dos_path.h"
#include "host/linux/calls/descriptor_budget.h"
#include "host/linux/calls/unique_fd.h"
#include "host/linux/names/folder_names.h"
#include "host/linux/read_ahead/read_ahead.h"
#include "support/linux/read_ahead_pool_peer.h"
#include "support/temp_drive.h"

namespace korvantx::testing {

// prefix, the number, suffix (appended piece by piece: g++ 12 warns wrongly of the sums).
inline std::string Numbered(const char* prefix, size_t number, const char* suffix) {
  std::string text(prefix);
  text.append(std::to_string(number));
  text.append(suffix);
  return text;
}

// A folder with its names as the folder index reads them, and a pool settling its listing.
struct Area {
  explicit Area(TempDrive& drive, const std::string& folder) : path(drive.HostPath(folder)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    host::FolderReadBlock block;
    EXPECT_EQ(names->ReadFrom(fd, block), 0);
    ::close(fd);
  }
  // Each opened with a unit of `budget` taken for it, as the file system hands them over.
  host::UniqueFd Listing(const std::string& name, host::DescriptorBudget& budget) const {
    EXPECT_TRUE(budget.Take());
    return host::UniqueFd(::open((path + "/" + name).c_str(), O_RDONLY | O_CLOEXEC));
  }
  host::UniqueFd Folder(host::DescriptorBudget& budget) const {
    EXPECT_TRUE(budget.Take());
    return host::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  std::string path;
  std::shared_ptr<host::FolderNames> names = std::make_shared<host::FolderNames>();
};

// Waits (bounded) until the pool has settled `count` files.
inline bool WaitForSettled(const host::ReadAheadPool& pool, uint64_t count) {
  for (int i = 0; i < 2000 && host::ReadAheadPoolPeer::Settled(pool) < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return host::ReadAheadPoolPeer::Settled(pool) >= count;
}

// How many descriptors the process has open.
inline size_t OpenDescriptors() {
  size_t count = 0;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(fds)) count += entry->d_name[0] != '.';
    ::closedir(fds);
  }
  return count - 1;  // the one opendir holds
}

// C: alone, on the folder given, for the parse of pointer lines.
class OneDrive final : public host::DriveView {
 public:
  bool DriveExists(char drive) const override { return drive == 'C'; }
  char CurrentDrive() const override { return 'C'; }
  bool CurrentDirectory(char drive, std::string* dir) const override {
    dir->clear();
    return drive == 'C';
  }
};

// A plan of the areas under C:\AREAS from the pointer file FILES.FAR, the run on the line that
// ends at `from`.
inline host::ReadAheadPool::AreaPlan PlanOf(TempDrive& drive, const Area& parent, int64_t from,
                                            host::DescriptorBudget& budget) {
  host::ReadAheadPool::AreaPlan plan;
  EXPECT_TRUE(budget.Take(2));
  plan.pointer = host::UniqueFd(::open(drive.HostPath("FILES.FAR").c_str(), O_RDONLY | O_CLOEXEC));
  plan.from = from;
  plan.drives = std::make_shared<OneDrive>();
  plan.drive = 'C';
  plan.parentParts = {"AREAS"};
  plan.parentFolder = parent.path;
  plan.parent = host::UniqueFd(::open(parent.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  plan.parentNames = parent.names;
  return plan;
}

}  // namespace korvantx::testing

#endif  // KORVANTX_TESTS_SUPPORT_LINUX_READ_AHEAD_CASES_H_
