/*
 * Checks path parsing, the name rules, the full-path shortcut, device names and wildcard matching
 * through tables of inputs and expected results. The path tests share a fake drive table with
 * fixed answers, so no outcome depends on the host's folders or working directory. Each row is
 * checked on its own, with a fresh DosPath where one is needed, so a new case takes only a new
 * row.
 */
#include "host/dos_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvantx::host {
namespace {

// Drives C: (current directory the root) and D: (current directory BBS\FILES), D: current.
class TwoDrives : public DriveView {
 public:
  bool DriveExists(char drive) const override { return drive == 'C' || drive == 'D'; }
  char CurrentDrive() const override { return 'D'; }
  // D: sits two folders deep, so a relative name gains two parts there and can climb twice before
  // it passes the root.
  bool CurrentDirectory(char drive, std::string* dir) const override {
    if (!DriveExists(drive)) return false;
    *dir = drive == 'D' ? "BBS\\FILES" : "";
    return true;
  }
};

TEST(DosPathTest, FullFormOfAPattern) {
  const TwoDrives drives;
  using V = std::vector<std::string>;
  // Folders and name come from one list of parts: D:\A\B\.. adds A and B, removes B, and leaves A
  // as a folder with an empty name. Its text is D:\A without a final separator, which only a path
  // written with one keeps.
  static const struct {
    const char* path;
    char drive;
    V folders;
    const char* name;
    const char* text;
  } cases[] = {
      {"x.zip", 'D', {"BBS", "FILES"}, "X.ZIP", "D:\\BBS\\FILES\\X.ZIP"},
      {"..\\x.zip", 'D', {"BBS"}, "X.ZIP", "D:\\BBS\\X.ZIP"},
      {"\\x.zip", 'D', {}, "X.ZIP", "D:\\X.ZIP"},
      {"d:x.zip", 'D', {"BBS", "FILES"}, "X.ZIP", "D:\\BBS\\FILES\\X.ZIP"},
      {"D:/a/./b\\\\c/../*.ZIP", 'D', {"A", "B"}, "*.ZIP", "D:\\A\\B\\*.ZIP"},
      {"D:\\A\\", 'D', {"A"}, "", "D:\\A\\"},
      {"D:\\A\\B\\..", 'D', {"A"}, "", "D:\\A"},
      {"D:", 'D', {"BBS", "FILES"}, "", "D:\\BBS\\FILES"},
      {"", 'D', {"BBS", "FILES"}, "", "D:\\BBS\\FILES"},
      {"\\", 'D', {}, "", "D:\\"},
      {"C:\\Tmp\\\xE9t\xE9", 'C', {"TMP"}, "\xE9T\xE9", "C:\\TMP\\\xE9T\xE9"},  // a to z only
      {"c:readme", 'C', {}, "README", "C:\\README"},  // C:'s current directory is its root
  };
  for (const auto& c : cases) {
    DosPath path;
    // A refused row ends the test here, since the parser fills its output only on success.
    ASSERT_EQ(ParseDosPath(drives, c.path, &path), DosPathStatus::kOk) << c.path;
    EXPECT_EQ(path.drive, c.drive) << c.path;
    EXPECT_EQ(V(path.parts.begin(), path.parts.begin() + static_cast<long>(path.FolderCount())),
              c.folders)
        << c.path;
    EXPECT_EQ(path.Name(), c.name) << c.path;
    EXPECT_EQ(path.Text(), c.text) << c.path;
  }
  // From D:\BBS\FILES two ".." empty the list of parts and the third finds nothing to remove. In
  // "1:\X" the 1 still counts as a drive, one that does not exist.
  static const struct {
    const char* path;
    DosPathStatus status;
  } errors[] = {
      {"Q:\\X", DosPathStatus::kNoDrive},
      {"1:\\X", DosPathStatus::kNoDrive},
      {"\\..\\X", DosPathStatus::kAboveRoot},
      {"..\\..\\..\\X", DosPathStatus::kAboveRoot},
  };
  for (const auto& e : errors) {
    DosPath path;
    EXPECT_EQ(ParseDosPath(drives, e.path, &path), e.status) << e.path;
  }
}

// The name rules of a file to open, refused in the order the channel table reports them.
TEST(DosPathTest, NameRules) {
  const TwoDrives drives;
  // The drive, colon and first separator take 3 characters, so 125 and one more X make exactly
  // 129, the longest allowed; XY makes 130.
  const std::string long125(125, 'X');
  // Q:BAD*NAME has two faults and must report the drive, which is looked up before the name rules
  // run. ..\..\X* climbs just to the root, so its wildcard is the only fault.
  static const struct {
    std::string name;
    DosPathStatus status;
  } cases[] = {
      {"A.ZIP", DosPathStatus::kOk},
      {"Q:BAD*NAME", DosPathStatus::kNoDrive},
      {"A*.ZIP", DosPathStatus::kBadName},
      {"A.B.C", DosPathStatus::kBadName},
      {".HIDDEN", DosPathStatus::kBadName},
      {"A\x01"
       "B",
       DosPathStatus::kBadName},
      {"A;B", DosPathStatus::kBadName},
      {"..\\..\\..\\X", DosPathStatus::kAboveRoot},
      {"..\\..\\X*", DosPathStatus::kBadName},
      {"C:\\" + long125 + "X", DosPathStatus::kOk},  // 129 characters
      {"C:\\" + long125 + "XY", DosPathStatus::kTooLong},
      {"C:\\" + long125 + "X\\", DosPathStatus::kOk},  // the separator at the end not counted
  };
  for (const auto& c : cases) {
    DosPath path;
    EXPECT_EQ(ParseDosName(drives, c.name, &path), c.status) << c.name;
  }
}

TEST(DosPathTest, FullPathsNeedNoSecondParse) {
  const TwoDrives drives;
  // A false row need not be a bad name: C:\bbs and C:/A both parse, but their text comes back
  // changed, so the parse cannot be skipped.
  static const struct {
    const char* text;
    bool full;
  } cases[] = {
      {"C:\\BBS\\A.ZIP", true}, {"C:\\A", true},    {"C:\\", false},      {"C:\\bbs", false},
      {"C:\\A\\\\B", false},    {"C:\\A\\", false}, {"C:\\A.B.C", false}, {"C:\\.A", false},
      {"C:/A", false},          {"c:\\A", false},   {"C:\\A*", false},    {"C:\\A\\..\\B", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsFullDosPath(c.text), c.full) << c.text;
    DosPath path;
    if (c.full) {
      ASSERT_EQ(ParseDosName(drives, c.text, &path), DosPathStatus::kOk) << c.text;
      EXPECT_EQ(path.Text(), c.text);
      EXPECT_EQ(FolderOfFullDosPath(c.text), path.FolderText()) << c.text;
      EXPECT_EQ(NameOfFullDosPath(c.text), path.Name()) << c.text;
    }
  }
}

TEST(DosPathTest, DevicesByTheirNameInAnyFolder) {
  // Only the text before the first "." counts, and it must be three characters long: CONFIG.SYS
  // leaves CONFIG, which is no device.
  static const struct {
    const char* name;
    DosDevice device;
  } cases[] = {
      {"NUL", DosDevice::kNul},     {"nul.txt", DosDevice::kNul}, {"CON", DosDevice::kCon},
      {"Con.Lst", DosDevice::kCon}, {"NULL", DosDevice::kNone},   {"CONFIG.SYS", DosDevice::kNone},
      {"PRN", DosDevice::kNone},    {"AUX", DosDevice::kNone},    {"", DosDevice::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(DosDeviceOf(c.name), c.device) << c.name;
}

TEST(DosWildcardTest, MatchesUpperCasedNames) {
  // *AB against AAB needs the backtrack: the star first takes nothing, B then fails on the second
  // A, and the retry with the star holding one A matches. README.* matches README only on the
  // second try, with ".*" cut off.
  static const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "README", true},
      {"*.*", "A.B.C", true},
      {"*", "X.ZIP", true},
      {"*.ZIP", "X.ZIP", true},
      {"*.ZIP", "X.ZIP.BAK", false},
      {"*.ZIP", "ZIP", false},
      {"?.ZIP", "X.ZIP", true},
      {"?.ZIP", "XY.ZIP", false},
      {"??.ZIP", "X.ZIP", false},
      {"A*B*C", "AXXBYYC", true},
      {"A*B*C", "AXXBYY", false},
      {"*AB", "AAB", true},
      {"README.*", "README", true},
      {"README.*", "README.TXT", true},
      {"READ?E.*", "READXE", true},
      {"*.", "README", true},
      {"*.", "README.TXT", false},
      {"LONGFILENAME*", "LONGFILENAME.ARCHIVE", true},
      {"ADVENT.ZIP", "ADVENT.ZIP", true},
      {"ADVENT.ZIP", "ADVENT.ZI", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DosWildcardMatch(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
  }
}

}  // namespace
}  // namespace korvantx::host
