// The whole program on a pseudo terminal: the closing prompt, the break, pause and
// printer-echo keys, break signals, and the terminal's settings before and after each run.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "e2e/bbs_tree.h"

namespace korvantx::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTimeoutMs = 30000;
constexpr std::string_view kPrompt = "Hit any key to return to system";

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

struct TerminalOptions {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool stdinOnTerminal = true;
  bool stdoutOnTerminal = true;
};

// korvantx started in `tree` with a fresh pseudo terminal as its controlling terminal.
// The terminal's output processing is off, so what the program writes is read as it is.
class TerminalRun {
 public:
  TerminalRun(const BbsTree& tree, const TerminalOptions& options) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      ADD_FAILURE() << "no pseudo terminal";
      return;
    }
    const std::string name = ::ptsname(master_);
    slave_ = ::open(name.c_str(), O_RDWR | O_NOCTTY);
    int out[2];
    if (slave_ < 0 || ::pipe(out) != 0) {
      ADD_FAILURE() << "cannot open the terminal";
      return;
    }
    termios settings{};
    ::tcgetattr(slave_, &settings);
    settings.c_oflag &= ~tcflag_t{ONLCR};
    ::tcsetattr(slave_, TCSANOW, &settings);
    ::tcgetattr(slave_, &before_);

    std::vector<std::string> env_strings = ChildEnvironment(tree, options.env);
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings = {KORVANTX_BINARY};
    arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      const int tty = ::open(name.c_str(), O_RDWR);  // becomes the controlling terminal
      const int null = ::open("/dev/null", O_RDWR);
      if (tty < 0 || null < 0 || ::chdir(tree.root().c_str()) != 0) ::_exit(126);
      ::dup2(options.stdinOnTerminal ? tty : null, 0);
      ::dup2(options.stdoutOnTerminal ? tty : out[1], 1);
      ::dup2(options.stdoutOnTerminal ? tty : null, 2);
      for (const int fd : {tty, null, out[0], out[1], master_, slave_}) {
        if (fd > 2) ::close(fd);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }

  ~TerminalRun() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {master_, slave_, out_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  void Type(std::string_view keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void Signal(int signal_number) { ::kill(pid_, signal_number); }

  // Reads the terminal and standard output for `ms` milliseconds.
  void Pump(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return;
      pollfd fds[2] = {{master_, POLLIN, 0}, {out_, POLLIN, 0}};
      if (::poll(fds, 2, static_cast<int>(left)) <= 0) continue;
      std::string* sinks[2] = {&screen, &out};
      for (int i = 0; i < 2; ++i) {
        if ((fds[i].revents & POLLIN) == 0) {
          if (fds[i].revents != 0 && i == 1) {
            ::close(out_);
            out_ = -1;
          }
          continue;
        }
        char bytes[65536];
        const ssize_t got = ::read(fds[i].fd, bytes, sizeof bytes);
        if (got > 0) sinks[i]->append(bytes, static_cast<size_t>(got));
      }
    }
  }

  // Reads until `text` has been shown on the terminal (or written on standard output).
  bool AwaitText(std::string_view text, size_t from = 0) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (screen.find(text, from) == std::string::npos &&
           out.find(text, from) == std::string::npos) {
      if (Clock::now() >= deadline) return false;
      Pump(20);
    }
    return true;
  }

  // Reads until `check` holds, for at most the timeout.
  template <typename Check>
  bool AwaitThat(Check check) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (!check()) {
      if (Clock::now() >= deadline) return false;
      Pump(20);
    }
    return true;
  }

  bool Running() {
    if (reaped_) return false;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
  }

  // Reads until the program ends; returns its exit status, or -1 if it did not end in time.
  int Wait() {
    if (!AwaitThat([&] { return !Running(); })) return -1;
    Pump(50);
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

  bool SettingsAsBefore() const {
    termios now{};
    ::tcgetattr(slave_, &now);
    return SameSettings(now, before_);
  }

  std::string screen;  // everything shown on the terminal
  std::string out;     // standard output when it is not the terminal

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  int master_ = -1;
  int slave_ = -1;
  int out_ = -1;
  termios before_{};
};

bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The catalogue grows here during the run; MASTER.CAT itself changes only at the end.
constexpr const char* kCatalogueBeingWritten = ".MASTER.CAT.korvantx-new";

long long SizeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A board with thousands of areas that all share one listing of existing files: a run long
// enough to be interrupted, with a progress line per area on the console.
void LongBoard(BbsTree& tree) {
  tree.Write("bbs/files/game.zip", std::string(1234, 'g'), Utc(1992, 6, 1));
  std::string listing;
  for (int i = 0; i < 1000; ++i) listing += "GAME.ZIP  A game  ' Player " + std::to_string(i) + "\r\n";
  tree.Write("bbs/files/games.lst", listing);
  std::string pointer;
  for (int i = 0; i < 5000; ++i) pointer += "C:\\BBS\\FILES\\GAMES.LST Games\r\n";
  tree.Write("bbs/long.far", pointer);
}

