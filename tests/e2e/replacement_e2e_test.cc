// MASTER.CAT is replaced in one step at the end of the run: readers, a kill and a crash only
// ever see the old catalogue whole (or none) or the new one whole; links, shared files and
// folders that take no new entries are written in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/bbs_tree.h"

namespace korvantx::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kReplacement = ".MASTER.CAT.korvantx-new";
const std::string kOldCatalogue = "OLD.ZIP      01/01/90   1       OLD\r\n";

long long SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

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

// korvantx started in `tree` in the background, its output thrown away.
class BackgroundRun {
 public:
  BackgroundRun(const BbsTree& tree, const std::vector<std::string>& args) {
    std::vector<std::string> env_strings = ChildEnvironment(tree, {});
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings = CommandLine(args);
    std::vector<char*> argv;
    for (std::string& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      if (null < 0 || ::chdir(tree.root().c_str()) != 0) ::_exit(126);
      for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~BackgroundRun() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Polls `done` every 2 ms for up to 30 s.
  template <typename Predicate>
  bool AwaitThat(Predicate done) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  bool Running() {
    if (reaped_) return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  void Signal(int signal_number) { ::kill(pid_, signal_number); }
  // The exit status, or 128 + signal; -1 when the run does not end within 30 s.
  int Wait() {
    if (!AwaitThat([&] { return !Running(); })) return -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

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
      ASSERT_TRUE(run.AwaitThat([&] { return SizeOf(tree.HostPath(kReplacement)) > 65536; }));
      run.Signal(signal_number);
      const int status = run.Wait();
      EXPECT_TRUE(status == 128 + SIGKILL || status == 255) << status;
    }
    EXPECT_EQ(tree.Read("MASTER.CAT"), kOldCatalogue);
    EXPECT_TRUE(tree.Exists(kReplacement)) << "the killed run's file stays until the next run";

    // The next run takes the leftover away and puts its own catalogue in place.
    SmallBoard(tree);
    RunResult result = tree.Run({"small.far"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(tree.Read("MASTER.CAT"), kSmallCatalogue);
    EXPECT_FALSE(tree.Exists(kReplacement));
  }
}

TEST(ReplacementE2eTest, AReaderOnlyEverSeesAWholeCatalogue) {
  static const struct {
    const char* name;
    bool oldExists;
  } cases[] = {{"over an old catalogue", true}, {"no catalogue before", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BbsTree tree;
    Board(tree, 40);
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
    ASSERT_EQ(final.size(), 40u * 1000u * 80u);
    for (const std::string& view : seen) {
      EXPECT_EQ(view.size(), final.size()) << "a reader saw a catalogue in the making";
      EXPECT_TRUE(view == final);
    }
    EXPECT_GT(polls, 10) << "the reader hardly ran";
    EXPECT_FALSE(tree.Exists(kReplacement));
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
  const bool leftover = tree.Exists(kReplacement);
  ASSERT_EQ(std::system(unlock.c_str()), 0);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(catalogue, kSmallCatalogue);
  EXPECT_FALSE(leftover);
}

}  // namespace
}  // namespace korvantx::e2e

namespace korvantx::e2e {
namespace {

// Every way a run can end puts this run's catalogue, and nothing else, in the old one's place,
// and takes the hidden file away.
TEST(ReplacementE2eTest, EveryEndingReplacesTheOldCatalogue) {
  const std::string oldCatalogue = "OLD.ZIP      01/01/90   1       OLD\r\n";
  const std::string oneLine =
      "ONE.ZIP      06/01/92   3       SYSOP" + std::string(40, ' ') + "1\r\n";
  static const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    bool breakRun;  // a SIGINT while the run reads a listing that never ends
    bool oneLineFirst;
  } cases[] = {
      {"planned end", {"small.far"}, 0, false, true},
      {"no command line", {}, 2, false, false},
      {"missing pointer file", {"none.far"}, 1, false, false},
      {"the unhandled-error report", {"   "}, 1, false, false},
      {"early stop on a listing that cannot be opened", {"stop.far"}, 1, false, true},
      {"area path without a separator", {"bad.far"}, 1, false, true},
      {"break", {"endless.far"}, 130, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BbsTree tree;
    tree.Write("bbs/one.zip", "one", Utc(1992, 6, 1));
    tree.Write("bbs/one.lst", "ONE.ZIP  the one  ' Sysop\r\n");
    tree.Write("small.far", "C:\\BBS\\ONE.LST One\r\n");
    tree.Write("stop.far", "C:\\BBS\\ONE.LST One\r\nC:\\BBS\\GONE.LST Gone\r\n");
    tree.Write("bad.far", "C:\\BBS\\ONE.LST One\r\nNOPATH.LST Bad\r\n");
    tree.Write("endless.far", "C:\\BBS\\ONE.LST One\r\nC:\\FOREVER.LST Forever\r\n");
    tree.Write("MASTER.CAT", oldCatalogue);
    int status = -1;
    if (c.breakRun) {
      // A listing that never ends: random bytes, lines of every kind, until the break.
      tree.Symlink("forever.lst", "/dev/urandom");
      BackgroundRun run(tree, c.args);
      ASSERT_TRUE(run.AwaitThat([&] { return tree.Exists(kReplacement); }));
      // Well past the first area, inside the listing that never ends.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      run.Signal(SIGINT);
      status = run.Wait();
    } else {
      status = tree.Run(c.args).status;
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(tree.Read("MASTER.CAT"), c.oneLineFirst ? oneLine : "");
    EXPECT_FALSE(tree.Exists(kReplacement));
  }
}

}  // namespace
}  // namespace korvantx::e2e
