// The directory search on the POSIX host: patterns, masks and what an entry's status gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/linux/files/linux_file_system.h"
#include "support/linux/linux_file_system_peer.h"
#include "support/linux/temp_tree.h"

namespace korvantx::host {
namespace {

// A folder to search: files of both cases, a folder, a hidden file, a read-only file, a FIFO.
class FindTest : public ::testing::Test {
 protected:
  // The tree is built before the file system is made, and each entry is there for one rule of
  // EntryFromStatus: its type, its write bit or a leading dot. The bytes written also serve as the
  // expected sizes in EntryDetails.
  void SetUp() override {
    tree_.File("find/Alpha.TXT", "alpha");
    tree_.File("find/beta.txt", "bb");
    tree_.File("find/gamma.dat", "ggg");
    tree_.File("find/README", "readme");
    // Mode 0444 clears the owner's write bit, so this entry reports 20h | 01h = 21h.
    tree_.File("find/ro.txt", "r");
    ::chmod(tree_.Path("find/ro.txt").c_str(), 0444);
    tree_.File("find/.hidden", "h");
    tree_.Dir("find/sub");
    ::mkfifo(tree_.Path("find/pipe").c_str(), 0644);
    // Drive D: is the root of the tree and its current directory is FIND, so "D:\FIND\BETA.TXT"
    // and plain "BETA.TXT" reach the same file.
    fs_ = MakeFs({{"KORVANTX_DRIVE_D", tree_.root()}}, tree_.Path("find"));
    // A fatal failure in SetUp keeps the test body from running, so the tests may use fs_ without
    // a null check.
    ASSERT_NE(fs_, nullptr);
    ASSERT_EQ(fs_->CurrentDrive(), 'D');
  }

  // Every name the search gives, FindFirst then FindNext until it fails; that last status.
  std::vector<std::string> Search(const std::string& pattern, uint16_t mask, FindStatus* last) {
    std::vector<std::string> names;
    FoundEntry e;
    // When FindFirst itself fails, its status goes straight to *last with no names. This is how
    // the table tells a missing exact name (kFileNotFound) from a pattern that matches nothing
    // (kNoMoreFiles).
    FindStatus st = fs_->FindFirst(pattern, mask, &e);
    while (st == FindStatus::kFound) {
      names.push_back(e.name);
      st = fs_->FindNext(&e);
    }
    *last = st;
    return names;
  }

