// The host paths and drive mappings that the diagnostics show.
#include <gtest/gtest.h>

#include <string>

#include "host/linux/linux_file_system.h"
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