// Every line of the catalogue is whole: a catalogue line of GAME.ZIP ending in CR LF.
void ExpectWholeLines(const std::string& catalogue) {
  ASSERT_FALSE(catalogue.empty());
  EXPECT_TRUE(EndsWith(catalogue, "\r\n")) << "the catalogue ends inside a line";
  size_t start = 0;
  size_t lines = 0;
  while (start < catalogue.size()) {
    const size_t end = catalogue.find("\r\n", start);
    if (end == std::string::npos) break;
    const std::string line = catalogue.substr(start, end - start);
    ASSERT_EQ(line.rfind("GAME.ZIP     06/01/92   1234    PLAYER ", 0), 0u) << "line " << lines;
    ASSERT_GE(line.size(), 76u) << "line " << lines;
    start = end + 2;
    ++lines;
  }
  EXPECT_LT(lines, 5000u * 1000u) << "the run was not interrupted";
}

TEST(TerminalE2eTest, MissingPointerFilePromptsForAKeyOnATerminal) {
  BbsTree tree;
  TerminalRun run(tree, {{"nothere.far"}, {}});
  ASSERT_TRUE(run.AwaitText(kPrompt)) << run.screen;
  run.Pump(500);
  EXPECT_TRUE(run.Running()) << "the prompt did not wait for a key";
  // The report, the line on standard error that tells where the file was looked for, and
  // the prompt last.
  EXPECT_TRUE(EndsWith(run.screen, " was looked for as " + tree.root() + "/NOTHERE.FAR (C: is " +
                                       tree.root() + ")\n\r\n" + std::string(kPrompt)))
      << run.screen;
  EXPECT_NE(run.screen.find("\r\nFile not found in line 13 of module KORVANTM at address "),
            std::string::npos)
      << run.screen;
  run.Type("x");
  EXPECT_EQ(run.Wait(), 1);
  EXPECT_TRUE(EndsWith(run.screen, std::string(kPrompt) + "\r\n")) << run.screen;
  EXPECT_TRUE(run.SettingsAsBefore());
}

TEST(TerminalE2eTest, HelpAtATerminalNeitherWaitsNorChangesTheTerminal) {
  BbsTree tree;
  TerminalRun run(tree, {{"--help"}, {}});
  EXPECT_EQ(run.Wait(), 0) << run.screen;
  EXPECT_NE(run.screen.find("Usage: korvantx POINTERFILE"), std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find(kPrompt), std::string::npos);
  EXPECT_TRUE(run.SettingsAsBefore());
  EXPECT_FALSE(tree.Exists("MASTER.CAT"));
}

TEST(TerminalE2eTest, NoPromptWhenStandardOutputIsRedirected) {
  BbsTree tree;
  TerminalOptions options{{"nothere.far"}, {}};
  options.stdoutOnTerminal = false;
  TerminalRun run(tree, options);
  EXPECT_EQ(run.Wait(), 1) << "waited for a key";
  EXPECT_EQ(run.out.find(kPrompt), std::string::npos);
  EXPECT_NE(run.out.find("\r\nFile not found in line 13 "), std::string::npos) << run.out;
  EXPECT_TRUE(EndsWith(run.out, "\r\n"));
  EXPECT_TRUE(run.SettingsAsBefore());
}

TEST(TerminalE2eTest, BreakKeyEndsALongRunWithWholeLines) {
  BbsTree tree;
  LongBoard(tree);
  TerminalRun run(tree, {{"bbs\\long.far"}, {}});
  const std::string catalogue = tree.HostPath(kCatalogueBeingWritten);
  ASSERT_TRUE(run.AwaitThat([&] { return SizeOf(catalogue) > 0; }));
  run.Type("\x03");
  ASSERT_TRUE(run.AwaitText(kPrompt)) << run.screen.substr(run.screen.size() - 200);
  run.Pump(500);
  EXPECT_TRUE(run.Running()) << "the prompt did not wait for a key";
  EXPECT_TRUE(EndsWith(run.screen, "*Break*\r\n" + std::string(kPrompt)));
  run.Type("\r");
  EXPECT_EQ(run.Wait(), 130);
  EXPECT_TRUE(EndsWith(run.screen, std::string(kPrompt) + "\r\n"));
  ExpectWholeLines(tree.Read("MASTER.CAT"));
  EXPECT_TRUE(run.SettingsAsBefore());
}

TEST(TerminalE2eTest, BreakSignalsWithoutATerminal) {
  static const struct {
    const char* name;
    int signal_number;
  } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BbsTree tree;
    LongBoard(tree);
    TerminalOptions options{{"bbs\\long.far"}, {}};
    options.stdinOnTerminal = false;
    options.stdoutOnTerminal = false;
    TerminalRun run(tree, options);
    const std::string catalogue = tree.HostPath(kCatalogueBeingWritten);
    ASSERT_TRUE(run.AwaitThat([&] { return SizeOf(catalogue) > 0; }));
    run.Signal(c.signal_number);
    EXPECT_EQ(run.Wait(), 130);
    EXPECT_TRUE(EndsWith(run.out, "\r\n*Break*")) << run.out.substr(run.out.size() - 100);
    ExpectWholeLines(tree.Read("MASTER.CAT"));
  }
}

