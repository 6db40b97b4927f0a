// The listings and the files they list, run by the whole program in a temporary BBS tree:
// the lines a listing holds, the entries that cannot be opened, and a listing cut short.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/bbs_tree.h"
#include "e2e/expected_run.h"

namespace korvantx::e2e {
namespace {

const ExpectedRun kRuns[] = {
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
    // A listing with Unix line ends is read as text: each LF ends a line.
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
};

class ListingE2eTest : public ::testing::TestWithParam<ExpectedRun> {};

TEST_P(ListingE2eTest, ConsoleCatalogueAndStatus) { ExpectTheRun(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Runs, ListingE2eTest, ::testing::ValuesIn(kRuns), NameOfRun);

}  // namespace
}  // namespace korvantx::e2e
