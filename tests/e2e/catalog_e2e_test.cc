// The whole program, run in a temporary BBS tree: console, MASTER.CAT and exit status are
// compared byte for byte with the expected files in data/.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/bbs_tree.h"

namespace korvantx::e2e {
namespace {

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

// Six areas whose listings are empty, so the next area is the seventh.
std::string SixEmptyAreas() {
  std::string out;
  for (int i = 0; i < 6; ++i) out += "C:\\BBS\\FILES\\EMPTY.LST Nothing here\r\n";
  return out;
}

void WorkedExampleArea(BbsTree& t) {
  t.Write("bbs/Files/empty.lst", "");
  t.Write("bbs/Files/Advent.ZIP", std::string(45123, 'a'), Utc(1991, 3, 15, 10, 30));
  t.Write("bbs/Files/AREA7.lst", Lines({"advent.zip  Cave adventure game  ' Night Owl"}));
}

struct Case {
  const char* name;
  std::function<void(BbsTree&)> setup;
  std::vector<std::string> args;
  int status;
  std::string err;  // standard error, exactly
  std::map<std::string, std::string> env = {};
};

const Case kCases[] = {
    {"no_argument",
     [](BbsTree& t) { t.Write("MASTER.CAT", "AN OLD LINE\r\n"); },
     {}, 2, ""},
    {"blanks_only", [](BbsTree&) {}, {"   "}, 1, ""},
    {"missing_pointer_file",
     [](BbsTree& t) { t.Write("MASTER.CAT", "AN OLD LINE\r\n"); },
     {"nothere.far"}, 1, ""},
    {"bad_pointer_name", [](BbsTree&) {}, {"a*.far"}, 1, ""},
    {"padded_name_comment_only",
     [](BbsTree& t) { t.Write("ptr.far", Lines({"; all areas are", "!closed for now"})); },
     {"  ptr.far  "}, 0, ""},
    {"worked_example",
     [](BbsTree& t) {
       WorkedExampleArea(t);
       t.Write("bbs/ptr.far", SixEmptyAreas() + Lines({"C:\\BBS\\FILES\\AREA7.LST Games and puzzles"}));
     },
     {"bbs\\ptr.far"}, 0, ""},
    {"comments_take_no_number",
     [](BbsTree& t) {
       WorkedExampleArea(t);
       t.Write("ptr.far", Lines({";first", "C:\\BBS\\FILES\\EMPTY.LST a", "!second",
                                 "; third", "C:\\BBS\\FILES\\AREA7.LST b", ";last"}));
     },
     {"ptr.far"}, 0, ""},
    {"empty_pointer_line_stops_the_run",
     [](BbsTree& t) {
       WorkedExampleArea(t);
       t.Write("ptr.far", Lines({"C:\\BBS\\FILES\\EMPTY.LST a", "", "C:\\BBS\\FILES\\AREA7.LST b"}));
     },
     {"ptr.far"}, 1, "korvantx: run stopped early: Illegal function call: \n"},
    {"overlong_pointer_line_stops_the_run",
     [](BbsTree& t) {
       WorkedExampleArea(t);
       t.Write("ptr.far", Lines({"C:\\BBS\\FILES\\AREA7.LST a", std::string(40000, 'x') + " b",
                                 "C:\\BBS\\FILES\\AREA7.LST c"}));
     },
     {"ptr.far"}, 1, "korvantx: run stopped early: Illegal function call: line 2 of the pointer file\n"},
    {"blankless_pointer_line_stops_the_run",
     [](BbsTree& t) {
       WorkedExampleArea(t);
       t.Write("ptr.far", Lines({"C:\\BBS\\FILES\\AREA7.LST", "C:\\BBS\\FILES\\AREA7.LST b"}));
     },
     {"ptr.far"}, 1, "korvantx: run stopped early: Illegal function call: C:\\BBS\\FILES\\AREA7.LST\n"},
    {"leading_blank_gives_empty_path",
     [](BbsTree& t) { t.Write("ptr.far", Lines({" C:\\BBS\\FILES\\AREA7.LST b"})); },
     {"ptr.far"}, 1, ""},
    {"path_without_separator",
     [](BbsTree& t) { t.Write("ptr.far", Lines({"AREA1.LST General"})); },
     {"ptr.far"}, 1, ""},
    {"missing_listing_file",
     [](BbsTree& t) {
       WorkedExampleArea(t);
       t.Write("ptr.far", Lines({"C:\\BBS\\AREA9.LST Gone", "C:\\BBS\\FILES\\AREA7.LST b"}));
     },
     {"ptr.far"}, 1, "korvantx: run stopped early: File not found: C:\\BBS\\AREA9.LST Gone\n"},
    {"directory_prefixes",
     [](BbsTree& t) {
       t.Write("a-drive/AREA1.LST", Lines({"a.zip on drive a ' Ann"}));
       t.Write("a-drive/A.ZIP", "A", Utc(2005, 3, 7, 9, 4));
       t.Write("d-drive/files/a.lst", Lines({"d.zip on drive d ' Dee"}));
       t.Write("d-drive/files/d.zip", "DD", Utc(2000, 10, 11, 12, 13));
       t.Write("bbs/a.lst", Lines({"c.zip relative to the current folder ' Cee"}));
       t.Write("c.zip", "CCC", Utc(1999, 12, 31, 23, 59, 58));
       t.Write("ptr.far", Lines({"A:AREA1.LST x", "D:FILES\\A.LST x", "C:/BBS/A.LST x"}));
     },
     {"ptr.far"}, 0, "", {{"KORVANTX_DRIVE_A", "a-drive"}, {"KORVANTX_DRIVE_D", "d-drive"}}},
    {"listing_lines",
     [](BbsTree& t) {
       t.Write("bbs/files/Advent.zip", std::string(45123, 'a'));
       t.Write("bbs/files/x.zip", "x", Utc(1980, 1, 1, 0, 0, 0));
       t.Write("bbs/files/y.zip", "");
       t.Write("bbs/files/z.zip", "zz");
       t.Write("bbs/files/LONGERNAME.ZIP", "l");
       t.Write("bbs/files/averyveryverylongname.zip", "v");
       t.Write("bbs/files/ThirteenC.zip", "t");
       t.Sparse("bbs/files/big.dat", 10000000);
       t.Sparse("bbs/files/huge.dat", 123456789);
       t.Write("bbs/files/area7.lst",
               Lines({"",
                      " indented lines are passed over ' x",
                      "*starred ' x",
                      ";semicolon ' x",
                      "!bang ' x",
                      "x.zip The users' guide ' Owl",
                      "y.zip mark at the very end ' ",
                      "z.zip long uploader ' ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghij",
                      "advent.zip  Cave adventure game  ' Night Owl",
                      "advent.zip  listed twice  ' Night Owl",
                      "thirteenc.zip thirteen bytes ' t",
                      "longername.zip fourteen bytes ' l",
                      "averyveryverylongname.zip long ' v",
                      "big.dat ten million ' b",
                      "huge.dat more ' h",
                      "nouploader.zip this line names nobody",
                      "missing.zip not on disk ' m",
                      "\tTab.zip a tab starts it ' t"}));
       t.Write("ptr.far", Lines({"C:\\BBS\\FILES\\AREA7.LST Games"}));
     },
     {"ptr.far"}, 0, ""},
    {"entries_that_cannot_be_opened",
     [](BbsTree& t) {
       t.Folder("bbs/files/subdir");
       t.Fifo("bbs/files/pipe");
       t.Write("bbs/files/ok.zip", "ok");
       t.Write("bbs/files/area1.lst",
               Lines({"subdir a folder ' s", "pipe a fifo ' p", "a*.zip wildcard ' w",
                      "a+b.zip bad name ' b", "..\\..\\..\\..\\up.zip above the root ' u",
                      "ok.zip fine ' o"}));
       t.Write("ptr.far", Lines({"C:\\BBS\\FILES\\AREA1.LST x"}));
     },
     {"ptr.far"}, 0, ""},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CatalogE2eTest : public ::testing::TestWithParam<Case> {};

TEST_P(CatalogE2eTest, ConsoleCatalogueAndStatus) {
  const Case& c = GetParam();
  BbsTree tree;
  c.setup(tree);
  RunOptions options;
  options.args = c.args;
  options.env = c.env;
  RunResult result = tree.Run(options);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.out, Expected(std::string(c.name) + ".out", result.out));
  ASSERT_TRUE(tree.Exists("MASTER.CAT"));
  std::string catalogue = tree.Read("MASTER.CAT");
  EXPECT_EQ(catalogue, Expected(std::string(c.name) + ".cat", catalogue));
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Runs, CatalogE2eTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CatalogE2eRun, TheWorkedCatalogueLine) {
  BbsTree tree;
  WorkedExampleArea(tree);
  tree.Write("PTR.FAR", SixEmptyAreas() + Lines({"C:\\BBS\\FILES\\AREA7.LST Games and puzzles"}));
  RunResult result = tree.Run({"ptr.far"});
  // Name in 1-10, date in 14-21, the size's sign blank in 24 and its digits in 25-29, the
  // uploader's blank in 32 and its name in 33-41, the label in 76-78: 78 bytes and CR LF.
  const std::string line = "advent.zip" + std::string(3, ' ') + "03/15/91" + std::string(2, ' ') +
                           " 45123" + std::string(2, ' ') + " NIGHT OWL" + std::string(34, ' ') +
                           "  7";
  ASSERT_EQ(line.size(), 78u);
  EXPECT_EQ(tree.Read("MASTER.CAT"), line + "\r\n");
  EXPECT_NE(result.out.find("Working on pseudo-dir area :C:\\BBS\\FILES\\AREA7.LST        7\r\n"),
            std::string::npos);
  EXPECT_EQ(result.status, 0);
}

TEST(CatalogE2eRun, AreaLabelsGrowWithoutPadding) {
  BbsTree tree;
  tree.Write("bbs/e.lst", "");
  std::string pointer;
  for (int i = 0; i < 1000; ++i) pointer += "C:\\BBS\\E.LST area\r\n";
  tree.Write("ptr.far", pointer);
  RunResult result = tree.Run({"ptr.far"});
  const std::string progress = "Working on pseudo-dir area :C:\\BBS\\E.LST";
  // 40 columns, so the zone move brings the label to column 42.
  for (const char* label : {"  1", "  9", " 10", " 99", "100", "1000"}) {
    EXPECT_NE(result.out.find(progress + std::string(2, ' ') + label + "\r\n"), std::string::npos)
        << label;
  }
  EXPECT_EQ(result.status, 0);
}

TEST(CatalogE2eRun, AFullDiskWhileWritingIsReportedNotSkipped) {
  if (UnderWine()) {
    GTEST_SKIP() << "a file size limit (RLIMIT_FSIZE) is POSIX's; under it wine cannot start";
  }
  BbsTree tree;
  std::string listing;
  for (int i = 0; i < 20; ++i) {
    std::string name = "file" + std::to_string(i) + ".zip";
    tree.Write("bbs/" + name, "x");
    listing += name + " a file ' Uploader\r\n";
  }
  tree.Write("bbs/area1.lst", listing);
  tree.Write("ptr.far", Lines({"C:\\BBS\\AREA1.LST x"}));
  RunOptions options;
  options.args = {"ptr.far"};
  options.fileSizeLimit = 600;  // the first 512-byte block fits, the second does not
  RunResult result = tree.Run(options);
  EXPECT_EQ(result.out.find("Can't open"), std::string::npos);
  EXPECT_NE(result.out.find("\r\nDisk full in line 52 of module KORVANTM at address "),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.status, 1);
  std::string catalogue = tree.Read("MASTER.CAT");
  ASSERT_GE(catalogue.size(), 512u);
  // Every line printed before the failure reached the disk in the first block.
  EXPECT_EQ(catalogue.substr(0, 80),
            "file0.zip    03/15/91   1       UPLOADER" + std::string(37, ' ') + "1\r\n");
}

TEST(CatalogE2eRun, AFullDiskAtTheLastBlockIsReportedOnLine500) {
  if (UnderWine()) {
    GTEST_SKIP() << "a file size limit (RLIMIT_FSIZE) is POSIX's; under it wine cannot start";
  }
  BbsTree tree;
  tree.Write("bbs/a.zip", "a");
  tree.Write("bbs/b.zip", "b");
  tree.Write("bbs/area1.lst", Lines({"a.zip x ' U", "b.zip x ' U"}));
  tree.Write("ptr.far", Lines({"C:\\BBS\\AREA1.LST x"}));
  RunOptions options;
  options.args = {"ptr.far"};
  options.fileSizeLimit = 100;
  RunResult result = tree.Run(options);
  EXPECT_NE(result.out.find("\r\nDisk full in line 500 of module KORVANTM at address "),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.status, 1);
}

TEST(CatalogE2eRun, NoMappedFolderHoldsTheWorkingDirectory) {
  if (UnderWine()) {
    GTEST_SKIP() << "on Windows the real drives exist: the working directory always lies on one";
  }
  BbsTree tree;
  tree.Folder("elsewhere");
  RunOptions options;
  options.args = {"ptr.far"};
  options.cwd = "elsewhere";
  options.env = {{"KORVANTX_DRIVE_C", tree.HostPath("bbs-only")}};
  tree.Folder("bbs-only");
  RunResult result = tree.Run(options);
  EXPECT_EQ(result.out, "\r\nError during run-time initialization\r\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("korvantx: "), std::string::npos);
  EXPECT_FALSE(tree.Exists("elsewhere/MASTER.CAT"));
}

}  // namespace
}  // namespace korvantx::e2e
