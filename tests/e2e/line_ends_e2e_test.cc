// Pointer and listing files saved with Unix line ends (LF) are read as text, one line per LF,
// and give the catalogue and console of the same board saved with DOS line ends (CR LF).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/bbs_tree.h"

namespace korvantx::e2e {
namespace {

// The lines of a file joined with the line end given for each (the last for all the rest).
std::string Joined(const std::vector<std::string>& lines, const std::vector<std::string>& ends) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += lines[i] + ends[std::min(i, ends.size() - 1)];
  return out;
}

const std::vector<std::string> kPointer = {
    "; the areas of a small board", "C:\\BBS\\GAMES\\GAMES.LST Games",
    "!C:\\BBS\\OLD\\OLD.LST closed", "C:\\BBS\\UTILS\\UTILS.LST Utilities",
    "C:\\BBS\\TEXT\\TEXT.LST Texts"};
const std::vector<std::string> kGames = {"* Games", "advent.zip Cave adventure ' Night Owl", "",
                                         " indented, passed over ' x",
                                         "chess.zip Chess against the machine ' Deep Blue"};
const std::vector<std::string> kUtils = {"pkz.exe The packer ' Phil", "; a comment",
                                         "nobody.zip this line names nobody",
                                         "disk.zip Disk tools ' Norton"};
const std::vector<std::string> kText = {"rules.txt House rules ' Sysop", "lost.txt not there ' x"};

// The board with the line ends given for each of its files.
struct Ends {
  std::vector<std::string> pointer, games, utils, text;
};

void Board(BbsTree& t, const Ends& ends) {
  t.Write("bbs/Games/Advent.zip", std::string(45123, 'a'), Utc(1991, 3, 15, 10, 30));
  t.Write("bbs/Games/chess.zip", "c", Utc(1992, 1, 2));
  t.Write("bbs/Utils/PKZ.EXE", std::string(300, 'p'), Utc(1993, 4, 5));
  t.Write("bbs/Utils/Disk.zip", "dd", Utc(1994, 6, 7));
  t.Write("bbs/Text/Rules.txt", "r", Utc(1995, 8, 9));
  t.Write("bbs/files.far", Joined(kPointer, ends.pointer));
  t.Write("bbs/Games/games.lst", Joined(kGames, ends.games));
  t.Write("bbs/Utils/utils.lst", Joined(kUtils, ends.utils));
  t.Write("bbs/Text/text.lst", Joined(kText, ends.text));
}

TEST(LineEndsE2e, UnixTextFilesGiveTheCatalogueOfTheDosCopy) {
  const std::vector<std::string> dos = {"\r\n"};
  const std::vector<std::string> lf = {"\n"};
  static const struct {
    const char* name;
    Ends ends;
  } cases[] = {
      {"every file with LF line ends", {lf, lf, lf, lf}},
      {"a Unix pointer file, DOS listings", {lf, dos, dos, dos}},
      {"a DOS pointer file, a mix of listings", {dos, lf, dos, lf}},
      // The first line end decides: an LF file with CR LF lines inside, each a line end.
      {"LF files with a CR LF line inside",
       {{"\n", "\r\n", "\n"}, {"\n", "\n", "\r\n"}, lf, {"\n", "\r\n"}}},
      // A file whose last line has no line end at all.
      {"LF files without the last line end", {{"\n", "\n", "\n", "\n", ""}, lf, lf, lf}},
  };
  BbsTree reference;
  Board(reference, {dos, dos, dos, dos});
  RunOptions options;
  options.args = {"C:\\BBS\\FILES.FAR"};
  const RunResult want = reference.Run(options);
  ASSERT_EQ(want.status, 0) << want.err;
  const std::string wantCatalogue = reference.Read("MASTER.CAT");
  ASSERT_NE(wantCatalogue.find("chess.zip"), std::string::npos);
  ASSERT_NE(wantCatalogue.find("rules.txt"), std::string::npos);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BbsTree tree;
    Board(tree, c.ends);
    const RunResult got = tree.Run(options);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(tree.Read("MASTER.CAT"), wantCatalogue);
    EXPECT_EQ(RootShownAs(got.err, tree, "@ROOT@"), RootShownAs(want.err, reference, "@ROOT@"))
        << "no word on line ends";
  }
}

// A file whose first line end is a CR is read by the DOS rules: an LF on its own ends no line
// there. Within a description it changes nothing; before the uploader mark it keeps the line
// whole, where a Unix reading would split it into a line without an uploader.
TEST(LineEndsE2e, AStrayLfInADosFileEndsNoLine) {
  BbsTree tree;
  tree.Write("bbs/a.zip", "a", Utc(1990, 1, 1));
  tree.Write("bbs/b.zip", "bb", Utc(1990, 1, 2));
  tree.Write("bbs/area.lst", "a.zip the first ' Ann\r\nb.zip the\nsecond ' Bob\r\n");
  tree.Write("ptr.far", "C:\\BBS\\AREA.LST x\r\n");
  BbsTree clean;
  clean.Write("bbs/a.zip", "a", Utc(1990, 1, 1));
  clean.Write("bbs/b.zip", "bb", Utc(1990, 1, 2));
  clean.Write("bbs/area.lst", "a.zip the first ' Ann\r\nb.zip the second ' Bob\r\n");
  clean.Write("ptr.far", "C:\\BBS\\AREA.LST x\r\n");
  const RunResult got = tree.Run({"ptr.far"});
  const RunResult want = clean.Run({"ptr.far"});
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(tree.Read("MASTER.CAT"), clean.Read("MASTER.CAT"));
  EXPECT_NE(tree.Read("MASTER.CAT").find("b.zip"), std::string::npos);
}

}  // namespace
}  // namespace korvantx::e2e
