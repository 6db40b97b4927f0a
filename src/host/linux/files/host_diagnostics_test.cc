// The host paths and drive mappings that the diagnostics show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/linux/files/linux_file_system.h"
#include "support/temp_drive.h"

namespace korvantx::host {
namespace {

TEST(HostPathOfTest, MatchesWhatExistsAndKeepsTheRestAsWritten) {
  testing::TempDrive drive({{'D', "cd"}});
  drive.WriteFile("BBS/Files/Area7.lst", "");
  drive.WriteFile("cd/Games/x.zip", "");
  const std::string root = drive.HostPath("");
  static const struct {
    const char* dos;
    const char* host;  // below the temporary folder; null for no path at all
  } cases[] = {
      {"C:\\BBS\\FILES\\AREA7.LST", "BBS/Files/Area7.lst"},
      {"C:\\BBS\\FILES\\AREA8.LST", "BBS/Files/AREA8.LST"},
      // Below a folder that is missing nothing can match: the parts stand as written.
      {"C:\\BBS\\NOPE\\FILES\\AREA7.LST", "BBS/NOPE/FILES/AREA7.LST"},
      {"D:\\GAMES\\X.ZIP", "cd/Games/x.zip"},
      {"E:\\X.LST", nullptr},
  };
  for (const auto& c : cases) {
    const std::string expected = c.host == nullptr ? "" : root + c.host;
    EXPECT_EQ(drive.fs().HostPathOf(c.dos), expected) << c.dos;
  }
  EXPECT_EQ(drive.fs().HostPathOf("C:\\"), root.substr(0, root.size() - 1));
}

// Folders on the way whose names differ only in case: the deepest such part, its folders in
// byte order (files of the same name are no folders), and the one the matching takes.
TEST(FolderCaseTwinsOfTest, NamesTheDeepestPartThatMatchesSeveralFolders) {
  testing::TempDrive drive;
  drive.WriteFile("Files/Docs/a.txt", "");
  drive.WriteFile("files/Games/a.txt", "");
  drive.WriteFile("files/games/a.txt", "");
  drive.WriteFile("Solo/a.txt", "");
  drive.WriteFile("solo", "");  // a file: only one folder matches SOLO
  const std::string root = drive.HostPath("");
  const std::string top = root.substr(0, root.size() - 1);
  static const struct {
    const char* dos;
    const char* folder;  // below the temporary folder, "" for itself; null for none
    const char* part;
    std::vector<std::string> names;
    const char* taken;
  } cases[] = {
      {"C:\\FILES\\GAMES\\X.LST", "", "FILES", {"Files", "files"}, "Files"},
      // Past the twins of FILES the walk goes on in Files, where DOCS has one folder only.
      {"C:\\FILES\\DOCS\\X.LST", "", "FILES", {"Files", "files"}, "Files"},
      // The last part is the file itself: no folder on the way.
      {"C:\\FILES", nullptr, "", {}, ""},
      {"C:\\SOLO\\A.TXT", nullptr, "", {}, ""},
      {"C:\\NONE\\FILES\\X.LST", nullptr, "", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dos);
    const FileSystem::CaseTwins twins = drive.fs().FolderCaseTwinsOf(c.dos);
    if (c.folder == nullptr) {
      EXPECT_TRUE(twins.names.empty());
      continue;
    }
    EXPECT_EQ(twins.folder, *c.folder == '\0' ? top : root + c.folder);
    EXPECT_EQ(twins.part, c.part);
    EXPECT_EQ(twins.names, c.names);
    EXPECT_EQ(twins.taken, c.taken);
  }
  // Of two parts with twins on the way, the deeper is named.
  testing::TempDrive deep;
  deep.WriteFile("X/Y/z.txt", "");
  deep.WriteFile("X/y/z.txt", "");
  deep.WriteFile("x/q.txt", "");
  const FileSystem::CaseTwins twins = deep.fs().FolderCaseTwinsOf("C:\\X\\Y\\Z\\F.LST");
  EXPECT_EQ(twins.folder, deep.HostPath("X"));
  EXPECT_EQ(twins.part, "Y");
  EXPECT_EQ(twins.names, (std::vector<std::string>{"Y", "y"}));
  EXPECT_EQ(twins.taken, "Y");
}

TEST(DriveMappingOfTest, MappedDrivesShowTheirFolderOthersTheVariable) {
  testing::TempDrive drive({{'D', "cd"}});
  const std::string root = drive.HostPath("");
  EXPECT_EQ(drive.fs().DriveMappingOf('C'), "C: is " + root.substr(0, root.size() - 1));
  EXPECT_EQ(drive.fs().DriveMappingOf('D'), "D: is " + root + "cd");
  EXPECT_EQ(drive.fs().DriveMappingOf('E'), "E: is not mapped (set KORVANTX_DRIVE_E)");
  EXPECT_EQ(drive.fs().DriveMappingOf('1'), "1: is no drive");
}

}  // namespace
}  // namespace korvantx::host
