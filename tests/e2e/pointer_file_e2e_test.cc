// The lines of the pointer file, run by the whole program in a temporary BBS tree: comments,
// blank and empty lines, the listing paths and what stops the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/bbs_tree.h"
#include "e2e/expected_run.h"

namespace korvantx::e2e {
namespace {

// Runs the whole program on small pointer files, each row being one case. A row's setup function
// fills a temporary tree, then come the arguments, the exit status, the whole of standard error
// with @ROOT@ for the tree's folder, and, where drives matter, the variables that map them. The
// fixture and the instantiation at the end turn each row into a test of its own, so a new case
// needs only a new row. Rows that stop early put a good area after the bad line, and the counts in
// the message then show that it was not reached.
const ExpectedRun kRuns[] = {
    {"comments_take_no_number",
     [](BbsTree& t) {
       // The expected counts here rest on this area: EMPTY.LST adds 0 entries and AREA7.LST adds
       // 1.
       WorkedExampleArea(t);
       // Comments stand before, between and after the two areas, with both marks, so an area
       // numbered by its line would come out as 2 and 5 instead of 1 and 2.
       t.Write("ptr.far", Lines({";first", "C:\\BBS\\FILES\\EMPTY.LST a", "!second", "; third",
                                 "C:\\BBS\\FILES\\AREA7.LST b", ";last"}));
     },
     {"ptr.far"},
     0,
     ""},
    {"empty_pointer_line_stops_the_run",
     [](BbsTree& t) {
       WorkedExampleArea(t);
       t.Write("ptr.far",
               Lines({"C:\\BBS\\FILES\\EMPTY.LST a", "", "C:\\BBS\\FILES\\AREA7.LST b"}));
     },
     {"ptr.far"},
     1,
     "korvantx: run stopped early: pointer line 2 is empty, and more lines follow it: remove"
     " it, or make it a comment with a \";\" at its start\n"
     "korvantx: 0 entries checked in 1 area; 0 files could not be opened; 0 lines skipped;"
     " catalogue @ROOT@/MASTER.CAT not written (there was none)\n"},
    // An editor's blank lines at the end, with only comments among them, end the pointer file:
    // the catalogue is whole and takes the old one's place.
    {"blank_lines_at_the_end_of_the_pointer_file",
     [](BbsTree& t) {
       WorkedExampleArea(t);
       // An older catalogue has to be there for its replacement to show; the rows that fail start
       // without one, hence their "there was none".
       t.Write("MASTER.CAT", "AN OLD LINE\r\n");
       t.Write("ptr.far", Lines({"C:\\BBS\\FILES\\AREA7.LST a", "", ";closed", "", "!old", ""}));
     },
     {"ptr.far"},
     0,
     ""},
    {"unix_blank_line_at_the_end_of_the_pointer_file",
     [](BbsTree& t) {
       WorkedExampleArea(t);
       t.Write("MASTER.CAT", "AN OLD LINE\r\n");
       t.Write("ptr.far", "C:\\BBS\\FILES\\AREA7.LST a\n\n");
     },
     {"ptr.far"},
     0,
     ""},
    // A line of blanks is an editor's blank line too.
    {"empty_pointer_line_before_a_line_of_blanks_ends_the_pointer_file",
     [](BbsTree& t) {
       WorkedExampleArea(t);
       t.Write("MASTER.CAT", "AN OLD LINE\r\n");
       // The last line holds two blanks. Taken for an area's line it would begin with a blank and
       // name no listing, which stops the run with status 1, as in leading_blank_gives_empty_path.
       t.Write("ptr.far", Lines({"C:\\BBS\\FILES\\AREA7.LST a", "", ";closed", "  "}));
     },
     {"ptr.far"},
     0,
     ""},
    {"overlong_pointer_line_stops_the_run",
     [](BbsTree& t) {
       WorkedExampleArea(t);
       t.Write("ptr.far", Lines({"C:\\BBS\\FILES\\AREA7.LST a", std::string(40000, 'x') + " b",
                                 "C:\\BBS\\FILES\\AREA7.LST c"}));
     },
     {"ptr.far"},
     1,
     "korvantx: run stopped early: pointer line 2 is longer than 32766 bytes, the most a line"
     " may hold\n"
     "korvantx: 1 entry checked in 1 area; 0 files could not be opened; 0 lines skipped;"
     " catalogue @ROOT@/MASTER.CAT not written (there was none)\n"},
    {"blankless_pointer_line_stops_the_run",
     [](BbsTree& t) {
       WorkedExampleArea(t);
       t.Write("ptr.far", Lines({"C:\\BBS\\FILES\\AREA7.LST", "C:\\BBS\\FILES\\AREA7.LST b"}));
     },
     {"ptr.far"},
     1,
     "korvantx: run stopped early: pointer line 1 has no blank after its path:"
     " C:\\BBS\\FILES\\AREA7.LST; write a blank and the area's name after the path\n"
     "korvantx: 0 entries checked in 0 areas; 0 files could not be opened; 0 lines"
     " skipped; catalogue @ROOT@/MASTER.CAT not written (there was none)\n"},
    {"leading_blank_gives_empty_path",
     [](BbsTree& t) { t.Write("ptr.far", Lines({" C:\\BBS\\FILES\\AREA7.LST b"})); },
     {"ptr.far"},
     1,
     "korvantx: run stopped: pointer line 1 begins with a blank, so it names no listing;"
     " write the listing's DOS path first, then a blank and the area's name\n"
     "korvantx: 0 entries checked in 1 area; 0 files could not be opened; 0 lines skipped;"
     " catalogue @ROOT@/MASTER.CAT not written (there was none)\n"},
    {"path_without_separator",
     [](BbsTree& t) { t.Write("ptr.far", Lines({"AREA1.LST General"})); },
     {"ptr.far"},
     1,
     "korvantx: run stopped: pointer line 1 names its listing without a drive or folder:"
     " AREA1.LST; write its DOS path, as in C:\\FILES\\AREA1.LST (or C:AREA1.LST for the"
     " current folder)\n"
     "korvantx: 0 entries checked in 1 area; 0 files could not be opened; 0 lines skipped;"
     " catalogue @ROOT@/MASTER.CAT not written (there was none)\n"},
    {"missing_listing_file",
     [](BbsTree& t) {
       WorkedExampleArea(t);
       t.Write("ptr.far", Lines({"C:\\BBS\\AREA9.LST Gone", "C:\\BBS\\FILES\\AREA7.LST b"}));
     },
     {"ptr.far"},
     1,
     "korvantx: run stopped early: pointer line 1: the listing C:\\BBS\\AREA9.LST is not"
     " found in @ROOT@/bbs/ (case ignored) (C: is @ROOT@); fix the path in that line, or make the"
     " line a comment with a \";\" at its start\n"
     "korvantx: 0 entries checked in 1 area; 0 files could not be opened; 0 lines skipped;"
     " catalogue @ROOT@/MASTER.CAT not written (there was none)\n"},
    // A pointer file with Unix line ends is read as text: each LF ends a line.
    {"unix_line_ends_in_the_pointer_file",
     [](BbsTree& t) {
       WorkedExampleArea(t);
       // Were a lone LF no line end, the whole file would be one comment and the area would never
       // be run.
       t.Write("ptr.far", "; my areas\nC:\\BBS\\FILES\\AREA7.LST Games\n");
     },
     {"ptr.far"},
     0,
     ""},
    {"listing_on_a_drive_not_mapped",
     [](BbsTree& t) { t.Write("ptr.far", Lines({"E:\\FILES\\A.LST x"})); },
     {"ptr.far"},
     1,
     "korvantx: run stopped early: pointer line 1: the listing E:\\FILES\\A.LST is on a drive"
     " that does not exist: E: is not mapped (set KORVANTX_DRIVE_E); fix the path in that"
     " line, or make the line a comment with a \";\" at its start\n"
     "korvantx: 0 entries checked in 1 area; 0 files could not be opened; 0 lines skipped;"
     " catalogue @ROOT@/MASTER.CAT not written (there was none)\n"},
    // Only a drive's root may end in "\": a listing path that ends in one does not open, be
    // it a file (the run stops as for a folder missing on the way) or a folder.
    {"listing_path_ending_in_separator_names_a_file",
     [](BbsTree& t) {
       WorkedExampleArea(t);
       // The trailing "\" makes AREA7.LST a folder on the way, so the system answers "Not a
       // directory"; the message shows the name as it is spelled on disk, AREA7.lst.
       t.Write("ptr.far",
               Lines({"C:\\BBS\\FILES\\AREA7.LST\\ trailing", "C:\\BBS\\FILES\\AREA7.LST b"}));
     },
     {"ptr.far"},
     1,
     "korvantx: run stopped early: pointer line 1: the listing C:\\BBS\\FILES\\AREA7.LST\\"
     " cannot be opened: Not a directory (@ROOT@/bbs/Files/AREA7.lst/) (C: is @ROOT@); fix"
     " the path in that line, or make the line a comment with a \";\" at its start\n"
     "korvantx: 0 entries checked in 1 area; 0 files could not be opened; 0 lines skipped;"
     " catalogue @ROOT@/MASTER.CAT not written (there was none)\n"},
    {"listing_path_ending_in_separator_names_a_folder",
     [](BbsTree& t) {
       WorkedExampleArea(t);
       // The same ending on a folder that does exist gets a message of its own.
       t.Write("ptr.far", Lines({"C:\\BBS\\FILES\\ folder", "C:\\BBS\\FILES\\AREA7.LST b"}));
     },
     {"ptr.far"},
     1,
     "korvantx: run stopped early: pointer line 1: the listing C:\\BBS\\FILES\\ is a folder,"
     " not a file: @ROOT@/bbs/Files/ (C: is @ROOT@); fix the path in that line, or make the"
     " line a comment with a \";\" at its start\n"
     "korvantx: 0 entries checked in 1 area; 0 files could not be opened; 0 lines skipped;"
     " catalogue @ROOT@/MASTER.CAT not written (there was none)\n"},
    {"directory_prefixes",
     [](BbsTree& t) {
       t.Write("a-drive/AREA1.LST", Lines({"a.zip on drive a ' Ann"}));
       t.Write("a-drive/A.ZIP", "A", Utc(2005, 3, 7, 9, 4));
       t.Write("d-drive/files/a.lst", Lines({"d.zip on drive d ' Dee"}));
       t.Write("d-drive/files/d.zip", "DD", Utc(2000, 10, 11, 12, 13));
       // The listing lies in bbs but its file c.zip lies in the tree's root, because "/" does not
       // end the area's folder: of C:/BBS/A.LST only "C:" is kept.
       t.Write("bbs/a.lst", Lines({"c.zip relative to the current folder ' Cee"}));
       t.Write("c.zip", "CCC", Utc(1999, 12, 31, 23, 59, 58));
       // An area's folder is its path up to the last "\" or ":". These lines give "A:", "D:FILES\"
       // and "C:", so the files are a-drive/A.ZIP, d-drive/files/d.zip and c.zip in the root.
       // Standard error stays empty only if all three are found.
       t.Write("ptr.far", Lines({"A:AREA1.LST x", "D:FILES\\A.LST x", "C:/BBS/A.LST x"}));
     },
     {"ptr.far"},
     0,
     "",
     {{"KORVANTX_DRIVE_A", "a-drive"}, {"KORVANTX_DRIVE_D", "d-drive"}}},
    // A "/" in the pointer line's path is no folder separator for the area's files: every
    // file is missing, and the first one says why.
    {"slash_in_a_pointer_line_path",
     [](BbsTree& t) {
       // Both files do lie beside their listing, so only the folder taken from the pointer line
       // can make them missing.
       t.Write("bbs/files/a.zip", "a");
       t.Write("bbs/files/b.zip", "b");
       t.Write("bbs/files/area1.lst", Lines({"a.zip first ' Ann", "b.zip second ' Bob"}));
       // The last "\" stands right after "C:", so a.zip is looked for as C:\a.zip. Missing files
       // do not fail the run: the status is 0 and a catalogue is written. The hint about "/" comes
       // once, after the first missing file and not after the second.
       t.Write("ptr.far", Lines({"C:\\BBS/FILES/AREA1.LST slashes"}));
     },
     {"ptr.far"},
     0,
     "korvantx: area 1, line 1 of C:\\BBS/FILES/AREA1.LST: a.zip is not found in @ROOT@/"
     " (case ignored)\n"
     "korvantx: pointer line 1: C:\\BBS/FILES/AREA1.LST holds a \"/\", which does not part the"
     " folders of an area: its files are looked for in C:\\ (@ROOT@/); write \"\\\""
     " between the folders, as in C:\\BBS\\FILES\\AREA1.LST\n"
     "korvantx: area 1, line 2 of C:\\BBS/FILES/AREA1.LST: b.zip is not found in @ROOT@/"
     " (case ignored)\n"
     "korvantx: 0 entries catalogued in 1 area; 2 files could not be opened; 0 lines skipped;"
     " catalogue @ROOT@/MASTER.CAT written\n"},
};

class PointerFileE2eTest : public ::testing::TestWithParam<ExpectedRun> {};

TEST_P(PointerFileE2eTest, ConsoleCatalogueAndStatus) { ExpectTheRun(GetParam()); }

// gtest wants the names NameOfRun returns to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Runs, PointerFileE2eTest, ::testing::ValuesIn(kRuns), NameOfRun);

}  // namespace
}  // namespace korvantx::e2e
