// MASTER.CAT is replaced in one step at the end of the run: readers, a kill and a crash only
// ever see the old catalogue whole (or none) or the new one whole; links, shared files and
// folders that take no new entries are written in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/background_run.h"
#include "e2e/bbs_tree.h"

namespace korvantx::e2e {
namespace {

const std::string kOldCatalogue = "OLD.ZIP      01/01/90   1       OLD\r\n";

// The whole file as one read sees it through one descriptor; "<none>" when it is missing.
std::string Snapshot(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<none>";
  std::string bytes;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return bytes;
}

// `areas` areas that share one listing of 1,000 existing files.
void Board(BbsTree& tree, int areas) {
  tree.Write("bbs/game.zip", std::string(1234, 'g'), Utc(1992, 6, 1));
  std::string listing;
  for (int i = 0; i < 1000; ++i)
    listing += "GAME.ZIP  A game  ' Player " + std::to_string(i) + "\r\n";
  tree.Write("bbs/games.lst", listing);
  std::string pointer;
  for (int i = 0; i < areas; ++i) pointer += "C:\\BBS\\GAMES.LST Games\r\n";
  tree.Write("board.far", pointer);
}

// A board of one area with one file: its whole catalogue.
const std::string kSmallCatalogue =
    "ONE.ZIP      06/01/92   3       SYSOP" + std::string(40, ' ') + "1\r\n";
void SmallBoard(BbsTree& tree) {
  tree.Write("bbs/one.zip", "one", Utc(1992, 6, 1));
  tree.Write("bbs/one.lst", "ONE.ZIP  the one  ' Sysop\r\n");
  tree.Write("small.far", "C:\\BBS\\ONE.LST One\r\n");
}

TEST(ReplacementE2eTest, KillsAndCrashesLeaveTheOldCatalogueByteForByte) {
  for (const int signal_number : {SIGKILL, SIGSEGV}) {
    SCOPED_TRACE(signal_number);
    if (signal_number == SIGSEGV && UnderWine()) {
      // On Windows a crash is an exception inside the program: wine does not make one of a
      // SIGSEGV sent from outside (the process hangs in wine's own handler).
      std::cout << "[  SKIPPED ] the SIGSEGV case: on Windows a crash is an exception inside "
                   "the program, and wine makes none of a SIGSEGV sent from outside\n";
      continue;
    }
    BbsTree tree;
    Board(tree, 5000);
    tree.Write("MASTER.CAT", kOldCatalogue);
    {
      BackgroundRun run(tree, {"board.far"});
      // Well under way: several blocks are in the new file.
      ASSERT_TRUE(run.AwaitThat([&] { return tree.SizeBeingWritten() > 65536; }));
      run.Signal(signal_number);
      const int status = run.Wait();
      EXPECT_TRUE(status == 128 + SIGKILL || status == 255) << status;
    }
    EXPECT_EQ(tree.Read("MASTER.CAT"), kOldCatalogue);
    if (signal_number == SIGKILL) {
      EXPECT_EQ(tree.CataloguesBeingWritten().size(), 1u)
          << "the killed run's file stays until the next run";
    } else {
      EXPECT_TRUE(tree.CataloguesBeingWritten().empty()) << "the crash took its file away";
    }

    // The next run takes the leftover away and puts its own catalogue in place.
    SmallBoard(tree);
    RunResult result = tree.Run({"small.far"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(tree.Read("MASTER.CAT"), kSmallCatalogue);
    EXPECT_TRUE(tree.CataloguesBeingWritten().empty());
  }
}

TEST(ReplacementE2eTest, AReaderOnlyEverSeesAWholeCatalogue) {
  static const struct {
    const char* name;
    bool oldExists;
  } cases[] = {{"over an old catalogue", true}, {"no catalogue before", false}};
  // Long enough for the reader to poll many times; wine runs the program slower.
  const int areas = UnderWine() ? 8 : 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BbsTree tree;
    Board(tree, areas);
    if (c.oldExists) tree.Write("MASTER.CAT", kOldCatalogue);
    const std::string old = c.oldExists ? kOldCatalogue : "<none>";
    const std::string path = tree.HostPath("MASTER.CAT");
    std::vector<std::string> seen;  // every view that was not the old one
    long polls = 0;
    {
      BackgroundRun run(tree, {"board.far"});
      while (run.Running()) {
        std::string view = Snapshot(path);
        ++polls;
        if (view != old && (seen.empty() || seen.back() != view)) seen.push_back(std::move(view));
      }
      EXPECT_EQ(run.Wait(), 0);
    }
    const std::string final = Snapshot(path);
    ASSERT_EQ(final.size(), static_cast<size_t>(areas) * 1000u * 80u);
    for (const std::string& view : seen) {
      EXPECT_EQ(view.size(), final.size()) << "a reader saw a catalogue in the making";
      EXPECT_TRUE(view == final);
    }
    EXPECT_GT(polls, 10) << "the reader hardly ran";
    EXPECT_TRUE(tree.CataloguesBeingWritten().empty());
  }
}

TEST(ReplacementE2eTest, NameCaseOwnerAndPermissionBitsAreKept) {
  BbsTree tree;
  SmallBoard(tree);
  tree.Write("Master.Cat", kOldCatalogue);
  ASSERT_EQ(::chmod(tree.HostPath("Master.Cat").c_str(), 0640), 0);
  // A Windows program sets neither the owner nor the mode bits of a file: under wine only the
  // name's case and the contents are its to keep.
  const bool unix_bits = !UnderWine();
  const bool root = unix_bits && ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(tree.HostPath("Master.Cat").c_str(), 1234, 4321), 0);
  }
  RunResult result = tree.Run({"small.far"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(tree.Read("Master.Cat"), kSmallCatalogue);
  struct stat st {};
  ASSERT_EQ(::lstat(tree.HostPath("Master.Cat").c_str(), &st), 0);
  if (unix_bits) {
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 4321u);
  }
  // Only one entry of that name: the old one was replaced, not joined by a second.
  EXPECT_NE(::access(tree.HostPath("MASTER.CAT").c_str(), F_OK), 0);
}

TEST(ReplacementE2eTest, TheOldCatalogueIsWhatTheRunReadsUnderItsName) {
  // MASTER.CAT as the pointer file: the run reads the old catalogue, which names the area.
  BbsTree tree;
  SmallBoard(tree);
  tree.Write("MASTER.CAT", "C:\\BBS\\ONE.LST One\r\n");
  RunResult result = tree.Run({"master.cat"});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(tree.Read("MASTER.CAT"), kSmallCatalogue);

  // MASTER.CAT named in a listing: its date and size are the old catalogue's.
  BbsTree listed;
  listed.Write("MASTER.CAT", kOldCatalogue, Utc(1993, 2, 3));
  listed.Write("cat.lst", "MASTER.CAT  the list  ' Sysop\r\n");
  listed.Write("cat.far", "C:\\CAT.LST Lists\r\n");
  result = listed.Run({"cat.far"});
  EXPECT_EQ(result.status, 0) << result.out;
  ASSERT_EQ(kOldCatalogue.size(), 37u);
  EXPECT_EQ(listed.Read("MASTER.CAT"),
            "MASTER.CAT   02/03/93   37      SYSOP" + std::string(40, ' ') + "1\r\n");
}

// Where the catalogue cannot be replaced in one step it is written in place, as designed.
TEST(ReplacementE2eTest, LinksAndSharedFilesAreWrittenInPlace) {
  // Wine shows a Unix symbolic link to a Windows program as the file it points at, never as a
  // link (a reparse point), so under wine only the hard link can be told apart.
  if (!UnderWine()) {
    SCOPED_TRACE("symbolic link");
    BbsTree tree;
    SmallBoard(tree);
    tree.Write("lists/real.cat", kOldCatalogue);
    tree.Symlink("MASTER.CAT", "lists/real.cat");
    EXPECT_EQ(tree.Run({"small.far"}).status, 0);
    struct stat st {};
    ASSERT_EQ(::lstat(tree.HostPath("MASTER.CAT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    EXPECT_EQ(tree.Read("lists/real.cat"), kSmallCatalogue);
  }
  {
    SCOPED_TRACE("hard link");
    BbsTree tree;
    SmallBoard(tree);
    tree.Write("MASTER.CAT", kOldCatalogue);
    ASSERT_EQ(::link(tree.HostPath("MASTER.CAT").c_str(), tree.HostPath("copy.cat").c_str()), 0);
    EXPECT_EQ(tree.Run({"small.far"}).status, 0);
    EXPECT_EQ(tree.Read("MASTER.CAT"), kSmallCatalogue);
    EXPECT_EQ(tree.Read("copy.cat"), kSmallCatalogue) << "the other name lost the catalogue";
  }
}

TEST(ReplacementE2eTest, AFolderThatTakesNoNewEntryIsWrittenInPlace) {
  BbsTree tree;
  SmallBoard(tree);
  tree.Write("MASTER.CAT", kOldCatalogue);
  // An immutable folder refuses new entries even to root, yet its files may be written; an
  // ordinary user gets the same from a folder without write permission.
  const bool root = ::geteuid() == 0;
  const std::string folder = tree.root();
  std::string lock =
      root ? "chattr +i '" + folder + "' 2>/dev/null" : "chmod 0555 '" + folder + "'";
  std::string unlock = root ? "chattr -i '" + folder + "'" : "chmod 0755 '" + folder + "'";
  if (std::system(lock.c_str()) != 0) {
    GTEST_SKIP() << "this file system cannot make a folder refuse new entries (chattr +i)";
  }
  RunResult result = tree.Run({"small.far"});
  const std::string catalogue = tree.Read("MASTER.CAT");
  const bool leftover = !tree.CataloguesBeingWritten().empty();
  ASSERT_EQ(std::system(unlock.c_str()), 0);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(catalogue, kSmallCatalogue);
  EXPECT_FALSE(leftover);
}

}  // namespace
}  // namespace korvantx::e2e

namespace korvantx::e2e {
namespace {

// Only a run that reached the end of its pointer file puts its catalogue in the old one's
// place; every other end leaves the old one byte for byte, takes the new file away and says
// so on standard error.
TEST(ReplacementE2eTest, OnlyAFinishedRunReplacesTheOldCatalogue) {
  const std::string oldCatalogue = "OLD.ZIP      01/01/90   1       OLD\r\n";
  const std::string oneLine =
      "ONE.ZIP      06/01/92   3       SYSOP" + std::string(40, ' ') + "1\r\n";
  constexpr bool kReplaced = true;
  static const struct {
    const char* name;
    std::vector<std::string> args;
    int status;  // -1: any failure
    bool replaced;
    int signalNumber;    // sent while the run reads a listing that never ends; 0 for none
    long fileSizeLimit;  // bytes the disk takes; -1 for no limit
    // What standard error says after "MASTER.CAT left as it was: " (@ROOT@ is the tree's
    // folder); "" for an end that touches nothing and says so.
    const char* reason;
  } cases[] = {
      {"planned end", {"small.far"}, 0, kReplaced, 0, -1, nullptr},
      {"an area cut short", {"cut.far"}, 1, kReplaced, 0, -1, nullptr},
      {"no command line", {}, 2, false, 0, -1, "no pointer file was named"},
      {"a typo for an option", {"-v"}, -1, false, 0, -1, ""},
      {"missing pointer file", {"none.far"}, 1, false, 0, -1, "the pointer file cannot be opened"},
      {"the unhandled-error report", {"   "}, 1, false, 0, -1, "the pointer file cannot be opened"},
      {"early stop on a listing that cannot be opened",
       {"stop.far"},
       1,
       false,
       0,
       -1,
       "the run stopped before the end of the pointer file"},
      {"area path without a separator",
       {"bad.far"},
       1,
       false,
       0,
       -1,
       "pointer line 2 names no folder of a listing"},
      {"SIGINT",
       {"endless.far"},
       130,
       false,
       SIGINT,
       -1,
       "a break (Ctrl+C or SIGINT) stopped the run"},
      {"SIGTERM", {"endless.far"}, 143, false, SIGTERM, -1, "SIGTERM stopped the run"},
      {"SIGHUP", {"endless.far"}, 129, false, SIGHUP, -1, "SIGHUP stopped the run"},
      {"a full disk at the last block",
       {"small.far"},
       1,
       false,
       0,
       40,
       "the file size limit (ulimit -f) was reached (File too large) after 1 entry catalogued in 1"
       " area; raise the limit (ulimit -f unlimited) and run korvantx again"},
      {"a full disk in the middle",
       {"many.far"},
       1,
       false,
       0,
       600,
       "the file size limit (ulimit -f) was reached (File too large) after 12 entries catalogued "
       "in 1"
       " area; raise the limit (ulimit -f unlimited) and run korvantx again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fileSizeLimit >= 0 && UnderWine()) continue;  // no file size limit for wine
    // Wine ends the Windows program on SIGTERM and SIGHUP as a kill would, without a console
    // event the program could take as a break.
    if ((c.signalNumber == SIGTERM || c.signalNumber == SIGHUP) && UnderWine()) continue;
    BbsTree tree;
    tree.Write("bbs/one.zip", "one", Utc(1992, 6, 1));
    tree.Write("bbs/one.lst", "ONE.ZIP  the one  ' Sysop\r\n");
    tree.Write("bbs/long.lst", "ONE.ZIP  the one  ' Sysop\r\n" + std::string(40000, 'x') + "\r\n");
    std::string many;
    for (int i = 0; i < 20; ++i) many += "ONE.ZIP  the one  ' Sysop\r\n";
    tree.Write("bbs/many.lst", many);
    tree.Write("small.far", "C:\\BBS\\ONE.LST One\r\n");
    tree.Write("cut.far", "C:\\BBS\\LONG.LST One\r\n");
    tree.Write("many.far", "C:\\BBS\\MANY.LST Many\r\n");
    tree.Write("stop.far", "C:\\BBS\\ONE.LST One\r\nC:\\BBS\\GONE.LST Gone\r\n");
    tree.Write("bad.far", "C:\\BBS\\ONE.LST One\r\nNOPATH.LST Bad\r\n");
    tree.Write("endless.far", "C:\\BBS\\ONE.LST One\r\nC:\\FOREVER.LST Forever\r\n");
    tree.Write("MASTER.CAT", oldCatalogue);
    RunResult result;
    if (c.signalNumber != 0) {
      // A listing that never ends: random bytes, lines of every kind, until the break.
      tree.Symlink("forever.lst", "/dev/urandom");
      BackgroundRun run(tree, c.args);
      ASSERT_TRUE(run.AwaitThat([&] { return !tree.CataloguesBeingWritten().empty(); }));
      // Well past the first area, inside the listing that never ends.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      run.Signal(c.signalNumber);
      result.status = run.Wait();
      result.err = run.Errors();
    } else {
      RunOptions options;
      options.args = c.args;
      options.fileSizeLimit = c.fileSizeLimit;
      result = tree.Run(options);
    }
    if (c.status >= 0) {
      EXPECT_EQ(result.status, c.status);
    } else {
      EXPECT_NE(result.status, 0);
    }
    EXPECT_EQ(tree.Read("MASTER.CAT"), c.replaced ? oneLine : oldCatalogue);
    EXPECT_TRUE(tree.CataloguesBeingWritten().empty());
    const size_t said = result.err.find("korvantx: MASTER.CAT left as it was");
    if (c.replaced) {
      EXPECT_EQ(said, std::string::npos) << result.err;
    } else if (*c.reason == '\0') {
      EXPECT_NE(result.err.find("; no file was touched\n"), std::string::npos) << result.err;
    } else {
      std::string reason = c.reason;
      if (const size_t at = reason.find("@ROOT@"); at != std::string::npos) {
        reason.replace(at, 6, tree.root());
      }
      EXPECT_NE(result.err.find("korvantx: MASTER.CAT left as it was: " + reason + "\n"),
                std::string::npos)
          << result.err;
    }
  }
}

}  // namespace
}  // namespace korvantx::e2e

namespace korvantx::e2e {
namespace {

// The catalogue of Board(tree, areas), whole.
size_t WholeSize(int areas) { return static_cast<size_t>(areas) * 1000u * 80u; }

// A second run started while one is writing the catalogue ends at once, touching nothing, and
// names the run that holds it.
TEST(ReplacementE2eTest, ASecondRunMeanwhileTouchesNothing) {
  // Long enough for the second run to find the first under way (wine runs it slower).
  const int areas = UnderWine() ? 20 : 200;
  BbsTree tree;
  Board(tree, areas);
  tree.Write("MASTER.CAT", kOldCatalogue);
  BackgroundRun first(tree, {"board.far"});
  ASSERT_TRUE(first.AwaitThat([&] { return tree.SizeBeingWritten() > 0; }));
  const std::vector<std::string> before = tree.CataloguesBeingWritten();
  RunResult second = tree.Run({"board.far"});
  EXPECT_TRUE(first.Running()) << "the first run ended too soon for the case to show";
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(tree.Read("MASTER.CAT") == kOldCatalogue) << "the second run replaced it";
  EXPECT_EQ(tree.CataloguesBeingWritten(), before) << "the second run touched the first's file";
  // Under a runner the process number is the program's own (Windows'), not the runner's.
  const std::string holder =
      "korvantx process " +
      (UnderRunner() ? std::string() : std::to_string(first.pid()) + " since ");
  EXPECT_NE(
      second.err.find("korvantx: MASTER.CAT left as it was: another run is writing it (" + holder),
      std::string::npos)
      << second.err;
  EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 1) << second.err;
  EXPECT_NE(second.out.find("\r\nPermission denied in line 6 of module KORVANTM"),
            std::string::npos)
      << second.out;
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(tree.Read("MASTER.CAT").size(), WholeSize(areas));
  EXPECT_TRUE(tree.CataloguesBeingWritten().empty());
}

// Two runs started together, many times over, with a reader polling MASTER.CAT and now and
// then a kill -9 of either run: a reader only ever sees the old catalogue or a whole new one,
// the run told 0 put a whole catalogue in place, the other was refused (1) or ran after it,
// and the next run takes away what a killed one left.
TEST(ReplacementE2eTest, TwoRunsAtOnceNeverMixTheirCatalogues) {
  constexpr int kAreas = 10;
  // Under wine every run costs seconds: fewer trials, a kill of either run among them still.
  const int kTrials = UnderWine() ? 6 : 24;
  int refusals = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    BbsTree tree;
    Board(tree, kAreas);
    tree.Write("MASTER.CAT", kOldCatalogue);
    const std::string path = tree.HostPath("MASTER.CAT");
    const int killed = trial % 3 == 2 ? (trial / 3) % 2 : -1;  // which run gets a kill -9
    std::vector<std::string> views;
    int status[2] = {-1, -1};
    {
      BackgroundRun a(tree, {"board.far"});
      BackgroundRun b(tree, {"board.far"});
      BackgroundRun* runs[2] = {&a, &b};
      bool signalled = false;
      while (a.Running() || b.Running()) {
        std::string view = Snapshot(path);
        if (view != kOldCatalogue && (views.empty() || views.back() != view)) {
          views.push_back(std::move(view));
        }
        if (killed >= 0 && !signalled && tree.SizeBeingWritten() > 100000) {
          runs[killed]->Signal(SIGKILL);
          signalled = true;
        }
      }
      status[0] = a.Wait();
      status[1] = b.Wait();
    }
    for (const std::string& view : views) {
      EXPECT_EQ(view.size(), WholeSize(kAreas)) << "a reader saw a catalogue in the making";
    }
    const std::string final = Snapshot(path);
    EXPECT_TRUE(final == kOldCatalogue || final.size() == WholeSize(kAreas)) << final.size();
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(status[i] == 0 || status[i] == 1 || (i == killed && status[i] == 128 + SIGKILL))
          << "run " << i << ": " << status[i];
      if (status[i] == 1) ++refusals;
      if (status[i] == 0) {
        EXPECT_EQ(final.size(), WholeSize(kAreas)) << "run " << i << " said 0 but left none";
      }
    }
    // The next run cleans up after a killed one and writes its own.
    EXPECT_EQ(tree.Run({"board.far"}).status, 0);
    EXPECT_EQ(Snapshot(path).size(), WholeSize(kAreas));
    EXPECT_TRUE(tree.CataloguesBeingWritten().empty());
  }
  std::cout << refusals << " of " << kTrials * 2 << " runs were refused the lock\n";
}

}  // namespace
}  // namespace korvantx::e2e

namespace korvantx::e2e {
namespace {

const char kLockFile[] = ".MASTER.CAT.korvantx-lock";

// The names in the tree's root, sorted.
std::vector<std::string> RootEntries(const BbsTree& tree) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(tree.root(), ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The lock file is there only while a run holds it: every end takes it away, and an end that
// touches nothing never makes it (nor anything else).
TEST(ReplacementE2eTest, NoEndLeavesTheLockFile) {
  constexpr bool kTouchesNothing = true;
  static const struct {
    const char* name;
    std::vector<std::string> args;
    bool touchesNothing;
    int signalNumber;    // sent while the run reads a listing that never ends; 0 for none
    long fileSizeLimit;  // bytes the disk takes; -1 for no limit
  } cases[] = {
      {"the end of the pointer file", {"small.far"}, false, 0, -1},
      {"no command line", {}, kTouchesNothing, 0, -1},
      {"an option that is none", {"--verbose"}, kTouchesNothing, 0, -1},
      {"--help", {"--help"}, kTouchesNothing, 0, -1},
      {"--version", {"--version"}, kTouchesNothing, 0, -1},
      {"a pointer file that is missing", {"none.far"}, false, 0, -1},
      {"an early stop", {"stop.far"}, false, 0, -1},
      {"a full disk", {"small.far"}, false, 0, 40},
      {"SIGINT", {"endless.far"}, false, SIGINT, -1},
      {"SIGTERM", {"endless.far"}, false, SIGTERM, -1},
      {"SIGSEGV, a crash", {"endless.far"}, false, SIGSEGV, -1},
      {"SIGUSR1, a signal that ends a process", {"endless.far"}, false, SIGUSR1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fileSizeLimit >= 0 && UnderWine()) continue;  // no file size limit for wine
    // Wine ends the Windows program on these as a kill would (see the kills below).
    if (c.signalNumber != 0 && c.signalNumber != SIGINT && UnderWine()) continue;
    BbsTree tree;
    SmallBoard(tree);
    tree.Write("stop.far", "C:\\BBS\\ONE.LST One\r\nC:\\BBS\\GONE.LST Gone\r\n");
    tree.Write("endless.far", "C:\\BBS\\ONE.LST One\r\nC:\\FOREVER.LST Forever\r\n");
    tree.Write("MASTER.CAT", kOldCatalogue);
    tree.Symlink("forever.lst", "/dev/urandom");
    const std::vector<std::string> before = RootEntries(tree);
    if (c.signalNumber != 0) {
      BackgroundRun run(tree, c.args);
      ASSERT_TRUE(run.AwaitThat([&] { return !tree.CataloguesBeingWritten().empty(); }));
      EXPECT_TRUE(tree.Exists(kLockFile)) << "the run under way holds no lock file";
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      run.Signal(c.signalNumber);
      EXPECT_NE(run.Wait(), -1);
    } else {
      RunOptions options;
      options.args = c.args;
      options.fileSizeLimit = c.fileSizeLimit;
      tree.Run(options);
    }
    EXPECT_FALSE(tree.Exists(kLockFile)) << "the lock file was left behind";
    if (c.touchesNothing) {
      EXPECT_EQ(RootEntries(tree), before) << "an end that touches nothing made a file";
    }
  }
}

// A run killed outright cannot take its lock file away: the next run takes it over (it does
// not take the file for a run under way) and removes it at its own end.
TEST(ReplacementE2eTest, TheNextRunTakesOverAndRemovesAKilledRunsLockFile) {
  BbsTree tree;
  Board(tree, 5000);
  tree.Write("MASTER.CAT", kOldCatalogue);
  {
    BackgroundRun run(tree, {"board.far"});
    ASSERT_TRUE(run.AwaitThat([&] { return tree.SizeBeingWritten() > 0; }));
    run.Signal(SIGKILL);
    EXPECT_EQ(run.Wait(), 128 + SIGKILL);
  }
  // Under wine the kill reaches the runner first; what wine then leaves is its own affair.
  if (!UnderWine()) {
    EXPECT_TRUE(tree.Exists(kLockFile)) << "the kill took the lock file away";
  }
  SmallBoard(tree);
  const RunResult result = tree.Run({"small.far"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(tree.Read("MASTER.CAT"), kSmallCatalogue);
  EXPECT_FALSE(tree.Exists(kLockFile));
  EXPECT_TRUE(tree.CataloguesBeingWritten().empty());
}

}  // namespace
}  // namespace korvantx::e2e
