// The folder index seen through the POSIX file system: each folder read once, read again only
// when it changed, and the kept names bounded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/linux/files/linux_file_system.h"
#include "support/linux/linux_file_system_peer.h"
#include "support/linux/temp_tree.h"

namespace korvantx::host {
namespace {

TEST(DirectoryIndexTest, OneDirectoryReadPerFolder) {
  TempTree tree;
  constexpr int kFiles = 500;
  for (int i = 0; i < kFiles; ++i) tree.File("area/file" + std::to_string(i) + ".zip");
  auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root());
  ASSERT_NE(fs, nullptr);
  for (int i = 0; i < kFiles; ++i) {
    OpenedFile f;
    ASSERT_TRUE(fs->OpenRead("D:\\AREA\\FILE" + std::to_string(i) + ".ZIP", &f).ok()) << i;
    fs->Close(f.handle);
    FoundEntry found;
    ASSERT_EQ(fs->FindFirst("D:\\AREA\\FILE" + std::to_string(i) + ".ZIP", 0, &found),
              FindStatus::kFound);
  }
  EXPECT_EQ(LinuxFileSystemPeer::DirectoryReads(*fs), 2u)
      << "the drive's folder and AREA, once each";
}

TEST(DirectoryIndexTest, EntriesMadeOrRemovedByOthersAreSeen) {
  TempTree tree;
  tree.File("area/first.zip", "1");
  tree.File("area/gone.zip", "g");
  auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root());
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(ReadAll(*fs, "D:\\AREA\\FIRST.ZIP"), "1");  // AREA is read and kept
  tree.File("area/Late.Zip", "late");
  ASSERT_EQ(::unlink(tree.Path("area/gone.zip").c_str()), 0);
  EXPECT_EQ(ReadAll(*fs, "D:\\AREA\\LATE.ZIP"), "late");
  EXPECT_EQ(ReadAll(*fs, "D:\\AREA\\GONE.ZIP"), "<errno 2>");
  FoundEntry e;
  EXPECT_EQ(fs->FindFirst("D:\\AREA\\GONE.ZIP", 0, &e), FindStatus::kFileNotFound);
  ASSERT_EQ(fs->FindFirst("D:\\AREA\\*.ZIP", 0, &e), FindStatus::kFound);
  EXPECT_EQ(e.name, "Late.Zip");
  ASSERT_EQ(fs->FindNext(&e), FindStatus::kFound);
  EXPECT_EQ(e.name, "first.zip");
  EXPECT_EQ(fs->FindNext(&e), FindStatus::kNoMoreFiles);
}

TEST(DirectoryIndexTest, ANameWhoseCaseChangedOnDiskIsOpenedAfterOneMoreRead) {
  // The kept listing still spells the file "b.zip" when an upload tool renames it to upper
  // case: the open of the old spelling fails, the folder is read again and the open made once
  // more under the new spelling.
  TempTree tree;
  tree.File("area/a.zip", "a");
  tree.File("area/b.zip", "b");
  auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root());
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(ReadAll(*fs, "D:\\AREA\\A.ZIP"), "a");
  const size_t reads = LinuxFileSystemPeer::DirectoryReads(*fs);
  ASSERT_EQ(::rename(tree.Path("area/b.zip").c_str(), tree.Path("area/B.ZIP").c_str()), 0);
  EXPECT_EQ(ReadAll(*fs, "D:\\AREA\\B.ZIP"), "b");
  EXPECT_EQ(LinuxFileSystemPeer::DirectoryReads(*fs), reads + 1) << "AREA once more, and only once";
  FoundEntry e;
  ASSERT_EQ(fs->FindFirst("D:\\AREA\\B.ZIP", 0, &e), FindStatus::kFound);
  EXPECT_EQ(e.name, "B.ZIP");
  // A file that is really gone is still reported missing, after the one reading.
  ASSERT_EQ(::unlink(tree.Path("area/a.zip").c_str()), 0);
  EXPECT_EQ(ReadAll(*fs, "D:\\AREA\\A.ZIP"), "<errno 2>");
  EXPECT_EQ(LinuxFileSystemPeer::DirectoryReads(*fs), reads + 2);
}

TEST(DirectoryIndexTest, AFolderIsReadAgainOnlyWhenItsStatusChanged) {
  // Whether a folder changed is told by its status now against its status when it was read,
  // never by the clock: a folder dated in the future (or far in the past) is read once for
  // any number of missing names, and once more after an entry is added.
  static const struct {
    const char* name;
    time_t offset;  // the folder's time against now
  } cases[] = {
      {"in the future", 86400},
      {"just now", 0},
      {"long ago", -86400 * 365},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.File("area/a.zip", "a");
    const timespec times[2] = {{std::time(nullptr) + c.offset, 0},
                               {std::time(nullptr) + c.offset, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tree.Path("area").c_str(), times, 0), 0);
    auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root());
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(ReadAll(*fs, "D:\\AREA\\A.ZIP"), "a");
    const size_t reads = LinuxFileSystemPeer::DirectoryReads(*fs);
    for (int i = 0; i < 50; ++i) {
      EXPECT_EQ(ReadAll(*fs, "D:\\AREA\\MISSING" + std::to_string(i)), "<errno 2>");
      FoundEntry e;
      EXPECT_EQ(fs->FindFirst("D:\\AREA\\GONE" + std::to_string(i), 0, &e),
                FindStatus::kFileNotFound);
    }
    EXPECT_EQ(LinuxFileSystemPeer::DirectoryReads(*fs), reads)
        << "missing names in an unchanged folder";
    tree.File("area/Late.Zip", "late");
    ASSERT_EQ(::utimensat(AT_FDCWD, tree.Path("area").c_str(), times, 0), 0);
    EXPECT_EQ(ReadAll(*fs, "D:\\AREA\\LATE.ZIP"), "late") << "the change shows in the ctime";
    EXPECT_EQ(LinuxFileSystemPeer::DirectoryReads(*fs), reads + 1);
  }
}

