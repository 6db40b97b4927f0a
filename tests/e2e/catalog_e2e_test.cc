// The whole program, run in a temporary BBS tree: console, MASTER.CAT and exit status are
// compared byte for byte with the expected files in data/.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// What an expected .cat file holds where no MASTER.CAT may be.
const std::string kNoCatalogue = "(no MASTER.CAT)\n";

struct Case {
  const char* name;
  std::function<void(BbsTree&)> setup;
  std::vector<std::string> args;
  int status;
  std::string err;  // standard error, exactly; @ROOT@ stands for the tree's host folder
  std::map<std::string, std::string> env = {};
};

const Case kCases[] = {
    {"no_argument",
     [](BbsTree& t) { t.Write("MASTER.CAT", "AN OLD LINE\r\n"); },
     {},
     2,
     "korvantx: usage: korvantx POINTERFILE (korvantx --help tells more)\n"},
    // Where there is no catalogue, none was written (the harness looks for that line).
    {"no_argument_and_no_catalogue",
     [](BbsTree&) {},
     {},
     2,
     "korvantx: usage: korvantx POINTERFILE (korvantx --help tells more)\n"},
    {"blanks_only",
     [](BbsTree&) {},
     {"   "},
     1,
     "korvantx: the command line holds blanks only, no pointer file name; usage: korvantx"
     " POINTERFILE (korvantx --help tells more)\n"},
    {"missing_pointer_file",
     [](BbsTree& t) { t.Write("MASTER.CAT", "AN OLD LINE\r\n"); },
     {"nothere.far"},
     1,
     "korvantx: the pointer file nothere.far is not found in @ROOT@/ (case ignored) (C: is"
     " @ROOT@)\n"},
    {"bad_pointer_name",
     [](BbsTree&) {},
     {"a*.far"},
     1,
     "korvantx: the pointer file a*.far is no DOS file name: it holds \"*\", which a DOS name"
     " may not hold\n"},
    // The character before ":" is the drive, letter or not; a drive that is not there is
    // "Device unavailable", not a bad name.
    {"drive_prefix_digit",
     [](BbsTree&) {},
     {"1:X.FAR"},
     1,
     "korvantx: the pointer file 1:X.FAR is on a drive that does not exist: 1: is no drive\n"},
    {"drive_prefix_at_sign",
     [](BbsTree&) {},
     {"@:X.FAR"},
     1,
     "korvantx: the pointer file @:X.FAR is on a drive that does not exist: @: is no drive\n"},
    {"padded_name_comment_only",
     [](BbsTree& t) {
       t.Write("ptr.far", Lines({"; all areas are", "!closed for now"}));
     },
     {"  ptr.far  "},
     0,
     ""},
    {"worked_example",
     [](BbsTree& t) {
       WorkedExampleArea(t);
       t.Write("bbs/ptr.far",
               SixEmptyAreas() + Lines({"C:\\BBS\\FILES\\AREA7.LST Games and puzzles"}));
     },
     {"bbs\\ptr.far"},
     0,
     ""},
    {"comments_take_no_number",
     [](BbsTree& t) {
       WorkedExampleArea(t);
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
    // A listing that fails before its end is closed and the run goes on with the next area,
    // but the sysop is told what is missing and the exit status says so.
    {"overlong_listing_line_cuts_the_area",
     [](BbsTree& t) {
       WorkedExampleArea(t);
       t.Write("bbs/Files/a.zip", "a");
       t.Write("bbs/Files/area1.lst",
               Lines({"a.zip before ' U", std::string(32767, 'x') + " ' U", "a.zip after ' U"}));
       t.Write("ptr.far", Lines({"C:\\BBS\\FILES\\AREA1.LST a", "C:\\BBS\\FILES\\AREA7.LST b"}));
     },
     {"ptr.far"},
     1,
     "korvantx: area 1 cut short: line 2 of C:\\BBS\\FILES\\AREA1.LST is longer than 32766"
     " bytes, the most a line may hold; the rest of its listing is not in MASTER.CAT\n"
     "korvantx: 2 entries catalogued in 2 areas; 0 files could not be opened; 0 lines"
     " skipped; 1 area cut short; catalogue @ROOT@/MASTER.CAT written\n"},
    {"unreadable_listing_cuts_the_area",
     [](BbsTree& t) {
       WorkedExampleArea(t);
       // Reading a process's own memory from offset 0 fails with EIO.
       t.Symlink("bbs/Files/bad.lst", "/proc/self/mem");
       t.Write("ptr.far", Lines({"C:\\BBS\\FILES\\BAD.LST a", "C:\\BBS\\FILES\\AREA7.LST b"}));
     },
     {"ptr.far"},
     1,
     "korvantx: area 1 cut short: line 1 of C:\\BBS\\FILES\\BAD.LST cannot be read:"
     " Input/output error; the rest of its listing is not in MASTER.CAT\n"
     "korvantx: 1 entry catalogued in 2 areas; 0 files could not be opened; 0 lines skipped;"
     " 1 area cut short; catalogue @ROOT@/MASTER.CAT written\n"},
    // Files with Unix line ends are read as text: each LF ends a line.
    {"unix_line_ends_in_the_pointer_file",
     [](BbsTree& t) {
       WorkedExampleArea(t);
       t.Write("ptr.far", "; my areas\nC:\\BBS\\FILES\\AREA7.LST Games\n");
     },
     {"ptr.far"},
     0,
     ""},
    {"unix_line_ends_in_a_listing",
     [](BbsTree& t) {
       t.Write("bbs/files/a.zip", "a");
       t.Write("bbs/files/b.zip", "b");
       t.Write("bbs/files/Unix.lst", "a.zip first ' Ann\nb.zip second ' Bob\n");
       t.Write("ptr.far", Lines({"C:\\BBS\\FILES\\UNIX.LST a", "C:\\BBS\\FILES\\UNIX.LST again"}));
     },
     {"ptr.far"},
     0,
     ""},
    // A name on standard error shows the bytes it holds: a quote as it is, a control byte
    // escaped.
    {"unix_line_ends_in_a_listing_whose_name_holds_a_quote",
     [](BbsTree& t) {
       t.Write("bbs/files/a.zip", "a");
       t.Write("bbs/files/Ann's.lst", "a.zip first ' Ann\nann's.zip gone ' Ann\nb\x01.zip x ' B\n");
       t.Write("ptr.far", Lines({"C:\\BBS\\FILES\\ANN'S.LST a"}));
     },
     {"ptr.far"},
     0,
     "korvantx: area 1, line 2 of C:\\BBS\\FILES\\ANN'S.LST: ann's.zip is not found in"
     " @ROOT@/bbs/files/ (case ignored)\n"
     "korvantx: area 1, line 3 of C:\\BBS\\FILES\\ANN'S.LST: b\\x01.zip is no DOS file name:"
     " it holds a control byte (\\x01)\n"
     "korvantx: 1 entry catalogued in 1 area; 2 files could not be opened; 0 lines skipped;"
     " catalogue @ROOT@/MASTER.CAT written\n"},
    {"backslashes_taken_by_the_shell",
     [](BbsTree& t) { t.Write("bbs/files.far", Lines({"; nothing"})); },
     {"C:BBSFILES.FAR"},
     1,
     "korvantx: the pointer file C:BBSFILES.FAR is not found in @ROOT@/ (case ignored) (C: is"
     " @ROOT@)\n"
     "korvantx: the name C:BBSFILES.FAR holds no \"\\\": if you typed one, quote the path"
     " (korvantx 'C:\\BBS\\FILES.FAR'), as the shell takes away a \"\\\" that is not quoted\n"},
    {"pointer_file_on_another_drive",
     [](BbsTree& t) { t.Folder("cdrom/Files"); },
     {"d:\\files\\missing\\all.far"},
     1,
     "korvantx: the pointer file d:\\files\\missing\\all.far is not found, as no folder"
     " @ROOT@/cdrom/Files/MISSING/ exists in any case (D: is @ROOT@/cdrom)\n",
     {{"KORVANTX_DRIVE_D", "cdrom"}}},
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
       t.Write("bbs/a.lst", Lines({"c.zip relative to the current folder ' Cee"}));
       t.Write("c.zip", "CCC", Utc(1999, 12, 31, 23, 59, 58));
       t.Write("ptr.far", Lines({"A:AREA1.LST x", "D:FILES\\A.LST x", "C:/BBS/A.LST x"}));
     },
     {"ptr.far"},
     0,
     "",
     {{"KORVANTX_DRIVE_A", "a-drive"}, {"KORVANTX_DRIVE_D", "d-drive"}}},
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
               Lines({"", " indented lines are passed over ' x", "*starred ' x", ";semicolon ' x",
                      "!bang ' x", "x.zip The users' guide ' Owl", "y.zip mark at the very end ' ",
                      "z.zip long uploader ' ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghij",
                      "advent.zip  Cave adventure game  ' Night Owl",
                      "advent.zip  listed twice  ' Night Owl", "thirteenc.zip thirteen bytes ' t",
                      "longername.zip fourteen bytes ' l", "averyveryverylongname.zip long ' v",
                      "big.dat ten million ' b", "huge.dat more ' h",
                      "nouploader.zip this line names nobody", "missing.zip not on disk ' m",
                      "\tTab.zip a tab starts it ' t"}));
       t.Write("ptr.far", Lines({"C:\\BBS\\FILES\\AREA7.LST Games"}));
     },
     {"ptr.far"},
     0,
     "korvantx: area 1, line 16 of C:\\BBS\\FILES\\AREA7.LST: no uploader name (no \"' \"),"
     " skipped: nouploader.zip this line names nobody\n"
     "korvantx: area 1, line 17 of C:\\BBS\\FILES\\AREA7.LST: missing.zip is not found in"
     " @ROOT@/bbs/files/ (case ignored)\n"
     "korvantx: area 1, line 18 of C:\\BBS\\FILES\\AREA7.LST: \\tTab.zip is no DOS file name:"
     " it holds a control byte (\\t)\n"
     "korvantx: 10 entries catalogued in 1 area; 2 files could not be opened; 1 line skipped;"
     " catalogue @ROOT@/MASTER.CAT written\n"},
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
    // Only NUL and CON are devices: a listing and files named like the other DOS devices
    // (which Windows would take for its ports) are files like any other.
    {"other_dos_device_names_are_files",
     [](BbsTree& t) {
       t.Write("bbs/lpt1.zip", "1", Utc(1994, 1, 2));
       t.Write("bbs/Com2.txt", "22", Utc(1994, 1, 2));
       t.Write("bbs/PRN.DAT", "333", Utc(1994, 1, 2));
       t.Write("bbs/aux", "4444", Utc(1994, 1, 2));
       t.Write("bbs/aux.lst", Lines({"lpt1.zip a port's name ' a", "COM2.TXT another ' b",
                                     "prn.dat the printer's ' c", "aux no extension ' d"}));
       t.Write("ptr.far", Lines({"C:\\BBS\\AUX.LST Ports"}));
     },
     {"ptr.far"},
     0,
     ""},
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
     {"ptr.far"},
     0,
     "korvantx: area 1, line 1 of C:\\BBS\\FILES\\AREA1.LST: subdir is a folder, not a file:"
     " @ROOT@/bbs/files/subdir\n"
     "korvantx: area 1, line 2 of C:\\BBS\\FILES\\AREA1.LST: pipe is no plain file (a pipe,"
     " socket or device), so it is not read: @ROOT@/bbs/files/pipe\n"
     "korvantx: area 1, line 3 of C:\\BBS\\FILES\\AREA1.LST: a*.zip is no DOS file name: it"
     " holds \"*\", which a DOS name may not hold\n"
     "korvantx: area 1, line 4 of C:\\BBS\\FILES\\AREA1.LST: a+b.zip is no DOS file name: it"
     " holds \"+\", which a DOS name may not hold\n"
     "korvantx: area 1, line 5 of C:\\BBS\\FILES\\AREA1.LST: ..\\..\\..\\..\\up.zip is no DOS"
     " file name: its \"..\" goes above the drive's root folder\n"
     "korvantx: 1 entry catalogued in 1 area; 5 files could not be opened; 0 lines skipped;"
     " catalogue @ROOT@/MASTER.CAT written\n"},
    // Two names on the command line are one name with a blank: the blank is what to fix.
    {"two_pointer_files_named",
     [](BbsTree& t) { t.Write("files.far", Lines({"; nothing"})); },
     {"files.far", "other.far"},
     1,
     "korvantx: the pointer file name files.far other.far holds a blank: korvantx reads one"
     " pointer file, named without a blank, as in korvantx 'files.far'\n"},
    // A "/" in the pointer line's path is no folder separator for the area's files: every
    // file is missing, and the first one says why.
    {"slash_in_a_pointer_line_path",
     [](BbsTree& t) {
       t.Write("bbs/files/a.zip", "a");
       t.Write("bbs/files/b.zip", "b");
       t.Write("bbs/files/area1.lst", Lines({"a.zip first ' Ann", "b.zip second ' Bob"}));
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

// A host path in a diagnostic, "@ROOT@/bbs/Files" say, as the program under test names it:
// "Z:\tmp\...\bbs\Files" under wine.
std::string WithRoot(std::string text, const BbsTree& tree) {
  for (size_t at; (at = text.find("@ROOT@")) != std::string::npos;) {
    const size_t end = std::min(text.size(), text.find_first_of(" ')\n", at));
    text.replace(at, end - at, ChildPath(tree.root() + text.substr(at + 6, end - at - 6)));
  }
  return text;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CatalogE2eTest : public ::testing::TestWithParam<Case> {};

TEST_P(CatalogE2eTest, ConsoleCatalogueAndStatus) {
  const Case& c = GetParam();
  BbsTree tree;
  c.setup(tree);
  const bool hadCatalogue = tree.Exists("MASTER.CAT");
  RunOptions options;
  options.args = c.args;
  options.env = c.env;
  RunResult result = tree.Run(options);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.out, Expected(std::string(c.name) + ".out", result.out));
  // A run that did not finish leaves no catalogue where there was none.
  std::string catalogue = tree.Exists("MASTER.CAT") ? tree.Read("MASTER.CAT") : kNoCatalogue;
  EXPECT_EQ(catalogue, Expected(std::string(c.name) + ".cat", catalogue));
  EXPECT_EQ(result.status, c.status);
  std::string err = c.err;
  // The usage names the platform's own spelling of help.
  if (const size_t help = err.find("(korvantx --help tells more)");
      UnderWine() && help != std::string::npos) {
    err.replace(help, 28, "(korvantx /? tells more)");
  }
  // Wine shows a Windows program no FIFO at all: from there it is not in its folder.
  if (const size_t fifo = err.find("pipe is no plain file (a pipe, socket or device), so it is"
                                   " not read: @ROOT@/bbs/files/pipe");
      UnderWine() && fifo != std::string::npos) {
    err.replace(fifo, 90, "pipe is not found in @ROOT@/bbs/files/ (case ignored)");
  }
  // A command to type is quoted as cmd quotes.
  if (const size_t quoted = err.find("as in korvantx 'files.far'");
      UnderWine() && quoted != std::string::npos) {
    err.replace(quoted, 26, "as in korvantx \"files.far\"");
  }
  // cmd takes no "\\" away: the hint about quoting is for a POSIX shell only.
  if (const size_t hint = err.find("korvantx: the name ");
      UnderWine() && hint != std::string::npos) {
    err.erase(hint, err.find('\n', hint) + 1 - hint);
  }
  // The line that says MASTER.CAT was left as it was is looked at apart (its reasons are the
  // replacement tests'): it is there exactly when the run put no new catalogue in place, and
  // where there was none it says that none was written.
  std::string errors = result.err;
  const size_t left = errors.find(hadCatalogue ? "korvantx: MASTER.CAT left as it was: "
                                               : "korvantx: no MASTER.CAT was written: ");
  if (left != std::string::npos) errors.erase(left, errors.find('\n', left) + 1 - left);
  const bool finished = result.status == 0 || result.err.find(" cut short") != std::string::npos;
  EXPECT_EQ(left != std::string::npos, !finished) << result.err;
  EXPECT_EQ(errors, WithRoot(err, tree));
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

TEST(CatalogE2eRun, SizesOf2GiBAndMoreAreShownInFull) {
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

// Why the cases that fill the disk by a file size limit do not run under wine; a real full
// disk is filled below (AFullVolumeLeavesOnlyWholeLines) for both builds.
constexpr const char* kNoFileSizeLimit =
    "a file size limit (RLIMIT_FSIZE) is POSIX's: Windows has none, and wine reports the EFBIG "
    "it gives as a failure of no kind (a device error), not as a full disk";

TEST(CatalogE2eRun, AFullDiskWhileWritingIsReportedNotSkipped) {
  if (UnderWine()) {
    GTEST_SKIP() << kNoFileSizeLimit;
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
  // The run did not finish: no catalogue where there was none, and no part of one.
  EXPECT_FALSE(tree.Exists("MASTER.CAT"));
  EXPECT_TRUE(tree.CataloguesBeingWritten().empty());
  // No disk is full: the file size limit was reached, said with the system's reason, how far
  // the run had come and what to do.
  EXPECT_NE(result.err.find("korvantx: no MASTER.CAT was written: the file size limit (ulimit -f)"
                            " was reached (File too large) after 12 entries catalogued in 1"
                            " area; raise the limit (ulimit -f unlimited) and run korvantx"
                            " again\n"),
            std::string::npos)
      << result.err;
}

// The fault-free catalogue line of fileN.zip in the boards below.
std::string FileLine(int n) {
  std::string name = "file" + std::to_string(n) + ".zip";
  return name + std::string(13 - name.size(), ' ') + "03/15/91   1       UPLOADER" +
         std::string(37, ' ') + "1\r\n";
}

TEST(CatalogE2eRun, AFullDiskLeavesOnlyWholeLines) {
  static const struct {
    const char* name;
    int entries;
    long limit;        // bytes the disk takes
    bool inPlace;      // MASTER.CAT is a symbolic link, so it is written in place
    size_t lines;      // whole lines left in a file written in place
    const char* step;  // the line the report names
  } cases[] = {
      // Replaced in one step: the run did not finish, so the old catalogue stays.
      {"second block cut", 20, 600, false, 0, "52"},
      {"last block at the close", 2, 100, false, 0, "500"},
      // Written in place: the file keeps the whole lines that reached it.
      {"in place, second block cut", 20, 600, true, 7, "52"},
      {"in place, third block cut", 20, 1100, true, 13, "52"},
      {"in place, last block at the close", 2, 100, true, 1, "500"},
      {"in place, not one line fits", 2, 50, true, 0, "500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (UnderWine()) GTEST_SKIP() << kNoFileSizeLimit;
    BbsTree tree;
    std::string listing;
    for (int i = 0; i < c.entries; ++i) {
      std::string name = "file" + std::to_string(i) + ".zip";
      tree.Write("bbs/" + name, "x", Utc(1991, 3, 15));
      listing += name + " a file ' Uploader\r\n";
    }
    tree.Write("bbs/area1.lst", listing);
    tree.Write("ptr.far", Lines({"C:\\BBS\\AREA1.LST x"}));
    std::string catalogue_name = "MASTER.CAT";
    tree.Write("MASTER.CAT", "OLD\r\n");
    if (c.inPlace) {
      std::filesystem::remove(tree.HostPath("MASTER.CAT"));
      tree.Write("lists/real.cat", "OLD\r\n");
      tree.Symlink("MASTER.CAT", "lists/real.cat");
      catalogue_name = "lists/real.cat";
    }
    RunOptions options;
    options.args = {"ptr.far"};
    options.fileSizeLimit = c.limit;
    RunResult result = tree.Run(options);
    EXPECT_NE(result.out.find(std::string("\r\nDisk full in line ") + c.step + " of module "),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.status, 1);
    std::string expected;
    for (size_t i = 0; i < c.lines; ++i) expected += FileLine(static_cast<int>(i));
    if (!c.inPlace) expected = "OLD\r\n";
    EXPECT_EQ(tree.Read(catalogue_name), expected)
        << "a catalogue written in place must end with the last whole line before the full "
           "disk; one replaced in one step must be the old one";
    EXPECT_TRUE(tree.CataloguesBeingWritten().empty());
  }
}

// A volume of 8 KiB (a tmpfs) holds the working directory, so the catalogue fills it: the
// system's own "disk full" (ENOSPC, ERROR_DISK_FULL on Windows) ends the run with the report,
// and the old catalogue stays, with no part of the new one beside it.
TEST(CatalogE2eRun, AFullVolumeLeavesOnlyWholeLines) {
  BbsTree tree;
  tree.Folder("full");
  const std::string volume = tree.HostPath("full");
  const std::string mount = "mount -t tmpfs -o size=8k korvantx-e2e '" + volume + "' 2>/dev/null";
  if (std::system(mount.c_str()) != 0) {
    GTEST_SKIP() << "mounting a small volume (a tmpfs) needs root";
  }
  struct Unmount {
    std::string command;
    ~Unmount() { [[maybe_unused]] const int status = std::system(command.c_str()); }
  } unmount{"umount '" + volume + "'"};
  std::string listing;
  for (int i = 0; i < 200; ++i) {
    std::string name = "file" + std::to_string(i) + ".zip";
    tree.Write("bbs/" + name, "x", Utc(1991, 3, 15));
    listing += name + " a file ' Uploader\r\n";
  }
  tree.Write("bbs/area1.lst", listing);
  tree.Write("ptr.far", Lines({"C:\\BBS\\AREA1.LST x"}));
  RunOptions options;
  options.args = {"C:\\PTR.FAR"};
  options.cwd = "full";
  RunResult result = tree.Run(options);
  EXPECT_NE(result.out.find("\r\nDisk full in line 52 of module KORVANTM at address "),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("Can't open"), std::string::npos);
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(tree.Exists("full/MASTER.CAT"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(volume),
                          std::filesystem::directory_iterator()),
            0)
      << "the new file and the lock file stay on the volume";
}

// A catalogue line that a long file name puts on two lines of the file is one line: a disk
// that fills right after its first part takes the whole of it away (seen in a catalogue
// written in place; one replaced in one step stays as it was).
TEST(CatalogE2eRun, AFullDiskNeverKeepsHalfOfATwoPartLine) {
  if (UnderWine()) {
    GTEST_SKIP() << "a file size limit (RLIMIT_FSIZE) is POSIX's; under it wine cannot start";
  }
  BbsTree tree;
  std::string listing, whole;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "longfilename0" + std::to_string(i) + ".zip";  // 18 characters
    tree.Write("bbs/" + name, "x", Utc(1991, 3, 15));
    listing += name + " a file ' Uploader\r\n";
    whole += name + "\r\n" + std::string(13, ' ') + "03/15/91   1       UPLOADER" +
             std::string(37, ' ') + "1\r\n";  // 100 bytes
  }
  tree.Write("bbs/area1.lst", listing);
  tree.Write("ptr.far", Lines({"C:\\BBS\\AREA1.LST x"}));
  tree.Write("lists/real.cat", "OLD\r\n");
  tree.Symlink("MASTER.CAT", "lists/real.cat");
  RunOptions options;
  options.args = {"ptr.far"};
  // Five whole lines, then the first part of the sixth: "longfilename05.zip" and its CR LF.
  options.fileSizeLimit = 520;
  RunResult result = tree.Run(options);
  EXPECT_NE(result.out.find("\r\nDisk full in line "), std::string::npos) << result.out;
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(tree.Read("lists/real.cat"), whole.substr(0, 500));
}

TEST(CatalogE2eRun, AFullDiskAtTheLastBlockIsReportedOnLine500) {
  if (UnderWine()) {
    GTEST_SKIP() << kNoFileSizeLimit;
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

// A run that ends before the end of its pointer file still writes its last block as the
// design has it, so a disk that is full then is reported (then the new file is discarded and
// the old catalogue stays): the sysop learns the disk is full. 52 entries make 4,160 bytes of
// catalogue: eight whole blocks and 64 bytes left for the close, where 4 KiB are free.
TEST(CatalogE2eRun, AFullDiskAtTheLastBlockOfAnEarlyEndIsReported) {
  static const struct {
    const char* name;
    std::vector<std::string> pointer;
    bool onVolume;  // a tmpfs fills up; otherwise a file size limit stands for the disk
    const char* line;
    const char* lastMessage;  // the console's last line before the report
  } cases[] = {
      {"after the abort message",
       {"C:\\BBS\\AREA1.LST x", "BAD.LST y"},
       false,
       "23",
       "Check pathing in statements. Aborting this program."},
      {"after the abort message, a full volume",
       {"C:\\BBS\\AREA1.LST x", "BAD.LST y"},
       true,
       "23",
       "Check pathing in statements. Aborting this program."},
      {"after an early stop",
       {"C:\\BBS\\AREA1.LST x", "", "C:\\BBS\\AREA1.LST z"},
       false,
       "500",
       "Working on pseudo-dir area :C:\\BBS\\AREA1.LST              1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.onVolume && UnderWine()) continue;  // no file size limit there
    BbsTree tree;
    std::string listing;
    for (int i = 0; i < 52; ++i) {
      std::string name = "file" + std::to_string(i) + ".zip";
      tree.Write("bbs/" + name, "x", Utc(1991, 3, 15));
      listing += name + " a file ' Uploader\r\n";
    }
    tree.Write("bbs/area1.lst", listing);
    tree.Write("ptr.far", Lines(c.pointer));
    RunOptions options;
    options.args = {"C:\\PTR.FAR"};
    std::string folder;  // where the catalogue is written, in the tree
    struct Unmount {
      std::string command;
      ~Unmount() {
        if (!command.empty()) [[maybe_unused]]
          const int status = std::system(command.c_str());
      }
    } unmount;
    if (c.onVolume) {
      // 12 KiB: a page for the old catalogue, one for the lock file, one for the new file.
      tree.Folder("full");
      const std::string volume = tree.HostPath("full");
      const std::string mount =
          "mount -t tmpfs -o size=12k korvantx-e2e '" + volume + "' 2>/dev/null";
      if (std::system(mount.c_str()) != 0) {
        std::printf("%s: left out, mounting a small volume (a tmpfs) needs root\n", c.name);
        continue;
      }
      unmount.command = "umount '" + volume + "'";
      options.cwd = "full";
      folder = "full/";
    } else {
      options.fileSizeLimit = 4096;
    }
    tree.Write(folder + "MASTER.CAT", "OLD\r\n");
    const RunResult result = tree.Run(options);
    EXPECT_NE(result.out.find(std::string(c.lastMessage) + "\r\n\r\nDisk full in line " + c.line +
                              " of module KORVANTM at address "),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("Can't open"), std::string::npos);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(tree.Read(folder + "MASTER.CAT"), "OLD\r\n");
    // The folder whose disk is full (or the file size limit), the system's reason, and how far
    // the run had come.
    const std::string reason = c.onVolume ? "the disk of " + ChildPath(tree.HostPath(folder)) +
                                                " is full (" + std::strerror(ENOSPC) + ")"
                                          : "the file size limit (ulimit -f) was reached (" +
                                                std::string(std::strerror(EFBIG)) + ")";
    EXPECT_NE(result.err.find("korvantx: MASTER.CAT left as it was: " + reason +
                              " after 52 entries catalogued in "),
              std::string::npos)
        << result.err;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.HostPath(folder)),
                            std::filesystem::directory_iterator()),
              c.onVolume ? 1 : 3)
        << "the new file or the lock file stays beside the old catalogue";
  }
}

// The files under the tree's root with their sizes and modification times.
std::map<std::string, std::string> TreeState(const BbsTree& tree) {
  std::map<std::string, std::string> state;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root())) {
    struct stat st {};
    lstat(entry.path().c_str(), &st);
    state[entry.path().string()] = std::to_string(st.st_size) + "@" +
                                   std::to_string(st.st_mtim.tv_sec) + "." +
                                   std::to_string(st.st_mtim.tv_nsec);
  }
  return state;
}

TEST(CatalogE2eRun, AnOptionAloneAnswersAndTouchesNoFile) {
  static const struct {
    std::vector<std::string> args;
    const char* outStart;
    bool windowsOnly = false;
  } cases[] = {
      {{"--help"}, "Usage: korvantx POINTERFILE\n"},
      {{"-h"}, "Usage: korvantx POINTERFILE\n"},
      {{"--version"}, "korvantx 2.0.0 "},
      {{"/?"}, "Usage: korvantx POINTERFILE\n", true},  // the help switch of Windows programs
  };
  for (const auto& c : cases) {
    if (c.windowsOnly && !UnderWine()) continue;
    BbsTree tree;
    tree.Write("MASTER.CAT", "AN OLD LINE\r\n");
    tree.Write("bbs/files.far", "C:\\BBS\\AREA1.LST x\r\n");
    const auto before = TreeState(tree);
    // Even where a run could not start (no mapped drive holds the working directory).
    for (bool mapped : {true, false}) {
      RunOptions options;
      options.args = c.args;
      if (!mapped) options.env = {{"KORVANTX_DRIVE_C", tree.HostPath("bbs")}};
      RunResult result = tree.Run(options);
      EXPECT_EQ(result.status, 0) << c.args[0];
      EXPECT_EQ(result.out.rfind(c.outStart, 0), 0u) << c.args[0] << ": " << result.out;
      EXPECT_EQ(result.out.find('\r'), std::string::npos) << c.args[0];
      EXPECT_EQ(result.out.find("KORVANTELIX  ver"), std::string::npos) << "no banner";
      EXPECT_EQ(result.err, "") << c.args[0];
      EXPECT_EQ(TreeState(tree), before) << c.args[0];
    }
  }
}

// A first argument that begins with "-" and is no lone option is refused before anything is
// touched: the option named on standard error, then where to read more, and exit status 2. A
// pointer file whose name begins with "-" is named by a path (".\\-NAME").
TEST(CatalogE2eRun, AnArgumentThatIsNoOptionIsRefused) {
  static const std::vector<std::string> cases[] = {
      {"-v"},
      {"-q"},
      {"--quiet"},
      {"--"},
      {"-o", "x"},
      {"--help", "FILES.FAR"},
      {"--version", "x"},
      {"-H"},
      {"--HELP"},
      {"-"},
      {"-files.far"},
  };
  std::vector<std::vector<std::string>> all(std::begin(cases), std::end(cases));
  // On Windows "/" and letters is an option too.
  if (UnderWine()) all.insert(all.end(), {{"/h"}, {"/help"}, {"/V"}, {"/?", "x"}});
  // Quoted as the platform's command line quotes, and the platform's spelling of help named.
  const std::string q = UnderWine() ? "\"" : "'";
  const std::string help = UnderWine() ? "/?" : "--help";
  for (const auto& args : all) {
    std::string shown;
    for (const auto& a : args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    BbsTree tree;
    tree.Write("MASTER.CAT", "AN OLD LINE\r\n");
    tree.Write("files.far", "C:\\AREA1.LST x\r\n");
    tree.Write("-files.far", "C:\\AREA1.LST x\r\n");
    const auto before = TreeState(tree);
    RunResult result = tree.Run(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    // Named as Unix tools name it; one that stands alone names itself so.
    const bool alone = args[0] == "--help" || args[0] == "--version" || args[0] == "/?";
    EXPECT_EQ(result.err,
              "korvantx: " +
                  std::string(alone ? "option " + q + args[0] + q + " takes no other argument"
                                    : "unrecognized option " + q + args[0] + q) +
                  "\nkorvantx: try " + q + "korvantx " + help + q +
                  " for more information; no file was touched\n");
    EXPECT_EQ(TreeState(tree), before);
  }
  // The same name as a path is a pointer file like any other.
  BbsTree tree;
  tree.Write("-files.far", "; no areas\r\n");
  RunResult result = tree.Run({".\\-files.far"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("Reading the .FAR pointer file .\\-FILES.FAR.....\r\n"),
            std::string::npos)
      << result.out;
}

// A run started outside every mapped folder cannot start; standard error says where to go
// first (the pointer file's folder, when the command line tells it), then how to map.
TEST(CatalogE2eRun, NoMappedFolderHoldsTheWorkingDirectory) {
  if (UnderWine()) {
    GTEST_SKIP() << "on Windows the real drives exist: the working directory always lies on one";
  }
  static const struct {
    const char* name;
    const char* arg;  // @ROOT@ stands for the tree's folder
    bool folderKnown;
  } cases[] = {
      {"a name in the working directory", "ptr.far", false},
      {"a DOS path on the mapped drive", "C:\\FILES.FAR", true},
      {"a host path", "@ROOT@/bbs-only/FILES.FAR", true},
      {"a DOS path on a drive not mapped", "D:\\FILES.FAR", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BbsTree tree;
    tree.Folder("elsewhere");
    tree.Write("bbs-only/FILES.FAR", "; no areas\r\n");
    std::string arg = c.arg;
    if (arg.rfind("@ROOT@", 0) == 0) arg.replace(0, 6, tree.root());
    RunOptions options;
    options.args = {arg};
    options.cwd = "elsewhere";
    options.env = {{"KORVANTX_DRIVE_C", tree.HostPath("bbs-only")}};
    RunResult result = tree.Run(options);
    EXPECT_EQ(result.out, "\r\nError during run-time initialization\r\n");
    EXPECT_EQ(result.status, 1);
    const std::string folder =
        c.folderKnown ? " (" + tree.HostPath("bbs-only") + ", which holds the pointer file)" : "";
    EXPECT_EQ(result.err, "korvantx: the working directory " + tree.HostPath("elsewhere") +
                              " lies on no mapped drive (C: is " + tree.HostPath("bbs-only") +
                              "); cd to the board's folder" + folder +
                              " and run korvantx there, or map a drive onto a folder that"
                              " holds the working directory with KORVANTX_DRIVE_<letter>\n");
    EXPECT_FALSE(tree.Exists("elsewhere/MASTER.CAT"));
  }
}

}  // namespace
}  // namespace korvantx::e2e
