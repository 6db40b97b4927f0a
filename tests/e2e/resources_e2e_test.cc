// The program's own resources never turn into a wrong answer: few descriptors or little memory
// give the same catalogue, or the designed report, never files reported missing that exist.
#include <gtest/gtest.h>

#include <string>

#include "e2e/bbs_tree.h"

namespace korvantx::e2e {
namespace {

// `areas` areas, each a folder of its own with `files` files and a listing of them (big
// enough for the read-ahead to take it), and one file in 50 missing.
void AreaBoard(BbsTree& tree, int areas, int files) {
  std::string pointer;
  for (int a = 0; a < areas; ++a) {
    const std::string folder = "bbs/area" + std::to_string(a);
    std::string listing;
    for (int f = 0; f < files; ++f) {
      const std::string name = "file" + std::to_string(f) + ".zip";
      if (f % 50 != 7) tree.Write(folder + "/" + name, "x", Utc(1995, 5, 5));
      listing += name + "  a file in area " + std::to_string(a) + "  ' Uploader\r\n";
    }
    tree.Write(folder + "/files.lst", listing);
    pointer += "C:\\BBS\\AREA" + std::to_string(a) + "\\FILES.LST Area " + std::to_string(a) + "\r\n";
  }
  tree.Write("board.far", pointer);
}

// Under a small limit of open files the descriptors the program keeps for itself (folders,
// read-ahead) give way: every file that exists is catalogued, as without the limit.
TEST(ResourcesE2eTest, AFewDescriptorsGiveTheSameCatalogue) {
  if (UnderWine()) GTEST_SKIP() << "a limit of open files (RLIMIT_NOFILE) is POSIX's";
  BbsTree reference_tree;
  AreaBoard(reference_tree, 30, 300);
  const RunResult reference = reference_tree.Run({"board.far"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string catalogue = reference_tree.Read("MASTER.CAT");
  for (const long limit : {16L, 20L, 32L}) {
    SCOPED_TRACE(limit);
    BbsTree tree;
    AreaBoard(tree, 30, 300);
    RunOptions options;
    options.args = {"board.far"};
    options.openFileLimit = limit;
    const RunResult result = tree.Run(options);
    EXPECT_EQ(result.status, 0) << result.err.substr(0, 500);
    EXPECT_TRUE(result.out == reference.out) << result.out.substr(0, 2000);
    EXPECT_EQ(result.err, reference.err);
    EXPECT_TRUE(tree.Read("MASTER.CAT") == catalogue);
  }
}

}  // namespace
}  // namespace korvantx::e2e
