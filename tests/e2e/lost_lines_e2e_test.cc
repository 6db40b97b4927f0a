// Lines that a sysop's editing leaves in a pointer or listing file and that the line rules
// read otherwise than the sysop meant: an LF line end appended to a DOS text file, a last
// pointer line of blanks, a UTF-8 byte-order mark. None is lost in silence, and each run gives
// the same bytes with and without the read-ahead's threads.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/bbs_tree.h"

namespace korvantx::e2e {
namespace {

// What an LF line end in a DOS text file is told with, after the words that name the line.
const std::string kHeldLf =
    " holds an LF line end, but the file's lines end in CR (CR LF), so the text after the LF"
    " is read as part of this line; save the file with one kind of line end (all CR LF, or"
    " all LF)\n";

const std::string kBom = "\xEF\xBB\xBF";

// Three areas of the board, their files dated, their listings with the line ends given.
void Board(BbsTree& t, const std::string& games, const std::string& utils) {
  t.Write("files/games/advent.zip", std::string(45123, 'a'), Utc(1991, 3, 15, 10, 30));
  t.Write("files/games/chess.zip", "c", Utc(1992, 1, 2));
  t.Write("files/games/doom.zip", "dd", Utc(1993, 12, 10));
  t.Write("files/utils/pkz.exe", std::string(300, 'p'), Utc(1993, 4, 5));
  t.Write("files/utils/disk.zip", "dd", Utc(1994, 6, 7));
  t.Write("files/docs/rules.txt", "r", Utc(1995, 8, 9));
  t.Write("files/games/games.lst", games);
  t.Write("files/utils/utils.lst", utils);
  t.Write("files/docs/docs.lst", "rules.txt House rules ' Sysop\r\n");
}

const std::string kGames = "advent.zip Cave adventure ' Night Owl\r\n";
const std::string kUtils = "pkz.exe The packer ' Phil\r\ndisk.zip Disk tools ' Norton\r\n";
const std::string kGamesArea = "C:\\FILES\\GAMES\\GAMES.LST Games";
const std::string kUtilsArea = "C:\\FILES\\UTILS\\UTILS.LST Utilities";
const std::string kDocsArea = "C:\\FILES\\DOCS\\DOCS.LST Documents";

// A board whose pointer file holds these bytes.
std::function<void(BbsTree&)> Pointer(const std::string& pointer, const std::string& games = kGames,
                                      const std::string& utils = kUtils) {
  return [=](BbsTree& t) {
    Board(t, games, utils);
    t.Write("MASTER.CAT", "AN OLD LINE\r\n");
    t.Write("files.far", pointer);
  };
}

struct Case {
  const char* name;
  std::function<void(BbsTree&)> setup;
  int status;
  std::string err;  // standard error, exactly; @ROOT@ stands for the tree's host folder
  // When given, a board whose console and catalogue the run must give byte for byte.
  std::function<void(BbsTree&)> sameAs = nullptr;
};

const std::string kClosing3 = "; catalogue @ROOT@/MASTER.CAT written\n";

const Case kCases[] = {
    // echo >> on a CR LF pointer file: the two areas echoed are one line by the DOS rules, so
    // the Documents area is missing from the catalogue, as designed, but said.
    {"lf_appended_to_a_dos_pointer_file",
     Pointer(kGamesArea + "\r\n" + kUtilsArea + "\n" + kDocsArea + "\n"), 0,
     "korvantx: pointer line 2 of files.far" + kHeldLf +
         "korvantx: 3 entries catalogued in 2 areas; 0 files could not be opened; 0 lines"
         " skipped; 1 line holds an LF line end" +
         kClosing3},
    // Twice echo >> on a CR LF listing: the second file's line joins the first's uploader, and
    // the catalogue line holds the LF, as designed.
    {"lf_appended_to_a_dos_listing",
     Pointer(kGamesArea + "\r\n" + kUtilsArea + "\r\n",
             kGames + "chess.zip Chess ' Deep Blue\n" + "doom.zip Doom ' id\n"),
     0,
     "korvantx: area 1, line 2 of C:\\FILES\\GAMES\\GAMES.LST" + kHeldLf +
         "korvantx: 4 entries catalogued in 2 areas; 0 files could not be opened; 0 lines"
         " skipped; 1 line holds an LF line end" +
         kClosing3},
    // A comment line that took an area along, and a remark line that took an entry along:
    // comments hide nothing in silence either. Each line is counted once.
    {"lf_in_comment_and_remark_lines",
     Pointer(
         ";the areas\r\n" + kGamesArea + "\r\n;closed\n" + kUtilsArea + "\r\n" + kDocsArea + "\r\n",
         kGames + "* more games\n" + "chess.zip Chess ' Deep Blue\r\n"),
     0,
     "korvantx: area 1, line 2 of C:\\FILES\\GAMES\\GAMES.LST" + kHeldLf +
         "korvantx: pointer line 3 of files.far" + kHeldLf +
         "korvantx: 2 entries catalogued in 2 areas; 0 files could not be opened; 0 lines"
         " skipped; 2 lines hold an LF line end" +
         kClosing3},
    // A CR LF and an LF after the last line: a line of one LF, with no uploader, skipped as
    // designed; in the pointer file's blank lines at its end, an LF is told by its number.
    {"lf_after_the_last_line_end",
     Pointer(kGamesArea + "\r\n" + kUtilsArea + "\r\n\r\n;old\n;areas\r\n", kGames + "\n"), 0,
     "korvantx: area 1, line 2 of C:\\FILES\\GAMES\\GAMES.LST" + kHeldLf +
         "korvantx: area 1, line 2 of C:\\FILES\\GAMES\\GAMES.LST: no uploader name (no \"' \"),"
         " skipped: \\x0A\n"
         "korvantx: pointer line 4 of files.far" +
         kHeldLf +
         "korvantx: 3 entries catalogued in 2 areas; 0 files could not be opened; 1 line"
         " skipped; 2 lines hold an LF line end" +
         kClosing3},
    // A last pointer line of blanks, or of blanks and tabs with empty and comment lines after
    // it, ends the pointer file as an empty one does: the catalogue of the lines before it.
    {"a_last_pointer_line_of_blanks_ends_the_pointer_file",
     Pointer(kGamesArea + "\r\n" + kUtilsArea + "\r\n   \r\n"), 0, "",
     Pointer(kGamesArea + "\r\n" + kUtilsArea + "\r\n")},
    {"blanks_and_tabs_comments_and_empty_lines_end_the_pointer_file",
     Pointer(kGamesArea + "\r\n" + kUtilsArea + "\r\n \t \r\n;closed\r\n\r\n\t\r\n!old\r\n"), 0, "",
     Pointer(kGamesArea + "\r\n" + kUtilsArea + "\r\n")},
    {"an_empty_line_then_blanks_end_the_pointer_file",
     Pointer(kGamesArea + "\r\n" + kUtilsArea + "\r\n\r\n;closed\r\n  \r\n"), 0, "",
     Pointer(kGamesArea + "\r\n" + kUtilsArea + "\r\n")},
    {"a_last_line_of_blanks_in_a_unix_pointer_file",
     Pointer(kGamesArea + "\n" + kUtilsArea + "\n  \n"), 0, "",
     Pointer(kGamesArea + "\n" + kUtilsArea + "\n")},
    // With an area after it, a line of blanks is what it always was: a line that names no
    // listing, which stops the run; a line of tabs one without a blank.
    {"a_line_of_blanks_before_an_area_stops_the_run",
     Pointer(kGamesArea + "\r\n   \r\n;closed\r\n" + kUtilsArea + "\r\n"), 1,
     "korvantx: run stopped: pointer line 2 begins with a blank, so it names no listing; write"
     " the listing's DOS path first, then a blank and the area's name\n"
     "korvantx: MASTER.CAT left as it was: pointer line 2 names no folder of a listing\n"
     "korvantx: 1 entry checked in 2 areas; 0 files could not be opened; 0 lines skipped;"
     " catalogue @ROOT@/MASTER.CAT left as it was\n"},
    {"a_line_of_tabs_before_an_area_stops_the_run",
     Pointer(kGamesArea + "\r\n\t\r\n\r\n" + kUtilsArea + "\r\n"), 1,
     "korvantx: run stopped early: pointer line 2 has no blank after its path: \\t; write a"
     " blank and the area's name after the path\n"
     "korvantx: MASTER.CAT left as it was: the run stopped before the end of the pointer file\n"
     "korvantx: 1 entry checked in 1 area; 0 files could not be opened; 0 lines skipped;"
     " catalogue @ROOT@/MASTER.CAT left as it was\n"},
    // A byte-order mark at the start of the pointer file and of a listing, DOS or Unix, is no
    // part of their first line.
    {"byte_order_marks_at_the_start_of_the_files",
     Pointer(kBom + kGamesArea + "\r\n" + kUtilsArea + "\r\n", kBom + kGames,
             kBom + "pkz.exe The packer ' Phil\ndisk.zip Disk tools ' Norton\n"),
     0, "", Pointer(kGamesArea + "\r\n" + kUtilsArea + "\r\n")},
    {"a_byte_order_mark_before_a_comment_and_in_an_empty_looking_listing",
     Pointer(kBom + ";the areas\n" + kGamesArea + "\n" + kUtilsArea + "\n", kBom, kUtils), 0, "",
     Pointer(kGamesArea + "\r\n" + kUtilsArea + "\r\n", "", kUtils)},
    // Only the very first bytes: a mark further on is part of its line.
    {"a_byte_order_mark_after_the_start_is_kept",
     Pointer(kGamesArea + "\r\n" + kUtilsArea + "\r\n", kGames,
             kBom + kBom + "pkz.exe The packer, Phil\r\n" + "disk.zip Disk tools ' Norton\r\n"),
     0,
     "korvantx: area 2, line 1 of C:\\FILES\\UTILS\\UTILS.LST: no uploader name (no \"' \"),"
     " skipped: \xEF\xBB\xBFpkz.exe The packer, Phil\n"
     "korvantx: 2 entries catalogued in 2 areas; 0 files could not be opened; 1 line skipped" +
         kClosing3},
    // On standard error a byte from 80h up shows as it is only within a valid UTF-8 character;
    // a C1 control (9Bh, which some terminals take for ESC [) is shown escaped however it comes.
    {"bytes_that_are_no_utf8_are_shown_escaped",
     Pointer(kGamesArea + "\r\n" + kUtilsArea + "\r\n",
             kGames + "caf\xE9 \x9B[2J \xC2\x9B[2J \xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xED\xA0\x80"
                      " \xF0\x9F\x92\xBE \xC0\xAF\xFF end\r\n"),
     0,
     "korvantx: area 1, line 2 of C:\\FILES\\GAMES\\GAMES.LST: no uploader name (no \"' \"),"
     " skipped: caf\\xE9 \\x9B[2J \\xC2\\x9B[2J \xC3\xA9t\xC3\xA9 \xE2\x82\xAC \\xED\\xA0\\x80"
     " \xF0\x9F\x92\xBE \\xC0\\xAF\\xFF end\n"
     "korvantx: 3 entries catalogued in 2 areas; 0 files could not be opened; 1 line skipped" +
         kClosing3},
};

class LostLinesE2eTest : public ::testing::TestWithParam<Case> {};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

TEST_P(LostLinesE2eTest, SaidOnStandardErrorAndTheSameWithTheThreads) {
  const Case& c = GetParam();
  for (const char* threads : {"0", "8"}) {
    SCOPED_TRACE(std::string("KORVANTX_READ_AHEAD=") + threads);
    BbsTree tree;
    c.setup(tree);
    RunOptions options;
    options.args = {"files.far"};
    options.env = {{"KORVANTX_READ_AHEAD", threads}};
    const RunResult got = tree.Run(options);
    ASSERT_FALSE(got.timedOut);
    const std::string catalogue = tree.Read("MASTER.CAT");
    EXPECT_EQ(got.out, Expected(std::string(c.name) + ".out", got.out));
    EXPECT_EQ(catalogue, Expected(std::string(c.name) + ".cat", catalogue));
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.err, Rooted(c.err, tree));
    if (c.sameAs) {
      BbsTree same;
      c.sameAs(same);
      const RunResult want = same.Run(options);
      EXPECT_EQ(got.out, want.out);
      EXPECT_EQ(catalogue, same.Read("MASTER.CAT"));
      EXPECT_EQ(got.status, want.status);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, LostLinesE2eTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace korvantx::e2e
