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
  static const struct {
    const char* name;
    const char* start;   // where the run is started
    const char* other;   // a folder that differs from it only in case, or in a parent's case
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

}  // namespace
}  // namespace korvantx::e2e