TEST(DirectoryIndexTest, DirectoryIndexDropsTheLeastRecentlyUsedFolder) {
  TempTree tree;
  for (const char* d : {"a", "b", "c"}) tree.File(std::string(d) + "/x");
  auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root(), nullptr, 2);
  ASSERT_NE(fs, nullptr);
  static const struct {
    const char* dos_path;
    size_t reads;  // directory reads so far
  } steps[] = {
      {"D:\\A\\X", 2},                   // the root and A
      {"D:\\A\\X", 2}, {"D:\\B\\X", 3},  // the root was used after A: A goes
      {"D:\\B\\X", 3}, {"D:\\A\\X", 4},  // B goes
      {"D:\\C\\X", 5},                   // A goes
      {"D:\\C\\X", 5}, {"D:\\B\\X", 6},
  };
  for (const auto& s : steps) {
    OpenedFile f;
    ASSERT_TRUE(fs->OpenRead(s.dos_path, &f).ok()) << s.dos_path;
    fs->Close(f.handle);
    EXPECT_EQ(LinuxFileSystemPeer::DirectoryReads(*fs), s.reads) << s.dos_path;
    EXPECT_LE(LinuxFileSystemPeer::Index(*fs).cached_folders(), 2u);
  }
}

TEST(DirectoryIndexTest, DirectoryIndexKeepsBoundedNamesHoweverLargeTheFolders) {
  // Three folders that together hold more names than the index keeps: the older listings go,
  // the one in use stays, and memory does not grow with the size of the file base.
  TempTree tree;
  const size_t perFolder = DirectoryIndex::kMaxKeptNames / 2 + 1;
  for (const char* d : {"a", "b", "c"}) {
    for (size_t i = 0; i < perFolder; ++i) tree.File(std::string(d) + "/f" + std::to_string(i));
  }
  auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root(), nullptr);
  ASSERT_NE(fs, nullptr);
  for (const char* path : {"D:\\A\\F1", "D:\\B\\F1", "D:\\C\\F1"}) {
    OpenedFile f;
    ASSERT_TRUE(fs->OpenRead(path, &f).ok()) << path;
    fs->Close(f.handle);
    EXPECT_LE(LinuxFileSystemPeer::Index(*fs).kept_names(), DirectoryIndex::kMaxKeptNames + 3)
        << path;
  }
  size_t reads = LinuxFileSystemPeer::DirectoryReads(*fs);
  OpenedFile f;
  ASSERT_TRUE(fs->OpenRead("D:\\C\\F2", &f).ok());
  fs->Close(f.handle);
  EXPECT_EQ(LinuxFileSystemPeer::DirectoryReads(*fs), reads) << "the folder in use is still kept";
}

TEST(DirectoryIndexTest, AFolderLargerThanTheBoundIsReadOnceBesideTheFoldersOnItsPath) {
  // One folder holds more names than the index keeps in all: it is kept whole, and the root
  // and the folder above it, which every path to it runs through, are never dropped for it,
  // so neither is read again for each name looked up in it.
  TempTree tree;
  const size_t names = DirectoryIndex::kMaxKeptNames + 100;
  for (size_t i = 0; i < names; ++i) tree.File("files/big/f" + std::to_string(i));
  tree.File("files/other/x");
  auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root(), nullptr);
  ASSERT_NE(fs, nullptr);
  for (size_t i = 0; i < 40; ++i) {
    FoundEntry e;
    const std::string name = "D:\\FILES\\BIG\\F" + std::to_string(i * (names / 40));
    ASSERT_EQ(fs->FindFirst(name, 0, &e), FindStatus::kFound) << name;
    OpenedFile f;
    ASSERT_TRUE(fs->OpenRead(name, &f).ok()) << name;
    fs->Close(f.handle);
  }
  EXPECT_EQ(LinuxFileSystemPeer::DirectoryReads(*fs), 3u) << "the root, FILES and BIG, once each";
  // A folder beside it may take the place of the big one, which is read again when it is
  // wanted again: once, not once per name.
  OpenedFile f;
  ASSERT_TRUE(fs->OpenRead("D:\\FILES\\OTHER\\X", &f).ok());
  fs->Close(f.handle);
  const size_t reads = LinuxFileSystemPeer::DirectoryReads(*fs);
  for (size_t i = 0; i < 10; ++i) {
    FoundEntry e;
    ASSERT_EQ(fs->FindFirst("D:\\FILES\\BIG\\F" + std::to_string(i), 0, &e), FindStatus::kFound);
  }
  EXPECT_LE(LinuxFileSystemPeer::DirectoryReads(*fs), reads + 1);
}

}  // namespace
}  // namespace korvantx::host