TEST(TerminalE2eTest, PauseKeyHoldsTheRunUntilAKey) {
  BbsTree tree;
  LongBoard(tree);
  TerminalRun run(tree, {{"bbs\\long.far"}, {}});
  const std::string catalogue = tree.HostPath(kCatalogueBeingWritten);
  ASSERT_TRUE(run.AwaitThat([&] { return SizeOf(catalogue) > 0; }));

  static const struct {
    const char* name;
    std::string_view lift;
  } lifts[] = {{"any key", "x"}, {"Ctrl+C", "\x03"}, {"Ctrl+P", "\x10"}, {"an arrow key", "\x1b[B"}};
  for (const auto& lift : lifts) {
    SCOPED_TRACE(lift.name);
    run.Type("\x13");
    run.Pump(300);
    const long long held = SizeOf(catalogue);
    run.Pump(700);
    EXPECT_EQ(SizeOf(catalogue), held) << "the catalogue grew while paused";
    EXPECT_TRUE(run.Running());
    run.Type(lift.lift);
    EXPECT_TRUE(run.AwaitThat([&] { return SizeOf(catalogue) > held; })) << "not lifted";
  }
  EXPECT_EQ(run.screen.find("*Break*"), std::string::npos) << "Ctrl+C while paused broke the run";

  // A break signal while paused ends the run.
  run.Type("\x13");
  run.Pump(300);
  run.Signal(SIGTERM);
  ASSERT_TRUE(run.AwaitText(kPrompt));
  run.Pump(500);  // keys typed during the short pause before the prompt waits are discarded
  run.Type("q");
  EXPECT_EQ(run.Wait(), 130);
  ExpectWholeLines(tree.Read("MASTER.CAT"));
  EXPECT_TRUE(run.SettingsAsBefore());
}

TEST(TerminalE2eTest, PrinterEchoKeyCopiesTheConsoleUntilPressedAgain) {
  BbsTree tree;
  LongBoard(tree);
  const std::string printer = tree.HostPath("LPT1.TXT");
  TerminalRun run(tree, {{"bbs\\long.far"}, {{"KORVANTX_PRINTER", printer}}});
  const std::string catalogue = tree.HostPath(kCatalogueBeingWritten);
  ASSERT_TRUE(run.AwaitThat([&] { return SizeOf(catalogue) > 0; }));
  run.Type("\x10");
  ASSERT_TRUE(run.AwaitThat([&] { return SizeOf(printer) > 200; }));
  run.Type("\x10");
  run.Pump(300);
  const std::string printed = tree.Read("LPT1.TXT");
  run.Pump(500);
  EXPECT_EQ(tree.Read("LPT1.TXT"), printed) << "still echoing after the second Ctrl+P";

  // Whole progress lines, exactly as the console showed them.
  EXPECT_EQ(printed.rfind("Working on pseudo-dir area :C:\\BBS\\FILES\\GAMES.LST", 0), 0u)
      << printed.substr(0, 100);
  EXPECT_TRUE(EndsWith(printed, "\r\n"));
  EXPECT_NE(run.screen.find(printed), std::string::npos);

  run.Type("\x03");
  ASSERT_TRUE(run.AwaitText(kPrompt));
  run.Pump(500);
  run.Type(" ");
  EXPECT_EQ(run.Wait(), 130);
  EXPECT_EQ(tree.Read("LPT1.TXT"), printed);
  EXPECT_TRUE(run.SettingsAsBefore());
}

}  // namespace
}  // namespace korvantx::e2e

namespace korvantx::e2e {
namespace {

TEST(TerminalE2eTest, ScreenModeShowsListingBytesAsGlyphsAndWrapsAt80) {
  BbsTree tree;
  // A listing line without an uploader is echoed to the console as it stands: an escape
  // sequence in it must reach the terminal as glyphs, and a long line wraps at column 80.
  const std::string hostile = "evil.zip \x1b[2J\x1b]0;owned\x07 clears the screen";
  const std::string longLine = "long.zip " + std::string(100, 'x');
  tree.Write("bbs/area1.lst", hostile + "\r\n" + longLine + "\r\n");
  tree.Write("ptr.far", "C:\\BBS\\AREA1.LST x\r\n");
  TerminalRun run(tree, {{"ptr.far"}, {}});
  EXPECT_EQ(run.Wait(), 0) << run.screen;
  EXPECT_EQ(run.screen.find('\x1b'), std::string::npos) << "an ESC reached the terminal";
  EXPECT_EQ(run.screen.find('\x07'), std::string::npos) << "a BEL reached the terminal";
  EXPECT_NE(run.screen.find("evil.zip \u2190[2J\u2190]0;owned\u2022 clears the screen\r\n"),
            std::string::npos)
      << run.screen;
  // 109 bytes: the screen line breaks after 80 of them and the rest follows on the next.
  EXPECT_NE(run.screen.find("long.zip " + std::string(71, 'x') + "\r\n" + std::string(29, 'x') +
                            "\r\n"),
            std::string::npos)
      << run.screen;
  EXPECT_TRUE(run.SettingsAsBefore());
}

}  // namespace
}  // namespace korvantx::e2e
