#include "runtime/host_paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "host/file_system.h"
#include "support/memory_file_system.h"

namespace korvantx {
namespace {

using HostKind = host::FileSystem::EntryKind;

// The in-memory drives, with what the host's own diagnostics would answer set by the test and
// the questions it was asked noted.
class DiagnosticFileSystem : public testing::MemoryFileSystem {
 public:
  HostKind kind = HostKind::kUnknown;
  std::string linkTarget;
  host::FileSystem::CaseTwins twins;
  mutable std::vector<char> drivesAsked;

  EntryKind KindOf(const std::string& host_path, std::string* link_target) const override {
    (void)host_path;
    if (link_target != nullptr) *link_target = linkTarget;
    return kind;
  }
  CaseTwins FolderCaseTwinsOf(const std::string& dos_path) override {
    (void)dos_path;
    return twins;
  }
  std::string DriveMappingOf(char drive) const override {
    drivesAsked.push_back(drive);
    return std::string(1, drive) + ": is /srv/bbs";
  }
};

class HostPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_.AddDrive('C', "BBS");
    host::SetFiles(&fs_);
  }
  void TearDown() override { host::SetFiles(nullptr); }

  DiagnosticFileSystem fs_;
};

// Every kind the host tells is the report's kind of the same meaning: a report that took a
// folder for a file, or a broken link for a missing file, would tell the sysop the wrong thing.
TEST_F(HostPathsTest, EachKindTheHostTellsIsTheKindOfTheSameMeaning) {
  static const struct {
    const char* name;
    HostKind host;
    HostEntryKind shown;
  } cases[] = {
      {"unknown", HostKind::kUnknown, HostEntryKind::kUnknown},
      {"missing", HostKind::kMissing, HostEntryKind::kMissing},
      {"file", HostKind::kFile, HostEntryKind::kFile},
      {"folder", HostKind::kFolder, HostEntryKind::kFolder},
      {"broken link", HostKind::kBrokenLink, HostEntryKind::kBrokenLink},
      {"other", HostKind::kOther, HostEntryKind::kOther},
  };
  for (const auto& c : cases) {
    fs_.kind = c.host;
    fs_.linkTarget = std::string("/target/of/") + c.name;
    std::string target;
    EXPECT_EQ(KindOf("/srv/bbs/X", &target), c.shown) << c.name;
    EXPECT_EQ(target, fs_.linkTarget) << c.name;
    EXPECT_EQ(KindOf("/srv/bbs/X", nullptr), c.shown) << c.name << ", no target asked for";
  }
}

TEST_F(HostPathsTest, CaseTwinsKeepEveryFieldAndTheOrderOfTheNames) {
  fs_.twins = {"/srv/bbs/", "FILES", {"FILES", "Files", "files"}, "FILES"};
  const FolderCaseTwins twins = FolderCaseTwinsOf("C:\\FILES\\A.ZIP");
  EXPECT_EQ(twins.folder, "/srv/bbs/");
  EXPECT_EQ(twins.part, "FILES");
  EXPECT_EQ(twins.names, (std::vector<std::string>{"FILES", "Files", "files"}));
  EXPECT_EQ(twins.taken, "FILES");
  fs_.twins = {};
  EXPECT_TRUE(FolderCaseTwinsOf("C:\\FILES\\A.ZIP").names.empty());
}

// A drive typed in lower case ("c:files.far") is the drive the table maps in upper case.
TEST_F(HostPathsTest, ADriveIsAskedForInUpperCaseWhateverCaseItWasTypedIn) {
  EXPECT_EQ(DriveMappingOf('c'), "C: is /srv/bbs");
  EXPECT_EQ(DriveMappingOf('C'), "C: is /srv/bbs");
  EXPECT_EQ(DriveMappingOf('1'), "1: is /srv/bbs") << "no letter: asked as it is";
  EXPECT_EQ(fs_.drivesAsked, (std::vector<char>{'C', 'C', '1'}));
}

// The name rules of a file to open hold for FullPathOfDosName and IsDosFileName alike;
// FullPathOfDosPath completes a path without them. "" wherever a parse refuses.
TEST_F(HostPathsTest, NamesAreCompletedByTheRulesOfTheirUse) {
  static const struct {
    const char* name;
    const char* asName;  // FullPathOfDosName
    const char* asPath;  // FullPathOfDosPath
  } cases[] = {
      {"files.far", "C:\\BBS\\FILES.FAR", "C:\\BBS\\FILES.FAR"},
      {"C:\\FILES\\GAMES.LST", "C:\\FILES\\GAMES.LST", "C:\\FILES\\GAMES.LST"},
      {"..\\A.ZIP", "C:\\A.ZIP", "C:\\A.ZIP"},
      {"A.B.C", "", "C:\\BBS\\A.B.C"},
      {"A+B", "", "C:\\BBS\\A+B"},
      {"Q:\\A.ZIP", "", ""},
      {"..\\..\\A.ZIP", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FullPathOfDosName(c.name), c.asName) << c.name;
    EXPECT_EQ(IsDosFileName(c.name), *c.asName != '\0') << c.name;
    EXPECT_EQ(FullPathOfDosPath(c.name), c.asPath) << c.name;
  }
}

TEST(HostPathsDevicesTest, NulAndConAreDevicesWithAnyExtensionInAnyCase) {
  static const struct {
    const char* name;
    DeviceName device;
  } cases[] = {
      {"NUL", DeviceName::kNul},     {"nul.zip", DeviceName::kNul}, {"CON", DeviceName::kCon},
      {"Con.Txt", DeviceName::kCon}, {"CONX", DeviceName::kNone},   {"NULL", DeviceName::kNone},
      {"A.ZIP", DeviceName::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(DeviceNameOf(c.name), c.device) << c.name;
}

// The bytes the reports name as ones a DOS name may not hold are those the channel table
// refuses: every other byte, "." and bytes from 80h up among them, passes.
TEST_F(HostPathsTest, TheForbiddenBytesAreThoseTheNameRulesRefuse) {
  for (const char c : std::string_view("\"+,:;<=>[]|*?\x01\x1F")) {
    EXPECT_TRUE(IsForbiddenInDosName(c)) << static_cast<int>(static_cast<unsigned char>(c));
    EXPECT_FALSE(IsDosFileName(std::string("A") + c + "B")) << static_cast<int>(c);
  }
  for (const char c : std::string_view("AZaz09._-!#$%&'()@^`{}~\x7F\x80\xFF")) {
    EXPECT_FALSE(IsForbiddenInDosName(c)) << static_cast<int>(static_cast<unsigned char>(c));
  }
  EXPECT_TRUE(IsForbiddenInDosName('\0'));
}

TEST(HostPathsErrnoTest, OnlyTheQuotaErrnoSaysTheQuotaIsSpent) {
  EXPECT_FALSE(IsQuotaSpent(ENOSPC));
  EXPECT_FALSE(IsQuotaSpent(0));
#ifdef EDQUOT
  EXPECT_TRUE(IsQuotaSpent(EDQUOT));
#endif
}

}  // namespace
}  // namespace korvantx
