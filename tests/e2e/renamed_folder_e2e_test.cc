// A folder renamed in case while the run goes on (a sysop tidying the board's names): the
// folders the run has kept the names of lead to a name that is no longer there. Every file
// named through that folder, by its area's own folder or through "..\" from another area, is
// still found: the run ends as the run without the rename does, with and without threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "e2e/bbs_tree.h"
#include "e2e/read_ahead_support.h"

namespace korvantx::e2e {
namespace {

constexpr int kAreas = 40;
// The area during which the folder is renamed: its listing is long, so the run is still in
// it when it is stopped, after its line on the console.
constexpr int kRenamedDuring = 5;

// Each area's folder holds 20 files of its own; its listing names them, then a file of area 26
// and one of another area through "..\", so the folders of those areas are kept by the run
// long before it comes to them.
void MakeBoard(BbsTree& tree) {
  std::string pointer;
  for (int area = 1; area <= kAreas; ++area) {
    const std::string folder = Numbered("B/AREA", 1000 + area, "");
    std::string own;
    for (int f = 0; f < 20; ++f) {
      const std::string name = Numbered("F", int64_t{100} * area + f, ".ZIP");
      tree.Write(folder + "/" + name, std::string(static_cast<size_t>(area + f), 'x'),
                 Utc(1994, 1 + f % 12, 1 + area % 28));
      own += name + "  a file of its own  ' Up\r\n";
    }
    std::string listing = own;
    if (area == kRenamedDuring) {
      for (int i = 0; i < 400; ++i) listing += own;
    }
    const int other = area * 7 % kAreas + 1;
    listing += "..\\AREA1026\\F2604.ZIP  of area 26  ' Up\r\n";
    listing += Numbered("..\\AREA", 1000 + other, "\\");
    listing += Numbered("F", int64_t{100} * other + 4, ".ZIP  of another area  ' Up\r\n");
    tree.Write(folder + "/FILES.LST", listing);
    pointer += Numbered("C:\\B\\AREA", 1000 + area, "\\FILES.LST An area\r\n");
  }
  tree.Write("FILES.FAR", pointer);
}

// Runs korvantx FILES.FAR in `tree`; with `from` and `to`, it is stopped once area
// kRenamedDuring is on the console, `from` is renamed `to`, and it goes on.
Outcome RunRenaming(BbsTree& tree, const char* threads, const char* from, const char* to) {
  std::map<std::string, std::string> extra;
  if (threads != nullptr) extra["KORVANTX_READ_AHEAD"] = threads;
  const ChildCommand command(tree, {"FILES.FAR"}, extra);
  tree.Write("MASTER.CAT", "OLD\r\n");

  Outcome outcome;
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) {
    ADD_FAILURE() << "pipe";
    return outcome;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::chdir(tree.root().c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[0]);
    ::close(err[0]);
    command.Exec();
  }
  ::close(out[1]);
  ::close(err[1]);
  const std::string during = Numbered("area :C:\\B\\AREA", 1000 + kRenamedDuring, "\\FILES.LST");
  const std::string after = Numbered("area :C:\\B\\AREA", 1001 + kRenamedDuring, "\\FILES.LST");
  bool renamed = from == nullptr;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.result.out, &outcome.result.err};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int open = 2; open > 0 && std::chrono::steady_clock::now() < deadline;) {
    if (::poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char bytes[65536];
      const ssize_t got = ::read(fds[i].fd, bytes, sizeof bytes);
      if (got > 0) {
        sinks[i]->append(bytes, static_cast<size_t>(got));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
    if (!renamed && outcome.result.out.find(during) != std::string::npos) {
      renamed = true;
      ::kill(pid, SIGSTOP);
      int status = 0;
      ::waitpid(pid, &status, WUNTRACED);
      // What it wrote before it stopped: it must still be in that area.
      ::fcntl(out[0], F_SETFL, O_NONBLOCK);
      char bytes[65536];
      for (ssize_t got; (got = ::read(out[0], bytes, sizeof bytes)) > 0;) {
        outcome.result.out.append(bytes, static_cast<size_t>(got));
      }
      ::fcntl(out[0], F_SETFL, 0);
      EXPECT_EQ(outcome.result.out.find(after), std::string::npos)
          << "the run was past area " << kRenamedDuring << " when it was stopped";
      EXPECT_EQ(std::rename(tree.HostPath(from).c_str(), tree.HostPath(to).c_str()), 0);
      ::kill(pid, SIGCONT);
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    outcome.result.timedOut = true;
  }
  outcome.result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.catalogue = tree.Read("MASTER.CAT");
  EXPECT_TRUE(renamed) << "area " << kRenamedDuring << " never came";
  if (from != nullptr) {
    EXPECT_EQ(std::rename(tree.HostPath(to).c_str(), tree.HostPath(from).c_str()), 0);
  }
  return outcome;
}

TEST(RenamedFolderE2e, AFolderRenamedInCaseBetweenTwoAreasLosesNoFile) {
  if (UnderRunner()) GTEST_SKIP() << "the run is stopped by a signal, which a runner would take";
  BbsTree tree;
  MakeBoard(tree);
  const Outcome alone = RunRenaming(tree, "0", nullptr, nullptr);
  ASSERT_EQ(alone.result.status, 0) << alone.result.err;
  ASSERT_EQ(alone.result.err, "");
  static const struct {
    const char* from;
    const char* to;
  } renames[] = {
      {"B/AREA1026", "B/area1026"},  // the folder the other areas name files through
      {"B/AREA1026", "B/Area1026"},
      {"B", "b"},  // the folder that holds every area
  };
  for (const auto& rename : renames) {
    for (const char* threads : {"0", "4", static_cast<const char*>(nullptr)}) {
      const std::string name =
          std::string(rename.from) + " renamed " + rename.to +
          ", KORVANTX_READ_AHEAD=" + (threads != nullptr ? threads : "(default)");
      const Outcome got = RunRenaming(tree, threads, rename.from, rename.to);
      EXPECT_EQ(got.result.status, alone.result.status) << name;
      EXPECT_EQ(got.result.err, alone.result.err) << name;
      EXPECT_TRUE(got.result.out == alone.result.out) << name;
      EXPECT_TRUE(got.catalogue == alone.catalogue) << name;
    }
  }
}

}  // namespace
}  // namespace korvantx::e2e