  TempTree tree_;
  // Declared after tree_ and so destroyed before it, while the tree it searches still exists.
  std::unique_ptr<LinuxFileSystem> fs_;
};

TEST_F(FindTest, PatternsAndMasks) {
  using V = std::vector<std::string>;
  // The vectors are compared in order, and the order expected is by byte value: capitals come
  // before small letters, and "." (2Eh) before both, which puts ".hidden" first where the mask
  // lets it in.
  const V all_files = {"Alpha.TXT", "README", "beta.txt", "gamma.dat", "ro.txt"};
  static const FindStatus kNoMore = FindStatus::kNoMoreFiles;
  // A mask adds entries to the plain files and does not filter those out. For "sub", 10h & 16h &
  // ~0 is 10h, so mask 0 refuses it, while mask 10h leaves 0 and lets it through. The FIFO is
  // refused for its type, so even 16h does not bring it in.
  const struct {
    const char* pattern;
    uint16_t mask;
    V names;
    FindStatus last;
  } cases[] = {
      {"D:\\FIND\\*.*", 0, all_files, kNoMore},
      {"D:\\FIND\\*", 0, all_files, kNoMore},
      {"D:\\FIND\\*.*",
       0x10,
       {"Alpha.TXT", "README", "beta.txt", "gamma.dat", "ro.txt", "sub"},
       kNoMore},
      {"D:\\FIND\\*.*",
       0x02,
       {".hidden", "Alpha.TXT", "README", "beta.txt", "gamma.dat", "ro.txt"},
       kNoMore},
      {"D:\\FIND\\*.TXT", 0, {"Alpha.TXT", "beta.txt", "ro.txt"}, kNoMore},
      {"D:\\FIND\\*.txt", 0, {"Alpha.TXT", "beta.txt", "ro.txt"}, kNoMore},
      {"D:\\FIND\\?ETA.TXT", 0, {"beta.txt"}, kNoMore},
      {"D:\\FIND\\??.TXT", 0, {"ro.txt"}, kNoMore},
      {"D:\\FIND\\*A.*", 0, {"Alpha.TXT", "beta.txt", "gamma.dat"}, kNoMore},
      {"D:\\FIND\\G*", 0, {"gamma.dat"}, kNoMore},
      {"D:\\FIND\\README.*", 0, {"README"}, kNoMore},
      {"D:\\FIND\\*.", 0x10, {"README", "sub"}, kNoMore},
      {"D:\\FIND\\*.XYZ", 0, {}, kNoMore},
      {"D:\\FIND\\P*", 0x16, {}, kNoMore},  // a FIFO is never matched
      {"D:\\FIND\\BETA.TXT", 0, {"beta.txt"}, kNoMore},
      {"D:\\FIND\\SUB", 0, {}, FindStatus::kFileNotFound},
      {"D:\\FIND\\SUB", 0x10, {"sub"}, kNoMore},
      {"D:\\FIND\\.HIDDEN", 0, {}, FindStatus::kFileNotFound},
      {"D:\\FIND\\.HIDDEN", 0x02, {".hidden"}, kNoMore},
      {"D:\\FIND\\PIPE", 0x16, {}, FindStatus::kFileNotFound},
      {"D:\\FIND\\NOPE.TXT", 0, {}, FindStatus::kFileNotFound},
      {"D:\\FIND\\", 0, {}, FindStatus::kFileNotFound},
      {"D:\\NOPE\\*.*", 0, {}, FindStatus::kPathNotFound},
      {"D:\\NOPE\\BETA.TXT", 0, {}, FindStatus::kPathNotFound},
      {"D:\\FIND\\BETA.TXT\\X", 0, {}, FindStatus::kPathNotFound},
      {"D:\\F*\\BETA.TXT", 0, {}, FindStatus::kPathNotFound},
      {"D:\\..\\BETA.TXT", 0, {}, FindStatus::kPathNotFound},
      {"Q:\\BETA.TXT", 0, {}, FindStatus::kPathNotFound},
      // Relative to D:'s current directory FIND, and other spellings of the same path.
      {"BETA.TXT", 0, {"beta.txt"}, kNoMore},
      {"*.DAT", 0, {"gamma.dat"}, kNoMore},
      {"D:BETA.TXT", 0, {"beta.txt"}, kNoMore},
      {"d:\\find\\beta.txt", 0, {"beta.txt"}, kNoMore},
      {"/find/./beta.txt", 0, {"beta.txt"}, kNoMore},
      {"..\\FIND\\SUB\\..\\BETA.TXT", 0, {"beta.txt"}, kNoMore},
      {"", 0, {}, FindStatus::kFileNotFound},
  };
  for (const auto& c : cases) {
    // Set by Search in the first check and read in the second, so the two must stay separate
    // statements in this order.
    FindStatus last;
    EXPECT_EQ(Search(c.pattern, c.mask, &last), c.names) << c.pattern << " mask " << c.mask;
    EXPECT_EQ(last, c.last) << c.pattern << " mask " << c.mask;
  }
}

TEST_F(FindTest, EntryDetails) {
  struct stat info;
  // The modification time is whatever the host gave the file when it was made, so it is read here
  // for the comparison at the end of the test.
  ASSERT_EQ(::stat(tree_.Path("find/gamma.dat").c_str(), &info), 0);
  // A folder reports size 0 whatever its st_size is. The attributes are sums: ".hidden" is 20h |
  // 02h = 22h.
  static const struct {
    const char* pattern;
    uint16_t mask;
    const char* name;
    int64_t size;
    uint8_t attributes;
  } cases[] = {
      {"GAMMA.DAT", 0, "gamma.dat", 3, 0x20},
      {"RO.TXT", 0, "ro.txt", 1, 0x21},
      {"SUB", 0x10, "sub", 0, 0x10},
      {".HIDDEN", 0x02, ".hidden", 1, 0x22},
  };
  for (const auto& c : cases) {
    FoundEntry e;
    // Fatal, because the fields checked below mean something only after an entry was found.
    ASSERT_EQ(fs_->FindFirst(c.pattern, c.mask, &e), FindStatus::kFound) << c.pattern;
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.size, c.size) << c.pattern;
    EXPECT_EQ(e.attributes, c.attributes) << c.pattern;
  }
  FoundEntry e;
  ASSERT_EQ(fs_->FindFirst("GAMMA.DAT", 0, &e), FindStatus::kFound);
  EXPECT_EQ(e.modified, info.st_mtime);
}

TEST_F(FindTest, NewSearchEndsTheOldOneAndExactSearchReadsNoFolder) {
  FoundEntry e;
  EXPECT_EQ(fs_->FindNext(&e), FindStatus::kNoMoreFiles) << "no search under way";
  // Three files match, so two are still to come when the next FindFirst replaces this search. Were
  // the old one still alive, the FindNext after it would return a name.
  ASSERT_EQ(fs_->FindFirst("*.TXT", 0, &e), FindStatus::kFound);
  EXPECT_EQ(e.name, "Alpha.TXT");
  ASSERT_EQ(fs_->FindFirst("GAMMA.DAT", 0, &e), FindStatus::kFound);
  EXPECT_EQ(fs_->FindNext(&e), FindStatus::kNoMoreFiles);
  EXPECT_EQ(fs_->FindNext(&e), FindStatus::kNoMoreFiles);
  EXPECT_EQ(fs_->FindFirst("NOPE", 0, &e), FindStatus::kFileNotFound);
  EXPECT_EQ(fs_->FindNext(&e), FindStatus::kNoMoreFiles) << "a failed search leaves none";

  // Counted only after the searches above have been through the folder, so a first reading of it
  // does not fall into the difference. The 50 exact searches must then be answered without reading
  // a directory again.
  const size_t reads = LinuxFileSystemPeer::DirectoryReads(*fs_);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(fs_->FindFirst("BETA.TXT", 0, &e), FindStatus::kFound);
  EXPECT_EQ(LinuxFileSystemPeer::DirectoryReads(*fs_), reads);
}

// NUL and CON, with any extension, are devices: a search by name never finds them, though a
// real file of that name lies in the folder; a search by pattern lists such files as they are.
TEST(FindDevicesTest, ASearchByNameNeverFindsADeviceName) {
  TempTree tree;
  // "null.zip" is the control: it merely begins like a device name and must still be found.
  for (const char* name : {"nul", "NUL.ZIP", "Con.Txt", "null.zip"})
    tree.File(std::string("dev/") + name, "x");
  std::unique_ptr<LinuxFileSystem> fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root());
  ASSERT_NE(fs, nullptr);
  // "NUL.*" finds a file because the device rule applies to exact names only; it can match "nul"
  // as well as "NUL.ZIP", just as "README.*" matches a name without an extension.
  static const struct {
    const char* pattern;
    FindStatus status;
  } cases[] = {
      {"D:\\DEV\\NUL", FindStatus::kFileNotFound},
      {"D:\\DEV\\NUL.ZIP", FindStatus::kFileNotFound},
      {"D:\\DEV\\nul.zip", FindStatus::kFileNotFound},
      {"D:\\DEV\\CON.TXT", FindStatus::kFileNotFound},
      {"D:\\DEV\\NULL.ZIP", FindStatus::kFound},
      {"D:\\DEV\\NUL.*", FindStatus::kFound},
  };
  for (const auto& c : cases) {
    FoundEntry e;
    // Only the status is compared, so a row does not depend on which matching file comes first.
    EXPECT_EQ(fs->FindFirst(c.pattern, 0, &e), c.status) << c.pattern;
  }
}

}  // namespace
}  // namespace korvantx::host
