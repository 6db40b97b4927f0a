// The hints on standard error, byte for byte: each names the likely cause only where it is
// true, and says what to do about it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/bbs_tree.h"

namespace korvantx::e2e {
namespace {

// An argument quoted as the platform's shell would want it in a command.
std::string Quoted(const std::string& arg) {
  // The argument is wrapped as it stands, with no escaping inside it, so this suits names that
  // hold no quote: my gives 'my', or "my" under wine.
  return UnderWine() ? "\"" + arg + "\"" : "'" + arg + "'";
}

// One run and what it must leave behind: RunCases calls setup on a fresh tree, runs korvantx with
// args, then compares the exit status and standard error.
struct HintCase {
  const char* name;
  std::function<void(BbsTree&)> setup;
  std::vector<std::string> args;
  int status;
  // A function, not a string, so the text is built when the case is checked: it may call Quoted or
  // use values captured from the test body.
  std::function<std::string()> err;  // @ROOT@ stands for the tree's folder
};

// Runs the cases in order. The checks are EXPECTs, so a failing case does not keep the later ones
// from running, and the trace names the case that failed. Console output is not compared here.
void RunCases(const std::vector<HintCase>& cases) {
  for (const HintCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Made inside the loop so that each case starts from its own tree; a file such as my or
    // MASTER.CAT from one case would change the hints of the next.
    BbsTree tree;
    c.setup(tree);
    const RunResult result = tree.Run(c.args);
    EXPECT_EQ(result.status, c.status);
    // The whole text is compared, so an extra hint fails a case just as a missing one does. Rooted
    // puts the tree's folder where the expected text has @ROOT@.
    EXPECT_EQ(result.err, Rooted(c.err(), tree));
  }
}

// The closing line of the failing cases below. As a plain array it cannot be added to a literal:
// one side of the first + has to be a std::string, hence the std::string(...) around some of the
// texts.
const char kNotWritten[] =
    "korvantx: no MASTER.CAT was written: the pointer file cannot be opened\n";

// A blank in the pointer file's name is told only when the name as given is not found, and
// the name before the blank is offered only when a file of that name is there.
TEST(HintsE2e, ABlankInThePointerFileName) {
  // The cases vary two things: whether the full name is there, and whether its first word is. The
  // first decides if the blank is mentioned at all, the second which of the two wordings is used.
  RunCases({
      {"neither the name nor its first word is there",
       [](BbsTree&) {},
       {"my files.far"},
       1,
       [] {
         // Nothing named my exists, so no command can be suggested and the hint explains how the
         // command line is read instead.
         return std::string(
                    "korvantx: the pointer file my files.far is not found in @ROOT@/ (case"
                    " ignored) (C: is @ROOT@)\n"
                    "korvantx: the pointer file name my files.far holds a blank: korvantx takes"
                    " the whole command line as the name of one pointer file\n") +
                kNotWritten;
       }},
      {"the first word names a file that is there",
       [](BbsTree& t) { t.Write("my", "; areas\r\n"); },
       {"my files.far"},
       1,
       [] {
         // With a file my in place the hint ends in a command to type, quoted for the platform.
         // The cause, that the full name is not found, still comes first.
         return "korvantx: the pointer file my files.far is not found in @ROOT@/ (case"
                " ignored) (C: is @ROOT@)\n"
                "korvantx: the pointer file name my files.far holds a blank: korvantx reads one"
                " pointer file, named without a blank, as in korvantx " +
                Quoted("my") + "\n" + kNotWritten;
       }},
      {"the name with its blank is there, a folder",
       [](BbsTree& t) {
         // The full name exists, though as a folder, so the error is about the folder and the
         // blank must go unmentioned.
         t.Folder("my files.far");
         // The first word is there as well, which would allow the "as in korvantx" hint; the case
         // shows that finding the full name outweighs it.
         t.Write("my", "; areas\r\n");
       },
       {"my files.far"},
       1,
       [] {
         return std::string(
                    "korvantx: the pointer file my files.far is a folder, not a file: @ROOT@/my"
                    " files.far (C: is @ROOT@)\n") +
                kNotWritten;
       }},
      {"two names, the first of them there",
       [](BbsTree& t) { t.Write("FILES.FAR", "; areas\r\n"); },
       {"FILES.FAR OTHER.FAR"},
       1,
       [] {
         // Unlike the my files.far cases, no "is not found" line comes before the hint: the blank
         // is the whole explanation for this name.
         return "korvantx: the pointer file name FILES.FAR OTHER.FAR holds a blank: korvantx"
                " reads one pointer file, named without a blank, as in korvantx " +
                Quoted("FILES.FAR") + "\n" + kNotWritten;
       }},
      {"two names, neither there",
       [](BbsTree&) {},
       {"FILES.FAR OTHER.FAR"},
       1,
       [] {
         // Same name as in the case above but with an empty tree, so the wording falls back to the
         // one without a suggested command.
         return std::string(
                    "korvantx: the pointer file name FILES.FAR OTHER.FAR holds a blank: korvantx"
                    " takes the whole command line as the name of one pointer file\n") +
                kNotWritten;
       }},
      {"the name with its blank is there: no word of blanks",
       [](BbsTree& t) { t.Write("my files.far", "; no areas\r\n"); },
       {"my files.far"},
       0,
       [] { return std::string(); }},
  });
}

// Starts with "; " because it carries on the sentence that names the cause, and ends that line
// with its newline.
const char kListingRemedy[] =
    "; give korvantx the pointer file, whose lines name each area's listing by its DOS path,"
    " as in C:\\FILES\\GAMES.LST Games\n";
// The line of what was left says the same as the line of the cause.
const char kListingLeft[] =
    "korvantx: no MASTER.CAT was written: C:\\files\\games\\games.lst looks like an area"
    " listing, not a pointer file\n";
// The tail of the closing line, put after "checked in N areas;". It fits cases that start without
// a MASTER.CAT and in which no file failed to open and no line was skipped; other cases must spell
// out their own counts.
const char kNothingCatalogued[] =
    " 0 files could not be opened; 0 lines skipped; catalogue @ROOT@/MASTER.CAT not written"
    " (there was none)\n";

// An area listing named in place of the pointer file: its first line that is no comment
// reads as a listing's entry or heading, and that is what is said.
TEST(HintsE2e, AListingGivenAsThePointerFile) {
  // The first three cases pass the listing itself as the argument; the last two pass a real
  // pointer file with a bad line, which must get the advice about a missing folder instead.
  RunCases({
      {"an entry line after a comment",
       [](BbsTree& t) {
         t.Write("files/games/games.lst",
                 "; name  description  ' uploader\r\n"
                 "a.zip  A file  ' Owl\r\n");
       },
       {"C:\\files\\games\\games.lst"},
       1,
       [] {
         // The offending line is quoted as written, with both of its double blanks; the first of
         // them is split across two literals here.
         return std::string(
                    "korvantx: run stopped: C:\\files\\games\\games.lst looks like an area"
                    " listing, not a pointer file: its line 2 reads as a listing's line (a.zip "
                    " A file  ' Owl)") +
                kListingRemedy + kListingLeft + "korvantx: 0 entries checked in 1 area;" +
                kNothingCatalogued;
       }},
      {"a heading line",
       [](BbsTree& t) {
         // This heading holds blanks, so its first word, "*", can be taken for a listing name and
         // the closing line counts 1 area. Compare the next case.
         t.Write("files/games/games.lst", "* Games and puzzles *\r\na.zip  A file  ' Owl\r\n");
       },
       {"C:\\files\\games\\games.lst"},
       1,
       [] {
         return std::string(
                    "korvantx: run stopped: C:\\files\\games\\games.lst looks like an area"
                    " listing, not a pointer file: its line 1 reads as a listing's line (* Games"
                    " and puzzles *)") +
                kListingRemedy + kListingLeft + "korvantx: 0 entries checked in 1 area;" +
                kNothingCatalogued;
       }},
      {"a heading line without a blank, as the sample board's listings begin",
       [](BbsTree& t) {
         t.Write("files/games/games.lst", "**********\r\na.zip  A file  ' Owl\r\n");
       },
       {"C:\\files\\games\\games.lst"},
       1,
       [] {
         // Without a blank in the heading the run is "stopped early" and 0 areas are counted,
         // where the heading with blanks gives "stopped" and 1 area. The cause and the remedy read
         // the same in both.
         return std::string(
                    "korvantx: run stopped early: C:\\files\\games\\games.lst looks like an area"
                    " listing, not a pointer file: its line 1 reads as a listing's line"
                    " (**********)") +
                kListingRemedy + kListingLeft + "korvantx: 0 entries checked in 0 areas;" +
                kNothingCatalogued;
       }},
      // A pointer line that names its listing without a folder, and no listing line: the
      // folder is what is missing.
      {"a bare listing name",
       [](BbsTree& t) { t.Write("ptr.far", "GAMES.LST Games\r\n"); },
       {"ptr.far"},
       1,
       [] {
         // The advice is built from the name in the pointer line: GAMES.LST becomes
         // C:\FILES\GAMES.LST, or C:GAMES.LST for the current folder.
         return std::string(
                    "korvantx: run stopped: pointer line 1 names its listing without a drive or"
                    " folder: GAMES.LST; write its DOS path, as in C:\\FILES\\GAMES.LST (or"
                    " C:GAMES.LST for the current folder)\n"
                    "korvantx: no MASTER.CAT was written: pointer line 1 names no folder of a"
                    " listing\n"
                    "korvantx: 0 entries checked in 1 area;") +
                kNothingCatalogued;
       }},
      // A listing's line after a good area is a mistake in the pointer file itself.
      {"an entry line after an area",
       [](BbsTree& t) {
         t.Write("bbs/a.lst", "");
         t.Write("ptr.far", "C:\\BBS\\A.LST A\r\na.zip  A file  ' Owl\r\n");
       },
       {"ptr.far"},
       1,
       [] {
         // The same a.zip line that marks a whole file as a listing when it comes first is
         // reported here as a pointer line without a folder. It counts as an area too, hence 2
         // areas.
         return std::string(
                    "korvantx: run stopped: pointer line 2 names its listing without a drive or"
                    " folder: a.zip; write its DOS path, as in C:\\FILES\\a.zip (or C:a.zip for"
                    " the current folder)\n"
                    "korvantx: no MASTER.CAT was written: pointer line 2 names no folder of a"
                    " listing\n"
                    "korvantx: 0 entries checked in 2 areas;") +
                kNothingCatalogued;
       }},
  });
}

// Folders whose names differ only in case: the folders are named, and which one the run took.
TEST(HintsE2e, FoldersThatDifferOnlyInCase) {
  // Has to come before any tree is set up: the cases need Files and files to be two separate
  // folders.
  if (UnderWine()) GTEST_SKIP() << "Windows matches names itself: no two differ only in case";
  // Written to follow a "not found" message, hence the leading "; ". Capital letters sort before
  // small ones in byte order, so Files comes before files. The lambdas copy just the pointer,
  // which is fine as a literal lasts as long as the program.
  const char* const kTwins =
      "; in @ROOT@/ both Files and files match FILES (case ignored), and the first in byte"
      " order, Files, is taken: move what the other holds into it, or give the folders names"
      " that differ in more than case";
  // Where the listing itself is missed, the run stops with status 1; where the listing is found
  // and just its files are missed, the run finishes with status 0.
  RunCases({
      {"the listing's folder lies in the other one",
       [](BbsTree& t) {
         // Gives Files some content but no Games folder, so the path breaks off inside the folder
         // that is taken.
         t.Folder("Files/Docs");
         // The listing and its file are really there, but under files, which loses to Files; the
         // hint is what leads the user to them.
         t.Write("files/Games/GAMES.LST", "a.zip x ' Owl\r\n");
         t.Write("files/Games/a.zip", "a");
         t.Write("ptr.far", "C:\\FILES\\GAMES\\GAMES.LST Games\r\n");
       },
       {"ptr.far"},
       1,
       [kTwins] {
         // The path reported mixes two spellings: Files as it is on disk, as that part was
         // matched, and GAMES as the pointer line has it, as nothing matched there.
         return std::string(
                    "korvantx: run stopped early: pointer line 1: the listing"
                    " C:\\FILES\\GAMES\\GAMES.LST is not found, as no folder @ROOT@/Files/GAMES/"
                    " exists in any case (C: is @ROOT@)") +
                kTwins +
                "; fix the path in that line, or make the line a comment with a \";\" at its"
                " start\n"
                "korvantx: no MASTER.CAT was written: the run stopped before the end of the"
                " pointer file\n"
                "korvantx: 0 entries checked in 1 area;" +
                kNothingCatalogued;
       }},
      {"the listed files lie in the other one, told once for the area",
       [](BbsTree& t) {
         // The listing lies in Files, the folder that is taken, so the area opens; a.zip and b.zip
         // lie in the other folder and are both missed.
         t.Write("Files/DOCS.LST", "a.zip x ' Owl\r\nb.zip x ' Owl\r\n");
         t.Write("files/a.zip", "a");
         t.Write("files/b.zip", "b");
         t.Write("ptr.far", "C:\\FILES\\DOCS.LST Docs\r\n");
       },
       {"ptr.far"},
       0,
       [kTwins] {
         return std::string(
                    "korvantx: area 1, line 1 of C:\\FILES\\DOCS.LST: a.zip is not found in"
                    " @ROOT@/Files/ (case ignored)") +
                kTwins +
                "\n"
                "korvantx: area 1, line 2 of C:\\FILES\\DOCS.LST: b.zip is not found in"
                " @ROOT@/Files/ (case ignored)\n"
                "korvantx: 0 entries catalogued in 1 area; 2 files could not be opened; 0 lines"
                " skipped; catalogue @ROOT@/MASTER.CAT written\n";
       }},
      {"three folders",
       [](BbsTree& t) {
         // Three spellings, with the listing in the last of them in byte order: FILES comes before
         // Files because "I" sorts before "i", and Files before files.
         t.Folder("FILES");
         t.Folder("Files");
         t.Write("files/A.LST", "");
         t.Write("ptr.far", "C:\\FILES\\A.LST A\r\n");
       },
       {"ptr.far"},
       1,
       [] {
         // Spelled out in full because the hint is worded differently for more than two folders:
         // "all of" in place of "both", and "the others hold" in place of "the other holds".
         return std::string(
             "korvantx: run stopped early: pointer line 1: the listing C:\\FILES\\A.LST is not"
             " found in @ROOT@/FILES/ (case ignored) (C: is @ROOT@); in @ROOT@/ all of FILES,"
             " Files and files match FILES (case ignored), and the first in byte order, FILES,"
             " is taken: move what the others hold into it, or give the folders names that"
             " differ in more than case; fix the path in that line, or make the line a comment"
             " with a \";\" at its start\n"
             "korvantx: no MASTER.CAT was written: the run stopped before the end of the"
             " pointer file\n"
             "korvantx: 0 entries checked in 1 area; 0 files could not be opened; 0 lines"
             " skipped; catalogue @ROOT@/MASTER.CAT not written (there was none)\n");
       }},
  });
}

// A name with more than one "." says what to rename, and where the name is written.
TEST(HintsE2e, ANameWithTwoDots) {
  // The advice depends on which part has the extra dot: a listed file, the listing, or a folder. A
  // bad listed file costs one entry and the run finishes with status 0; a bad name in a pointer
  // line stops the run with status 1.
  RunCases({
      {"a listed file",
       [](BbsTree& t) {
         // The file exists under exactly this name, so it is the name's form that keeps it out,
         // not a missing file.
         t.Write("g/linux-2.0.tar.gz", "kernel");
         t.Write("g/g.lst", "linux-2.0.tar.gz The kernel ' Linus\r\n");
         t.Write("ptr.far", "C:\\G\\G.LST G\r\n");
       },
       {"ptr.far"},
       0,
       [] {
         return std::string(
             "korvantx: area 1, line 1 of C:\\G\\G.LST: linux-2.0.tar.gz is no DOS file name: a"
             " part of it, linux-2.0.tar.gz, holds more than one \".\"; a DOS name holds one"
             " \".\" at most: rename the file, and its name in the listing line, to one such as"
             " LNX20.TGZ\n"
             "korvantx: 0 entries catalogued in 1 area; 1 file could not be opened; 0 lines"
             " skipped; catalogue @ROOT@/MASTER.CAT written\n");
       }},
      {"an area's listing",
       [](BbsTree& t) {
         // Again the listing is on disk as named; the run must stop over the dots and not report
         // it as not found.
         t.Write("g/games.2024.lst", "");
         t.Write("ptr.far", "C:\\G\\games.2024.lst G\r\n");
       },
       {"ptr.far"},
       1,
       [] {
         return std::string(
             "korvantx: run stopped early: pointer line 1: the listing C:\\G\\games.2024.lst is"
             " no DOS file name: a part of it, games.2024.lst, holds more than one \".\"; a DOS"
             " name holds one \".\" at most: rename the listing, and its name in the pointer"
             " line, to one such as GAMES.LST; fix the path in that line, or make the line a"
             " comment with a \";\" at its start\n"
             "korvantx: no MASTER.CAT was written: the run stopped before the end of the"
             " pointer file\n"
             "korvantx: 0 entries checked in 1 area; 0 files could not be opened; 0 lines"
             " skipped; catalogue @ROOT@/MASTER.CAT not written (there was none)\n");
       }},
      {"a folder on the way",
       [](BbsTree& t) {
         // A.LST has a single dot, so the part to be named is the folder. It is reported as
         // V1.0.2, the pointer line's spelling, not the v1.0.2 on disk.
         t.Write("v1.0.2/a.lst", "");
         t.Write("ptr.far", "C:\\V1.0.2\\A.LST A\r\n");
       },
       {"ptr.far"},
       1,
       [] {
         return std::string(
             "korvantx: run stopped early: pointer line 1: the listing C:\\V1.0.2\\A.LST is no"
             " DOS file name: a part of it, V1.0.2, holds more than one \".\"; a DOS name holds"
             " one \".\" at most: rename the folder, and the paths that name it, to a name with"
             " at most one \".\"; fix the path in that line, or make the line a comment with a"
             " \";\" at its start\n"
             "korvantx: no MASTER.CAT was written: the run stopped before the end of the"
             " pointer file\n"
             "korvantx: 0 entries checked in 1 area; 0 files could not be opened; 0 lines"
             " skipped; catalogue @ROOT@/MASTER.CAT not written (there was none)\n");
       }},
  });
}

// A path "C:\BBS\.\.\ ... \AREA.LST" whose folder part is about `bytes` long: it names the
// short folder C:\BBS, yet its directory prefix keeps every byte.
std::string LongWayToBbs(size_t bytes) {
  // Starts at 6 bytes and grows by 2 while the result still fits, so an even size is met exactly:
  // 16600 takes 8297 rounds. An odd size ends one byte short.
  std::string path = "C:\\BBS";
  while (path.size() + 2 <= bytes) path.append("\\.");
  // Adds 9 bytes beyond the size asked for, so LongWayToBbs(16600) returns a path of 16609 bytes.
  return path + "\\AREA.LST";
}

// A string that would pass 32767 bytes is named, in plain words: the progress line, an
// entry's full path, or the line itself.
TEST(HintsE2e, AStringThatWouldPassTheLimit) {
  // 4 + 32740 = 32744 bytes. With the 28 bytes of the progress text that makes 32772, 5 over the
  // limit, while the pointer line itself, with its " x", stays within 32766.
  const std::string progressPath = "C:\\q" + std::string(32740, 'q');
  const std::string farPath = LongWayToBbs(16600);
  // Cuts off the 8 bytes of AREA.LST and keeps the backslash before it, which leaves the 16601
  // bytes that go in front of each file name.
  const std::string farPrefix = farPath.substr(0, farPath.size() - 8);
  // 16601 + 16269 = 32870, over the 32767 a string may hold, though the prefix and the name each
  // fit by themselves.
  const std::string longName(16269, 'n');
  // One byte more than the 32766 a line may hold.
  const std::string longLine(32767, 'x');
  // Capturing by reference works here because RunCases calls the lambdas before it returns, while
  // the strings above are still alive.
  RunCases({
      {"the progress line",
       [&](BbsTree& t) {
         // With an old catalogue present the report must say "left as it was" instead of "not
         // written (there was none)".
         t.Write("MASTER.CAT", "old\r\n");
         // No listing is made at this path: the run must stop over the length, not over a missing
         // file.
         t.Write("ptr.far", progressPath + " x\r\n");
       },
       {"ptr.far"},
       1,
       [] {
         return std::string(
             "korvantx: run stopped early: pointer line 1 names a listing path of 32744 bytes,"
             " and with the 28 of \"Working on pseudo-dir area :\" before it the area's"
             " progress line would be longer than 32767 bytes, the most a string may hold;"
             " give the listing a shorter path\n"
             "korvantx: MASTER.CAT left as it was: the run stopped before the end of the"
             " pointer file\n"
             "korvantx: 0 entries checked in 1 area; 0 files could not be opened; 0 lines"
             " skipped; catalogue @ROOT@/MASTER.CAT left as it was\n");
       }},
      {"an entry's full path",
       [&](BbsTree& t) {
         t.Write("BBS/A.ZIP", "a");
         t.Write("BBS/B.ZIP", "b");
         t.Write("BBS/AREA.LST",
                 "a.zip one ' Ann\r\n; c\r\n" + longName + " x ' Owl\r\nb.zip two ' Bob\r\n");
         t.Write("ptr.far", farPath + " x\r\n");
       },
       {"ptr.far"},
       1,
       [&] {
         // The folder size is computed from farPrefix, 16601 here, so it follows a change to the
         // path; the 16269 is written out and must be changed together with longName. The status
         // is 1 even though a catalogue is written.
         return "korvantx: area 1 cut short: line 3 of " + farPath + ": the area's folder (" +
                std::to_string(farPrefix.size()) +
                " bytes) and the file name (16269 bytes) make a full path longer than 32767"
                " bytes, the most a string may hold; the rest of its listing is not in"
                " MASTER.CAT\n"
                "korvantx: 1 entry catalogued in 1 area; 0 files could not be opened; 0 lines"
                " skipped; 1 area cut short; catalogue @ROOT@/MASTER.CAT written\n";
       }},
      {"a listing line itself",
       [&](BbsTree& t) {
         t.Write("BBS/A.ZIP", "a");
         // There is no B.ZIP on disk, so a run that read on past the long line would report a file
         // that could not be opened, where 0 are expected.
         t.Write("BBS/AREA.LST", "a.zip one ' Ann\r\n" + longLine + "\r\nb.zip two ' Bob\r\n");
         t.Write("ptr.far", "C:\\BBS\\AREA.LST x\r\n");
       },
       {"ptr.far"},
       1,
       [] {
         return std::string(
             "korvantx: area 1 cut short: line 2 of C:\\BBS\\AREA.LST is longer than 32766"
             " bytes, the most a line may hold; the rest of its listing is not in MASTER.CAT\n"
             "korvantx: 1 entry catalogued in 1 area; 0 files could not be opened; 0 lines"
             " skipped; 1 area cut short; catalogue @ROOT@/MASTER.CAT written\n");
       }},
  });
}

// A run that wrote no catalogue checked its entries; it catalogued none.
TEST(HintsE2e, TheClosingLineOfARunThatWroteNothing) {
  RunCases({
      {"an early stop with a catalogue there",
       [](BbsTree& t) {
         t.Write("MASTER.CAT", "old\r\n");
         for (const char* name : {"bbs/A.ZIP", "bbs/B.ZIP", "bbs/C.ZIP", "bbs/D.ZIP"}) {
           t.Write(name, "x");
         }
         t.Write("bbs/a.lst", "a.zip ' A\r\nb.zip ' B\r\n");
         // E.ZIP is the one listed file not created, so the run has a failed file to count apart
         // from the entries it checked.
         t.Write("bbs/b.lst", "c.zip ' C\r\nd.zip ' D\r\ne.zip ' E\r\n");
         t.Write("ptr.far", "C:\\BBS\\A.LST A\r\nC:\\BBS\\B.LST B\r\n\r\nC:\\BBS\\A.LST A\r\n");
       },
       {"ptr.far"},
       1,
       [] {
         // 2 entries from A.LST and 2 from B.LST make the 4 checked; e.zip is counted under the
         // files that could not be opened. The word is "checked", as the old catalogue stays in
         // place.
         return std::string(
             "korvantx: area 2, line 3 of C:\\BBS\\B.LST: e.zip is not found in @ROOT@/bbs/"
             " (case ignored)\n"
             "korvantx: run stopped early: pointer line 3 is empty, and more lines follow it:"
             " remove it, or make it a comment with a \";\" at its start\n"
             "korvantx: MASTER.CAT left as it was: the run stopped before the end of the"
             " pointer file\n"
             "korvantx: 4 entries checked in 2 areas; 1 file could not be opened; 0 lines"
             " skipped; catalogue @ROOT@/MASTER.CAT left as it was\n");
       }},
  });
}

}  // namespace
}  // namespace korvantx::e2e
