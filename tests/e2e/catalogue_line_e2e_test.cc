// The lines of MASTER.CAT, written by the whole program in a temporary BBS tree: each field in
// its columns, dates and sizes of every range, and the area labels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/bbs_tree.h"
#include "e2e/expected_run.h"

namespace korvantx::e2e {
namespace {

const ExpectedRun kRuns[] = {
    {"worked_example",
     [](BbsTree& t) {
       WorkedExampleArea(t);
       t.Write("bbs/ptr.far",
               SixEmptyAreas() + Lines({"C:\\BBS\\FILES\\AREA7.LST Games and puzzles"}));
     },
     {"bbs\\ptr.far"},
     0,
     ""},
    // Dates outside the DOS range are shown as they are, before 1970 too.
    {"dates_outside_the_dos_range",
     [](BbsTree& t) {
       t.Write("bbs/old.zip", "o", Utc(1965, 6, 1, 23, 59, 59));
       t.Write("bbs/epoch.zip", "e", Utc(1970, 1, 1, 0, 0, 1));  // 0 would be the default date
       t.Write("bbs/late.zip", "l", Utc(2150, 12, 31, 12));
       t.Write("bbs/dates.lst", Lines({"old.zip from 1965 ' a", "epoch.zip the epoch ' b",
                                       "late.zip from 2150 ' c"}));
       t.Write("ptr.far", Lines({"C:\\BBS\\DATES.LST Dates"}));
     },
     {"ptr.far"},
     0,
     ""},
    // Times at the edges of 32-bit seconds, signed and unsigned, and just past them: shown as
    // every other date, on 32-bit systems too.
    {"dates_at_the_edges_of_32_bit_seconds",
     [](BbsTree& t) {
       t.Write("bbs/first.zip", "f", Utc(1901, 12, 13, 20, 45, 52));  // -2^31
       t.Write("bbs/last.zip", "l", Utc(2038, 1, 19, 3, 14, 7));      // 2^31 - 1
       t.Write("bbs/past.zip", "p", Utc(2038, 1, 19, 3, 14, 8));      // 2^31
       t.Write("bbs/later.zip", "r", Utc(2038, 2, 1, 12));
       t.Write("bbs/ulast.zip", "u", Utc(2106, 2, 7, 6, 28, 15));  // 2^32 - 1
       t.Write("bbs/upast.zip", "v", Utc(2106, 2, 7, 6, 28, 16));  // 2^32
       t.Write("bbs/edges.lst",
               Lines({"first.zip the first 32-bit second ' a", "last.zip the last ' b",
                      "past.zip one past it ' c", "later.zip February 2038 ' d",
                      "ulast.zip the last unsigned ' e", "upast.zip one past it ' f"}));
       t.Write("ptr.far", Lines({"C:\\BBS\\EDGES.LST Edges"}));
     },
     {"ptr.far"},
     0,
     ""},
};

class CatalogueLineE2eTest : public ::testing::TestWithParam<ExpectedRun> {};

TEST_P(CatalogueLineE2eTest, ConsoleCatalogueAndStatus) { ExpectTheRun(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Runs, CatalogueLineE2eTest, ::testing::ValuesIn(kRuns), NameOfRun);

TEST(CatalogueLineE2e, TheWorkedCatalogueLine) {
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

TEST(CatalogueLineE2e, SizesOf2GiBAndMoreAreShownInFull) {
  static const struct {
    const char* name;
    long long size;
    const char* sizeText;
  } cases[] = {
      {"max32.dat", 2147483647LL, " 2147483647"},
      {"twogib.dat", 2147483648LL, " 2147483648"},
      {"threegib.dat", 3221225472LL, " 3221225472"},
      {"fourgib.dat", 4294967296LL, " 4294967296"},
      {"fourgib1.dat", 4294967297LL, " 4294967297"},
      {"onetib.dat", 1099511627776LL, " 1099511627776"},
  };
  BbsTree tree;
  std::string listing;
  std::string expected;
  for (const auto& c : cases) {
    tree.Sparse(std::string("bbs/") + c.name, c.size, Utc(2024, 2, 29));
    listing += std::string(c.name) + " a disc image ' Sysop\r\n";
    // Name, date from column 14, size from column 24; the size reaches past column 32, so the
    // uploader and the label stand on a second line from column 32.
    std::string first = c.name;
    first.resize(13, ' ');
    first += "02/29/24  ";
    first += c.sizeText;
    expected += first + "\r\n" + std::string(31, ' ') + " SYSOP" + std::string(38, ' ') + "  1\r\n";
  }
  tree.Write("bbs/area1.lst", listing);
  tree.Write("ptr.far", Lines({"C:\\BBS\\AREA1.LST Images"}));
  RunResult result = tree.Run({"ptr.far"});
  EXPECT_EQ(tree.Read("MASTER.CAT"), expected);
  EXPECT_EQ(result.status, 0);
}

TEST(CatalogueLineE2e, AreaLabelsGrowWithoutPadding) {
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
}  // namespace
}  // namespace korvantx::e2e
