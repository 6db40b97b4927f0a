// What standard error says when the system, not the board, ends a run or hides a file: a file
// system with no room for a new file, the file size limit, a read-only catalogue, a drive
// folder that is not mounted, a listed name that is a device. Each line names the real cause,
// the cause before what it left, and the console and MASTER.CAT stay as they are.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/background_run.h"
#include "e2e/bbs_tree.h"
#include "e2e/small_volume.h"

namespace korvantx::e2e {
namespace {

const char kOldCatalogue[] = "OLD.ZIP      01/01/90   1       OLD\r\n";

// A listed name that is a DOS device is the device in every folder, whatever real file of that
// name lies there: it is not read and not catalogued, in the run's own lookups and in those of
// the threads that read ahead, byte for byte alike.
TEST(CausesE2e, ADeviceNameIsTheDeviceWhateverTheFolderHolds) {
  if (UnderWine()) GTEST_SKIP() << "Windows itself keeps files named NUL out of its folders";
  static const struct {
    const char* name;
    const char* listed;  // the name in the listing
    const char* onDisk;  // a real file in the area's folder, "" for none
    const char* shown;   // the DOS path of the console's "Can't open"
  } cases[] = {
      {"NUL beside a file nul", "NUL", "nul", "NUL"},
      {"NUL.ZIP beside a file NUL.ZIP", "NUL.ZIP", "NUL.ZIP", "NUL.ZIP"},
      {"nul.zip beside a file Nul.Zip", "nul.zip", "Nul.Zip", "NUL.ZIP"},
      {"NUL.TXT with no file of that name", "NUL.TXT", "", "NUL.TXT"},
  };
  const std::string aLine = "a.zip        12/31/99   5       OWL" + std::string(42, ' ') + "1\r\n";
  for (const auto& c : cases) {
    for (const char* threads : {"0", "8"}) {
      SCOPED_TRACE(std::string(c.name) + ", KORVANTX_READ_AHEAD=" + threads);
      BbsTree tree;
      tree.Write("bbs/a.zip", "12345", Utc(1999, 12, 31));
      if (*c.onDisk != '\0') tree.Write(std::string("bbs/") + c.onDisk, "a real file's bytes");
      tree.Write("bbs/area.lst",
                 "a.zip  A file  ' Owl\r\n" + std::string(c.listed) + "  shadowed  ' Eve\r\n");
      tree.Write("ptr.far", "C:\\BBS\\AREA.LST x\r\n");
      RunOptions options;
      options.args = {"ptr.far"};
      options.env = {{"KORVANTX_READ_AHEAD", threads}};
      const RunResult result = tree.Run(options);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_NE(result.out.find("Working on pseudo-dir area :C:\\BBS\\AREA.LST               1\r\n"
                                "Can't open C:\\BBS\\" +
                                std::string(c.shown) +
                                ", this pseudo-dir needs to be cleaned !, skipping.\r\n"),
                std::string::npos)
          << result.out;
      EXPECT_EQ(tree.Read("MASTER.CAT"), aLine);
      EXPECT_EQ(result.err,
                Rooted("korvantx: area 1, line 2 of C:\\BBS\\AREA.LST: " + std::string(c.listed) +
                           " is the device NUL, not a file: NUL and CON, with any extension, are"
                           " devices in every folder; rename the file and its listing line\n"
                           "korvantx: 1 entry catalogued in 1 area; 1 file could not be opened; 0"
                           " lines skipped; catalogue @ROOT@/MASTER.CAT written\n",
                       tree));
    }
  }
}

// The catalogue cannot be opened or written for a cause of the system: standard error says the
// cause first, then what was left, and MASTER.CAT stays byte for byte as it was.
TEST(CausesE2e, TheCauseComesBeforeWhatItLeft) {
  static const struct {
    const char* name;
    // Sets the board up beside MASTER.CAT in "board"; false when it cannot be done here.
    std::function<bool(BbsTree&, std::unique_ptr<SmallVolume>&)> setup;
    long fileSizeLimit;
    const char* console;  // a piece of the console's report
    const char* err;      // the whole of standard error; @ROOT@ is the tree's folder
  } cases[] = {
      // No inode is left for the lock file: no run holds the catalogue.
      {"no free inode beside MASTER.CAT",
       [](BbsTree& t, std::unique_ptr<SmallVolume>& volume) {
         // The Windows build locks through a share mode; it runs unlocked where no lock file
         // can be made.
         if (UnderWine()) return false;
         t.Folder("board");
         volume = std::make_unique<SmallVolume>(t.HostPath("board"), "size=1m,nr_inodes=8");
         if (!volume->Mounted()) return false;
         t.Write("board/MASTER.CAT", kOldCatalogue);
         // Every inode taken: the next file made there fails with ENOSPC.
         for (int i = 0; i < 16; ++i) {
           const std::string filler = t.HostPath("board/filler" + std::to_string(i));
           FILE* made = std::fopen(filler.c_str(), "w");
           if (made == nullptr) return true;
           std::fclose(made);
         }
         return false;
       },
       -1, "Too many files in line 6 of module KORVANTM",
       "korvantx: MASTER.CAT cannot be written as @ROOT@/board/MASTER.CAT: No space left on"
       " device; the file system of @ROOT@/board/ has no room for a new file (no free inode or"
       " block, or the quota is spent): make room there and run korvantx again\n"
       "korvantx: MASTER.CAT left as it was: this run could not open it for writing\n"},
      // Read-only is refused whoever runs korvantx, root too.
      {"a read-only MASTER.CAT",
       [](BbsTree& t, std::unique_ptr<SmallVolume>&) {
         t.Write("board/MASTER.CAT", kOldCatalogue);
         // The hint is the POSIX build's (chmod, a shell's quotes).
         return !UnderWine() && ::chmod(t.HostPath("board/MASTER.CAT").c_str(), 0444) == 0;
       },
       -1, "Path/File access error in line 6 of module KORVANTM",
       "korvantx: MASTER.CAT cannot be written as @ROOT@/board/MASTER.CAT: Permission denied; the"
       " file is read-only: make it writable (chmod u+w '@ROOT@/board/MASTER.CAT') and run"
       " korvantx again\n"
       "korvantx: MASTER.CAT left as it was: this run could not open it for writing\n"},
      // The process's file size limit, not a full disk; the console says "Disk full" all the same.
      {"the file size limit",
       [](BbsTree& t, std::unique_ptr<SmallVolume>&) {
         t.Write("board/MASTER.CAT", kOldCatalogue);
         return !UnderWine();
       },
       600, "Disk full in line 52 of module KORVANTM",
       "korvantx: MASTER.CAT left as it was: the file size limit (ulimit -f) was reached (File too"
       " large) after 12 entries catalogued in 1 area; raise the limit (ulimit -f unlimited) and"
       " run korvantx again\n"
       "korvantx: 12 entries checked in 1 area; 0 files could not be opened; 0 lines skipped;"
       " catalogue @ROOT@/board/MASTER.CAT left as it was\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BbsTree tree;
    std::string listing;
    for (int i = 0; i < 20; ++i) {
      const std::string name = "file" + std::to_string(i) + ".zip";
      tree.Write("bbs/" + name, "x", Utc(1991, 3, 15));
      listing += name + " a file ' Uploader\r\n";
    }
    tree.Write("bbs/area1.lst", listing);
    tree.Write("ptr.far", "C:\\BBS\\AREA1.LST x\r\n");
    std::unique_ptr<SmallVolume> volume;
    if (!c.setup(tree, volume)) continue;
    RunOptions options;
    options.args = {"C:\\PTR.FAR"};
    options.cwd = "board";
    options.fileSizeLimit = c.fileSizeLimit;
    const RunResult result = tree.Run(options);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find(c.console), std::string::npos) << result.out;
    EXPECT_EQ(result.err, Rooted(c.err, tree));
    EXPECT_EQ(tree.Read("board/MASTER.CAT"), kOldCatalogue);
    EXPECT_FALSE(tree.Exists("board/.MASTER.CAT.korvantx-lock"));
  }
}

// A mapped drive whose folder is not there (a CD not mounted, a value mistyped): the hint says
// so, and what to do, in the platform's words.
TEST(CausesE2e, AMappedDriveFolderThatIsMissing) {
  BbsTree tree;
  RunOptions options;
  options.args = {"D:\\FILES.FAR"};
  options.env = {{"KORVANTX_DRIVE_D", tree.HostPath("cdrom")}};
  const RunResult result = tree.Run(options);
  EXPECT_EQ(result.status, 1);
  const std::string what = UnderWine() ? "connect the disk or share it lies on" : "mount it";
  EXPECT_NE(result.err.find("(D: is " + ChildPath(tree.HostPath("cdrom")) +
                            ", a folder that does not exist: " + what +
                            ", or set KORVANTX_DRIVE_D to a folder that exists)\n"),
            std::string::npos)
      << result.err;
}

// The closing line with the counts ends standard error after every end once the pointer file
// was read: after a signal too, though nothing else went wrong. A run that could not read its
// pointer file counted nothing and has none.
TEST(CausesE2e, TheClosingLineAfterASignalAndNoneBeforeThePointerFile) {
  BbsTree tree;
  tree.Write("bbs/game.zip", "game", Utc(1992, 6, 1));
  tree.Write("bbs/games.lst", "GAME.ZIP  A game  ' Player\r\n");
  tree.Sparse("bbs/endless.lst", 1LL << 40);  // NULs only: its first line never ends
  tree.Write("endless.far", "C:\\BBS\\GAMES.LST Games\r\nC:\\BBS\\ENDLESS.LST Never ends\r\n");
  tree.Write("MASTER.CAT", kOldCatalogue);

  RunResult result = tree.Run({"none.far"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.find(" catalogued in "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("korvantx: MASTER.CAT left as it was: the pointer file cannot be"
                            " opened\n"),
            std::string::npos)
      << result.err;

  if (UnderWine()) return;  // wine ends the program on SIGTERM as a kill would
  BackgroundRun run(tree, {"endless.far"});
  ASSERT_GT(run.pid(), 0);
  // Well inside the listing that never ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(), 143);
  EXPECT_FALSE(run.EndedBySignal()) << "the run ends itself, with the status a shell gives";
  const std::string err = run.Errors();
  EXPECT_EQ(err, Rooted("korvantx: MASTER.CAT left as it was: SIGTERM stopped the run\n"
                        "korvantx: 1 entry checked in 2 areas; 0 files could not be opened; 0"
                        " lines skipped; catalogue @ROOT@/MASTER.CAT left as it was\n",
                        tree));
  EXPECT_EQ(tree.Read("MASTER.CAT"), kOldCatalogue);
}

}  // namespace
}  // namespace korvantx::e2e
