// What standard error tells the sysop, byte for byte: why a run ended other than well, and
// what to do about it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/bbs_tree.h"
#include "e2e/small_volume.h"

namespace korvantx::e2e {
namespace {

const char kListed[] = "a.zip  A file  ' Owl\r\n";

// Standard error without the line that says MASTER.CAT was left as it was, or that none was
// written where there was none, which every one of these runs writes (it is looked at in the
// replacement tests); "" when that line is missing.
std::string WithoutLeftLine(std::string err) {
  size_t at = err.find("korvantx: MASTER.CAT left as it was: ");
  if (at == std::string::npos) at = err.find("korvantx: no MASTER.CAT was written: ");
  if (at == std::string::npos) return "<no line saying MASTER.CAT was left as it was>\n" + err;
  err.erase(at, err.find('\n', at) + 1 - at);
  return err;
}

TEST(MessagesE2e, LinuxPathsAndDrivesNotMapped) {
  if (UnderWine()) GTEST_SKIP() << "Linux paths and C: as the root are the POSIX build's";
  static const struct {
    const char* name;
    std::function<void(BbsTree&)> setup;
    std::vector<std::string> args;  // @ROOT@ stands for the tree's folder
    std::map<std::string, std::string> env;
    int status;
    const char* err;
  } cases[] = {
      // The pointer file names its listing by a Linux path: the DOS path that names it.
      {"a Linux path inside the pointer file",
       [](BbsTree& t) {
         t.Write("bbs/Area.lst", kListed);
         t.Write("bbs/files.far", t.HostPath("bbs/Area.lst") + " Area\r\n");
       },
       {"C:\\BBS\\FILES.FAR"},
       {},
       1,
       "korvantx: run stopped: pointer line 1 names its listing by a Linux path,"
       " @ROOT@/bbs/Area.lst; paths in the pointer file are DOS paths: write C:\\BBS\\AREA.LST\n"
       "korvantx: 0 entries checked in 1 area; 0 files could not be opened; 0 lines skipped;"
       " catalogue @ROOT@/MASTER.CAT not written (there was none)\n"},
      // With C: mapped a Linux path as the argument is a path from C:'s folder: the DOS path
      // of the file it means.
      {"a Linux path as the argument while C: is mapped",
       [](BbsTree& t) { t.Write("bbs/files.far", "; no areas\r\n"); },
       {"@ROOT@/bbs/files.far"},
       {},
       1,
       nullptr},
      // C: left as the root: the pointer file is looked for at /.
      {"C: not mapped",
       [](BbsTree&) {},
       {"C:\\NO-SUCH-BOARD\\FILES.FAR"},
       {{"KORVANTX_DRIVE_C", ""}},
       1,
       "korvantx: the pointer file C:\\NO-SUCH-BOARD\\FILES.FAR is not found, as no folder"
       " /NO-SUCH-BOARD/ exists in any case (C: is / while it is not mapped: set KORVANTX_DRIVE_C"
       " to the board's folder)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BbsTree tree;
    c.setup(tree);
    RunOptions options;
    for (const std::string& arg : c.args) options.args.push_back(Rooted(arg, tree));
    options.env = c.env;
    const RunResult result = tree.Run(options);
    EXPECT_EQ(result.status, c.status) << result.out;
    if (c.err != nullptr) {
      EXPECT_EQ(WithoutLeftLine(result.err), Rooted(c.err, tree));
    } else {
      // The upper-cased Linux path shows where it was looked for; the hint follows.
      std::string upper;
      for (char ch : tree.root()) upper.push_back(ch >= 'a' && ch <= 'z' ? ch - 0x20 : ch);
      EXPECT_EQ(WithoutLeftLine(result.err),
                Rooted("korvantx: the pointer file @ROOT@/bbs/files.far is not found, as no folder"
                       " @ROOT@" +
                           upper +
                           "/BBS/ exists in any case (C: is @ROOT@)\n"
                           "korvantx: @ROOT@/bbs/files.far is taken as a DOS path on C:, whose"
                           " folder is not /: name the file by its DOS path, korvantx"
                           " 'C:\\BBS\\FILES.FAR'\n",
                       tree));
    }
  }
}

// A catalogue that cannot be written names its host path and the system's reason, and says
// what to do; the run ends at once with exit status 1.
TEST(MessagesE2e, ACatalogueThatCannotBeWritten) {
  static const struct {
    const char* name;
    // Sets the board up beside MASTER.CAT in "board"; false when it cannot be done here.
    std::function<bool(BbsTree&, std::unique_ptr<SmallVolume>&)> setup;
    const char* reason;
  } cases[] = {
      {"a folder in its place",
       [](BbsTree& t, std::unique_ptr<SmallVolume>&) {
         t.Folder("board/MASTER.CAT");
         return true;
       },
       "Is a directory"},
      {"a folder the user may not write to",
       [](BbsTree& t, std::unique_ptr<SmallVolume>&) {
         t.Folder("board");
         return ::geteuid() != 0 && ::chmod(t.HostPath("board").c_str(), 0555) == 0;
       },
       "Permission denied"},
      {"a read-only file system",
       [](BbsTree& t, std::unique_ptr<SmallVolume>& volume) {
         t.Folder("board");
         volume = std::make_unique<SmallVolume>(t.HostPath("board"), "ro,size=64k");
         return volume->Mounted();
       },
       "Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (UnderWine() && std::string(c.reason) != "Is a directory") continue;
    BbsTree tree;
    tree.Write("ptr.far", "; no areas\r\n");
    std::unique_ptr<SmallVolume> volume;
    if (!c.setup(tree, volume)) continue;
    RunOptions options;
    options.args = {"C:\\PTR.FAR"};
    options.cwd = "board";
    const RunResult result = tree.Run(options);
    volume.reset();
    ::chmod(tree.HostPath("board").c_str(), 0755);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find(" in line 6 of module KORVANTM"), std::string::npos) << result.out;
    EXPECT_EQ(WithoutLeftLine(result.err),
              Rooted("korvantx: MASTER.CAT cannot be written as @ROOT@/board/MASTER.CAT: " +
                         std::string(c.reason) +
                         "; run korvantx in a folder you may write to (copy the"
                         " board there first if it is not yours)\n",
                     tree));
  }
}

// The sample board run as cron runs it, the console thrown away: standard error lists its two
// problems and the counts; mended, the board gives an empty standard error.
TEST(MessagesE2e, TheSampleBoardFromCron) {
  BbsTree tree;
  std::filesystem::copy(KORVANTX_EXAMPLE_BOARD, tree.root(),
                        std::filesystem::copy_options::recursive);
  std::filesystem::remove(tree.HostPath("MASTER.CAT"));
  RunOptions options;
  options.args = {"C:\\FILES.FAR"};
  RunResult result = tree.Run(options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            Rooted("korvantx: area 1, line 8 of C:\\FILES\\GAMES\\GAMES.LST: no uploader name"
                   " (no \"' \"), skipped: sokoban.zip Push the crates into the store room\n"
                   "korvantx: area 2, line 5 of C:\\FILES\\UTILS\\UTILS.LST:"
                   " lostfile.zip is not found in @ROOT@/Files/Utils/ (case ignored)\n"
                   "korvantx: 13 entries catalogued in 4 areas; 1 file could not be opened; 1 line"
                   " skipped; catalogue @ROOT@/MASTER.CAT written\n",
                   tree));
  const std::string catalogue = tree.Read("MASTER.CAT");

  // Mended: the missing file put back, the line given its uploader.
  tree.Write("Files/Utils/LOSTFILE.ZIP", "found again");
  std::string games = tree.Read("Files/Games/games.lst");
  const std::string sokoban = "sokoban.zip Push the crates into the store room";
  ASSERT_NE(games.find(sokoban), std::string::npos);
  games.insert(games.find(sokoban) + sokoban.size(), " ' Sam Sysop");
  tree.Write("Files/Games/games.lst", games);
  result = tree.Run(options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(tree.Read("MASTER.CAT").size(), catalogue.size() + 2 * 80);
}

// What only a POSIX host shows: a symbolic link whose target is gone, a drive variable that
// names a folder that is not there.
TEST(MessagesE2e, ADanglingLinkAndAMappingOntoNothing) {
  if (UnderWine()) GTEST_SKIP() << "symbolic links and Linux folders are the POSIX build's";
  BbsTree tree;
  tree.Write("bbs/a.zip", "a");
  tree.Symlink("bbs/gone.zip", "/nonexistent-korvantx/gone.zip");
  tree.Write("bbs/area.lst", "a.zip here ' Ann\r\ngone.zip a link ' Bob\r\n");
  tree.Write("ptr.far", "C:\\BBS\\AREA.LST x\r\n");
  RunResult result = tree.Run({"ptr.far"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            Rooted("korvantx: area 1, line 2 of C:\\BBS\\AREA.LST: gone.zip is a symbolic link to"
                   " /nonexistent-korvantx/gone.zip, which does not exist (the link is"
                   " @ROOT@/bbs/gone.zip)\n"
                   "korvantx: 1 entry catalogued in 1 area; 1 file could not be opened; 0 lines"
                   " skipped; catalogue @ROOT@/MASTER.CAT written\n",
                   tree));

  // KORVANTX_DRIVE_C names a folder that does not exist: that is what to fix, not where the
  // sysop stands.
  RunOptions options;
  options.args = {"C:\\PTR.FAR"};
  options.env = {{"KORVANTX_DRIVE_C", tree.HostPath("no-such-board")}};
  result = tree.Run(options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "korvantx: the working directory " + tree.root() +
                            " lies on no mapped drive (C: is " + tree.HostPath("no-such-board") +
                            "); KORVANTX_DRIVE_C=" + tree.HostPath("no-such-board") +
                            " names a folder that does not exist: set it to the board's folder,"
                            " and run korvantx in that folder\n");
  // Another drive mapped onto nothing: the failure names it beside its mapping.
  options.args = {"D:\\PTR.FAR"};
  options.env = {{"KORVANTX_DRIVE_D", tree.HostPath("no-such-cdrom")}};
  result = tree.Run(options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(WithoutLeftLine(result.err),
            Rooted("korvantx: the pointer file D:\\PTR.FAR is not found, as no folder"
                   " @ROOT@/no-such-cdrom/ exists in any case (D: is @ROOT@/no-such-cdrom, a folder"
                   " that does not exist: mount it, or set KORVANTX_DRIVE_D to a folder that"
                   " exists)\n",
                   tree));
}

// --help and --version are the whole answer: one that cannot be written is a failure, said on
// standard error, as the GNU tools do it.
TEST(MessagesE2e, AnAnswerThatCannotBeWritten) {
  if (UnderWine()) GTEST_SKIP() << "/dev/full is Linux's";
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    BbsTree tree;
    // Through the runner (an emulator) where there is one, as every other run.
    const char* runner = std::getenv("KORVANTX_E2E_RUNNER");
    const std::string through =
        runner != nullptr && *runner != '\0' ? "'" + std::string(runner) + "' " : "";
    const std::string command = through + "'" + BinaryUnderTest() + "' " + option +
                                " >/dev/full 2>'" + tree.HostPath("err.txt") + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(tree.Read("err.txt"),
              std::string("korvantx: the ") +
                  (std::string(option) == "--help" ? "help text" : "version") +
                  " cannot be written on standard output: No space left on device\n");
  }
}

}  // namespace
}  // namespace korvantx::e2e
