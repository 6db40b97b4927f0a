// Files settled ahead by the read-ahead and handed to the run's opens, seen through the POSIX
// file system.
#include "host/linux/files/read_ahead_handover.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/linux/files/linux_file_system.h"
#include "support/linux/linux_file_system_peer.h"
#include "support/linux/temp_tree.h"

namespace korvantx::host {
namespace {

// A tree with one area of `files` listed files File<n>.Zip (n bytes each) and its listing,
// opened and handed to the read-ahead as the run does it; waits until the threads are ahead.
struct SettledArea {
  explicit SettledArea(size_t files) {
    std::string listing;
    for (size_t i = 0; i < files; ++i) {
      std::string name = "File";
      name.append(std::to_string(i)).append(".Zip");
      tree.File("Area/" + name, std::string(i % 97, 'x'));
      std::string line = name;
      line.append("  listed  ' Up\r\n");
      listing.append(line);
    }
    tree.File("Area/Files.Lst", listing);
    fs = MakeFs({{"KORVANTX_DRIVE_C", tree.root()}, {"KORVANTX_READ_AHEAD", "4"}}, tree.root());
    EXPECT_TRUE(fs->OpenRead("C:\\AREA\\FILES.LST", &listing_file).ok());
    EXPECT_TRUE(listing_file.statusKnown);
    fs->ReadAhead(listing_file.handle, &listing_file.status, "C:\\AREA");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~SettledArea() {
    fs->Close(listing_file.handle);
    fs->StopReadAhead();
  }
  static std::string Entry(size_t i) {
    std::string path = "C:\\AREA\\FILE";
    return path.append(std::to_string(i)).append(".ZIP");
  }

  TempTree tree;
  std::unique_ptr<LinuxFileSystem> fs;
  OpenedFile listing_file;
};

// A settled file behaves as the file opened: its status is the file's, it reads the file's
// bytes, refuses writing as a file opened for reading does, and closes once.
TEST(ReadAheadHandoverTest, ASettledFileBehavesAsTheOpenedFile) {
  SettledArea area(600);
  for (size_t i = 0; i < 600; ++i) {
    SCOPED_TRACE(i);
    OpenedFile file;
    area.fs->EntryLine(static_cast<int64_t>(i) + 1);
    ASSERT_TRUE(area.fs->OpenRead(SettledArea::Entry(i), &file).ok());
    ASSERT_TRUE(file.statusKnown);
    EXPECT_EQ(file.status.name, "File" + std::to_string(i) + ".Zip");
    EXPECT_EQ(file.status.size, static_cast<int64_t>(i % 97));
    EXPECT_EQ(file.status.attributes, 0x20);
    EXPECT_FALSE(file.charDevice);
    EXPECT_TRUE(area.fs->InputReady(file.handle));
    if (i % 50 == 7) {
      std::string bytes;
      char buffer[64];
      size_t got = 0;
      while (area.fs->Read(file.handle, buffer, sizeof buffer, &got).ok() && got > 0) {
        bytes.append(buffer, got);
      }
      EXPECT_EQ(bytes, std::string(i % 97, 'x'));
      size_t wrote = 0;
      EXPECT_EQ(area.fs->Write(file.handle, "y", 1, &wrote).err, EBADF);
    }
    EXPECT_TRUE(area.fs->Close(file.handle).ok());
    EXPECT_FALSE(area.fs->Close(file.handle).ok());  // closed once only
  }
  EXPECT_GT(LinuxFileSystemPeer::SettledOpens(*area.fs), 300u);
}

// A process out of descriptors: the read-ahead gives its own back and ends, and the file that
// exists is opened, never turned into "Can't open".
TEST(ReadAheadHandoverTest, OutOfDescriptorsTheReadAheadGivesWay) {
  // The sanitizers' own checks need descriptors too (a pipe to probe memory): with none left
  // they report faults that are not there. g++ says so with a macro, clang with a feature.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "no descriptors left for the sanitizers' runtime";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
  GTEST_SKIP() << "no descriptors left for the sanitizers' runtime";
#endif
#endif
  SettledArea area(600);
  area.tree.File("Other/Plain.Zip", "plain");
  std::vector<int> spent;
  for (int fd; (fd = ::dup(0)) >= 0;) spent.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  OpenedFile file;
  const HostStatus status = area.fs->OpenRead("C:\\OTHER\\PLAIN.ZIP", &file);
  for (int fd : spent) ::close(fd);
  ASSERT_TRUE(status.ok()) << std::strerror(status.err);
  EXPECT_TRUE(area.fs->Close(file.handle).ok());
  // Ended for the rest of the run: every later entry is opened by the run itself.
  const uint64_t settled = LinuxFileSystemPeer::SettledOpens(*area.fs);
  EXPECT_EQ(ReadAll(*area.fs, SettledArea::Entry(150)), std::string(150 % 97, 'x'));
  EXPECT_EQ(LinuxFileSystemPeer::SettledOpens(*area.fs), settled);
}

}  // namespace
}  // namespace korvantx::host
