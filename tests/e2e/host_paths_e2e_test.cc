// Where the real binary reads and writes on the host: the working directory is the current
// directory, whatever folders of other case stand beside it.
#include <gtest/gtest.h>

#include <string>

#include "e2e/bbs_tree.h"

namespace korvantx::e2e {
namespace {

const char kListed[] = "a.zip  A file  ' Owl\r\n";

// One area whose listing and file lie in `folder`; the pointer file names it relative to the
// current directory, so it is read where the run was started.
void AreaIn(BbsTree& t, const std::string& folder, const std::string& content) {
  t.Write(folder + "/PTR.FAR", "C:AREA.LST x\r\n");
  t.Write(folder + "/AREA.LST", kListed);
  t.Write(folder + "/a.zip", content, Utc(1999, 12, 31));
}

TEST(HostPathsE2e, TheWorkingDirectoryIsTheCurrentDirectoryWhateverItsSiblings) {
  if (UnderWine()) {
    GTEST_SKIP() << "Windows names ignore case: folders that differ only in case cannot stand "
                    "side by side there, and wine takes either one for both";
  }
  static const struct {
    const char* name;
    const char* start;       // where the run is started
    const char* other;       // a folder that differs from it only in case, or in a parent's case
    const char* other_file;  // a file of the same DOS path in the other folder
  } cases[] = {
      // The parent's twin BBS has no FILES folder: resolved again, the path is not found.
      {"a parent of other case beside it", "bbs/files", "BBS", "BBS/stray.txt"},
      // The twin WORK holds a pointer file of its own: resolved again, the run reads it.
      {"a folder of other case beside it", "work", "WORK", "WORK/PTR.FAR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BbsTree tree;
    AreaIn(tree, c.start, "12345");
    tree.Folder(c.other);
    tree.Write(c.other_file, "C:\\NOWHERE\\X.LST x\r\n");
    RunOptions options;
    options.args = {"ptr.far"};
    options.cwd = c.start;
    RunResult result = tree.Run(options);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out.find("Path not found"), std::string::npos) << result.out;
    EXPECT_EQ(tree.Read(std::string(c.start) + "/MASTER.CAT"),
              "a.zip" + std::string(8, ' ') + "12/31/99" + std::string(2, ' ') + " 5" +
                  std::string(6, ' ') + " OWL" + std::string(40, ' ') + "  1\r\n");
    EXPECT_FALSE(tree.Exists(std::string(c.other) + "/MASTER.CAT"));
  }
}

// The folder a missing file "is not found in" is the one the opening tried: a listing missing from
// the current directory is shown in the working directory, not in a folder of other case beside it
// or beside one of its parents.
TEST(HostPathsE2e, AMissingFileIsShownWhereTheOpeningLookedForIt) {
  if (UnderWine()) {
    GTEST_SKIP() << "Windows names ignore case: folders that differ only in case cannot stand "
                    "side by side there";
  }
  static const struct {
    const char* name;
    const char* start;  // where the run is started
    const char* other;  // a folder that differs from it only in case, or in a parent's case
  } cases[] = {
      {"a folder of other case beside it", "work", "WORK"},
      {"a parent of other case beside it", "bbs/files", "BBS/FILES"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BbsTree tree;
    tree.Write(std::string(c.start) + "/PTR.FAR", "C:GONE.LST x\r\n");
    tree.Folder(c.other);
    RunOptions options;
    options.args = {"ptr.far"};
    options.cwd = c.start;
    RunResult result = tree.Run(options);
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    const std::string shown = ": the listing C:GONE.LST is not found in " + tree.root() + "/" +
                              c.start + "/ (case ignored)";
    EXPECT_NE(result.err.find(shown), std::string::npos) << result.err;
  }
}

// What the README promises a sysop: with C: left as the root "/", the pointer file may be named
// by its Linux path, but the paths inside it are DOS paths all the same; with C: mapped, a
// Linux path as the argument is taken as a DOS path from C:'s own folder and is not found.
TEST(HostPathsE2e, ALinuxPathNamesThePointerFileOnlyWhileCIsTheRoot) {
  if (UnderWine()) GTEST_SKIP() << "wine maps the drives itself";
  static const struct {
    const char* name;
    bool cOnTheTree;       // C: mapped onto the tree rather than left as "/"
    bool linuxPathInside;  // the pointer line names the listing by its Linux path
    int status;
    const char* outPart;  // a line the console must show
    const char* errPart;  // a piece standard error must hold; @ROOT@ is the tree's folder
  } cases[] = {
      {"C: the root, DOS paths inside", false, false, 0,
       "Working on pseudo-dir area :C:BBS\\AREA.LST", ""},
      {"C: the root, a Linux path inside", false, true, 1,
       "Something is wrong with your entries in your .FAR file\r\n", ""},
      {"C: mapped, a Linux path as the argument", true, false, 1,
       "Path not found in line 13 of module KORVANTM", " exists in any case (C: is @ROOT@)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BbsTree tree;
    tree.Write("bbs/Area.lst", kListed);
    tree.Write("bbs/a.zip", "12345", Utc(1999, 12, 31));
    // "C:BBS\\AREA.LST" is taken from the current directory of C:, the working directory.
    const std::string listing =
        c.linuxPathInside ? tree.HostPath("bbs/Area.lst") : "C:BBS\\AREA.LST";
    tree.Write("bbs/Files.far", listing + " Area\r\n");
    RunOptions options;
    options.args = {tree.HostPath("bbs/files.far")};
    if (!c.cOnTheTree) options.env = {{"KORVANTX_DRIVE_C", "/"}};
    RunResult result = tree.Run(options);
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_NE(result.out.find(c.outPart), std::string::npos) << result.out;
    std::string err = c.errPart;
    if (const auto at = err.find("@ROOT@"); at != std::string::npos)
      err.replace(at, 6, tree.root());
    EXPECT_NE(result.err.find(err), std::string::npos) << result.err;
    EXPECT_EQ(tree.Exists("MASTER.CAT") && !tree.Read("MASTER.CAT").empty(), c.status == 0);
  }
}

}  // namespace
}  // namespace korvantx::e2e
