// A run started with standard streams closed: no file of the run takes a standard stream's
// number, so nothing meant for the console or standard error lands in one of its files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/bbs_tree.h"

namespace korvantx::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// korvantx started in `tree` with the descriptors `closed` closed, the others on /dev/null.
class RunWithClosedStreams {
 public:
  RunWithClosedStreams(const BbsTree& tree, const std::vector<std::string>& args,
                       const std::vector<int>& closed) {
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
      if (null > 2) ::close(null);
      for (const int fd : closed) ::close(fd);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~RunWithClosedStreams() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The exit status, or 128 + signal; -1 when the run does not end within 60 s.
  int Wait() {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Started with standard streams closed, a run writes its catalogue as any other, and the
// lock on it names the run: a second run started meanwhile says which process holds it
// (when standard error was closed, the first problem line took its place in the lock file).
TEST(StandardStreamsE2eTest, ClosedStandardStreamsTakeNoFileOfTheRun) {
  if (UnderRunner()) GTEST_SKIP() << "the runner (wine, an emulator) opens files of its own first";
  static const struct {
    const char* name;
    std::vector<int> closed;
  } cases[] = {
      {"0, 1 and 2 closed", {0, 1, 2}},
      {"1 and 2 closed", {1, 2}},
      {"standard error closed", {2}},
      {"standard input closed", {0}},
  };
  BbsTree tree;
  // A file missing at the start, so standard error gets a line early; then a long run.
  tree.Write("bbs/game.zip", std::string(1234, 'g'), Utc(1992, 6, 1));
  tree.Write("bbs/first.lst", "GONE.ZIP  not there  ' Sysop\r\n");
  std::string listing;
  for (int i = 0; i < 1000; ++i)
    listing += "GAME.ZIP  A game  ' Player " + std::to_string(i) + "\r\n";
  tree.Write("bbs/games.lst", listing);
  std::string pointer = "C:\\BBS\\FIRST.LST First\r\n";
  for (int i = 0; i < 100; ++i) pointer += "C:\\BBS\\GAMES.LST Games\r\n";
  tree.Write("board.far", pointer);
  const RunResult reference = tree.Run({"board.far"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string catalogue = tree.Read("MASTER.CAT");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree.Write("MASTER.CAT", "OLD\r\n");
    RunWithClosedStreams first(tree, {"board.far"}, c.closed);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (tree.SizeBeingWritten() <= 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GT(tree.SizeBeingWritten(), 0);
    const RunResult second = tree.Run({"board.far"});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("another run is writing it (korvantx process " +
                              std::to_string(first.pid()) + " since "),
              std::string::npos)
        << second.err;
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_TRUE(tree.Read("MASTER.CAT") == catalogue);
    EXPECT_TRUE(tree.CataloguesBeingWritten().empty());
  }
}

}  // namespace
}  // namespace korvantx::e2e
