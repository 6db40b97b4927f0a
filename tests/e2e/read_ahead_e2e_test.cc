// The read-ahead threads warm the host's cache beside the run and nothing else: whatever their
// number, the console, MASTER.CAT and the exit status are what a run without them gives.
#include <gtest/gtest.h>

#include <string>

#include "e2e/bbs_tree.h"

namespace korvantx::e2e {
namespace {

// Areas whose entries meet every path of the matching: names in other case on disk, two
// spellings of one name, missing files, a name with a folder in it, an entry in a folder
// other than the listing's, skipped lines, a listing that is no regular file's neighbour.
void MakeBase(BbsTree& t) {
  std::string pointer = "; a base for the read-ahead\r\n";
  for (int area = 1; area <= 4; ++area) {
    const std::string folder = "Areas/Area" + std::to_string(area);
    std::string listing;
    for (int f = 0; f < 300; ++f) {
      const std::string name = "File" + std::to_string(f) + ".Zip";
      listing += "file" + std::to_string(f) + ".zip  Entry " + std::to_string(f) + "  ' Up" +
                 std::to_string(f % 7) + "\r\n";
      if (f % 13 == 5) continue;  // listed, missing
      t.Write(folder + "/" + name, std::string(static_cast<size_t>(f % 50), 'x'),
              Utc(1990 + f % 30, 1 + f % 12, 1 + f % 28));
      if (f % 37 == 0) t.Write(folder + "/" + "FILE" + std::to_string(f) + ".ZIP", "twin");
    }
    listing += "  indented line\r\n* comment\r\n; comment\r\n! bang\r\n";
    listing += "sub\\inner.zip  In a folder  ' Deep\r\n";
    listing += "no-uploader.zip  nothing to mark\r\n";
    t.Write(folder + "/Sub/Inner.zip", "inner", Utc(2001, 2, 3));
    t.Write(folder + "/Files.Lst", listing);
    pointer += "C:\\AREAS\\AREA" + std::to_string(area) + "\\FILES.LST Area " +
               std::to_string(area) + "\r\n";
  }
  t.Write("FILES.FAR", pointer);
}

// Standard error with the tree's folder as @ROOT@, so runs in two trees can be compared.
std::string Rooted(std::string text, const std::string& root) {
  for (size_t at; (at = text.find(root)) != std::string::npos;)
    text.replace(at, root.size(), "@ROOT@");
  return text;
}
std::string Rooted(const std::string& text, const BbsTree& tree) {
  return Rooted(text, ChildPath(tree.root()));
}

TEST(ReadAheadE2e, OutputIsTheSameWithAndWithoutReadAhead) {
  RunResult reference;
  std::string reference_cat;
  std::string reference_root;
  {
    BbsTree tree;
    reference_root = ChildPath(tree.root());
    MakeBase(tree);
    RunOptions options;
    options.args = {"FILES.FAR"};
    options.env = {{"KORVANTX_READ_AHEAD", "0"}};
    reference = tree.Run(options);
    reference_cat = tree.Read("MASTER.CAT");
  }
  ASSERT_EQ(reference.status, 0) << reference.out << reference.err;
  ASSERT_NE(reference.out.find("Can't open"), std::string::npos) << reference.out;
  ASSERT_NE(reference_cat.find("sub\\inner.zip"), std::string::npos) << reference_cat;

  for (const char* threads : {"1", "8", "64", ""}) {
    SCOPED_TRACE(std::string("KORVANTX_READ_AHEAD=") + threads);
    for (int round = 0; round < 3; ++round) {
      BbsTree tree;
      MakeBase(tree);
      RunOptions options;
      options.args = {"FILES.FAR"};
      if (*threads != '\0') options.env = {{"KORVANTX_READ_AHEAD", threads}};
      RunResult result = tree.Run(options);
      EXPECT_EQ(result.status, reference.status);
      EXPECT_EQ(result.out, reference.out);
      EXPECT_EQ(Rooted(result.err, tree), Rooted(reference.err, reference_root));
      EXPECT_EQ(tree.Read("MASTER.CAT"), reference_cat);
    }
  }
}

}  // namespace
}  // namespace korvantx::e2e
