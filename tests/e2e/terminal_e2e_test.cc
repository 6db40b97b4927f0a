// The whole program on a pseudo terminal: the closing prompt, the break, pause and
// printer-echo keys, break signals, and the terminal's settings before and after each run.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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
  bool controllingTerminal = true;  // false: the run has no controlling terminal at all
};

// korvantx started in `tree` with a fresh pseudo terminal as its controlling terminal.
// The terminal's output processing is off, so what the program writes is read as it is.
class TerminalRun {
 public:
  // `stderr_file`, when given, takes standard error instead.
  TerminalRun(const BbsTree& tree, const TerminalOptions& options,
              const std::string& stderr_file = "") {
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

    const ChildCommand command(tree, options.args, options.env);

    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      // Becomes the controlling terminal, unless the run is to have none.
      const int tty = ::open(name.c_str(), O_RDWR | (options.controllingTerminal ? 0 : O_NOCTTY));
      const int null = ::open("/dev/null", O_RDWR);
      if (tty < 0 || null < 0 || ::chdir(tree.root().c_str()) != 0) ::_exit(126);
      ::dup2(options.stdinOnTerminal ? tty : null, 0);
      ::dup2(options.stdoutOnTerminal ? tty : out[1], 1);
      ::dup2(options.stdoutOnTerminal ? tty : null, 2);
      if (!stderr_file.empty()) {
        const int errors = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (errors < 0) ::_exit(126);
        ::dup2(errors, 2);
        ::close(errors);
      }
      for (const int fd : {tty, null, out[0], out[1], master_, slave_}) {
        if (fd > 2) ::close(fd);
      }
      command.Exec();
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
  // The same to the first of its threads named `name` (one only: the crash handler is the
  // first signal's alone); false when it has none.
  bool SignalThread(const std::string& name, int signal_number) {
    bool sent = false;
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (folder == nullptr) return 0;
    while (const dirent* entry = ::readdir(folder)) {
      if (entry->d_name[0] == '.') continue;
      char comm[64] = {};
      const int fd = ::open((tasks + "/" + entry->d_name + "/comm").c_str(), O_RDONLY);
      if (fd < 0) continue;
      const ssize_t got = ::read(fd, comm, sizeof comm - 1);
      ::close(fd);
      if (got <= 0 || std::string_view(comm, static_cast<size_t>(got)) != name + "\n") continue;
      sent = ::syscall(SYS_tgkill, pid_, std::atoi(entry->d_name), signal_number) == 0;
      break;
    }
    ::closedir(folder);
    return sent;
  }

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
  bool AwaitText(std::string_view text, size_t from = 0, int timeout_ms = kTimeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (screen.find(text, from) == std::string::npos &&
           out.find(text, from) == std::string::npos) {
      if (Clock::now() >= deadline) return false;
      Pump(20);
    }
    return true;
  }

  // Reads until `check` holds, for at most the timeout.
  template <typename Check>
  bool AwaitThat(Check check, int timeout_ms = kTimeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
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
  int Wait(int timeout_ms = kTimeoutMs) {
    if (!AwaitThat([&] { return !Running(); }, timeout_ms)) return -1;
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

long long SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A board with thousands of areas that all share one listing of existing files: a run long
// enough to be interrupted, with a progress line per area on the console.
void LongBoard(BbsTree& tree) {
  tree.Write("bbs/files/game.zip", std::string(1234, 'g'), Utc(1992, 6, 1));
  std::string listing;
  for (int i = 0; i < 1000; ++i)
    listing += "GAME.ZIP  A game  ' Player " + std::to_string(i) + "\r\n";
  tree.Write("bbs/files/games.lst", listing);
  std::string pointer;
  for (int i = 0; i < 5000; ++i) pointer += "C:\\BBS\\FILES\\GAMES.LST Games\r\n";
  tree.Write("bbs/long.far", pointer);
}

// A run stopped by a break leaves MASTER.CAT as it was (the tree had none), and takes the
// catalogue it was writing away.
void ExpectLeftAsItWas(const BbsTree& tree) {
  EXPECT_FALSE(tree.Exists("MASTER.CAT"));
  EXPECT_TRUE(tree.CataloguesBeingWritten().empty());
}

// The closing line of standard error after a break in `tree`, whose catalogue was not there:
// the counts, up to the break.
std::string BreakClosing(const BbsTree& tree, const std::string& counts) {
  return "korvantx: " + counts + "; 0 files could not be opened; 0 lines skipped; catalogue " +
         ChildPath(tree.HostPath("MASTER.CAT")) + " not written (there was none)\n";
}

// How a break ends the console: "*Break*", and at a terminal, where standard error shows too,
// the line that says the catalogue was left, the closing line with the counts (`closing`), the
// prompt and the line end after its key.
std::string BreakEnd(bool onTerminal, int signal_number, const std::string& closing) {
  if (!onTerminal) return "*Break*";
  const std::string reason = signal_number == 0 || signal_number == SIGINT
                                 ? "a break (Ctrl+C or SIGINT)"
                                 : std::string(signal_number == SIGTERM ? "SIGTERM" : "SIGHUP");
  return "*Break*\nkorvantx: no MASTER.CAT was written: " + reason + " stopped the run\n" +
         closing + "\r\n" + std::string(kPrompt) + "\r\n";
}

// Ctrl+P once the catalogue is begun: the printer file `printer` (in the tree) takes the
// console from then on, whole progress lines, until Ctrl+P comes again. `printed` gets what
// it took.
void EchoUntilPressedAgain(BbsTree& tree, TerminalRun& run, const std::string& printer,
                           std::string* printed) {
  ASSERT_TRUE(run.AwaitThat([&] { return tree.SizeBeingWritten() > 0; }));
  run.Type("\x10");
  ASSERT_TRUE(run.AwaitThat([&] { return SizeOf(tree.HostPath(printer)) > 200; }));
  run.Type("\x10");
  run.Pump(300);
  *printed = tree.Read(printer);
  run.Pump(500);
  EXPECT_EQ(tree.Read(printer), *printed) << "still echoing after the second Ctrl+P";
  EXPECT_EQ(printed->rfind("Working on pseudo-dir area :C:\\BBS\\FILES\\GAMES.LST", 0), 0u)
      << printed->substr(0, 100);
  EXPECT_TRUE(EndsWith(*printed, "\r\n"));
}

// Ctrl+C, then a key at the closing prompt: the run ends by the break.
void BreakAndAnswerThePrompt(TerminalRun& run) {
  run.Type("\x03");
  ASSERT_TRUE(run.AwaitText(kPrompt));
  run.Pump(500);
  run.Type(" ");
  EXPECT_EQ(run.Wait(), 130);
}

// These runs need the program on a pseudo terminal, with POSIX signals. The Windows program
// has neither: under wine its console is wine's own, drawn on the terminal with escape
// sequences of wine's and fed by wine's key translation, and a break comes as a console
// control event, not a signal. WindowsConsoleE2eTest below runs it on wine's console.
class TerminalE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (UnderWine()) GTEST_SKIP() << "needs a POSIX terminal and signals; wine gives neither";
  }
};

TEST_F(TerminalE2eTest, MissingPointerFilePromptsForAKeyOnATerminal) {
  BbsTree tree;
  TerminalRun run(tree, {{"nothere.far"}, {}});
  ASSERT_TRUE(run.AwaitText(kPrompt)) << run.screen;
  run.Pump(500);
  EXPECT_TRUE(run.Running()) << "the prompt did not wait for a key";
  // The report, the line on standard error that tells where the file was not found, and
  // the prompt last.
  EXPECT_TRUE(EndsWith(run.screen, " is not found in " + tree.root() + "/ (case ignored) (C: is " +
                                       tree.root() +
                                       ")\nkorvantx: no MASTER.CAT was written: the pointer file"
                                       " cannot be opened\n\r\n" +
                                       std::string(kPrompt)))
      << run.screen;
  EXPECT_NE(run.screen.find("\r\nFile not found in line 13 of module KORVANTM at address "),
            std::string::npos)
      << run.screen;
  run.Type("x");
  EXPECT_EQ(run.Wait(), 1);
  EXPECT_TRUE(EndsWith(run.screen, std::string(kPrompt) + "\r\n")) << run.screen;
  EXPECT_TRUE(run.SettingsAsBefore());
}

// At a terminal that shows both, the sysop reads each problem once, in order: every line on
// standard error stands right after the console's message of the same problem, and neither
// breaks a line of the other. Standard error elsewhere keeps its order as it was.
TEST_F(TerminalE2eTest, EachProblemLineFollowsItsConsoleMessage) {
  BbsTree tree;
  tree.Write("bbs/files/a.zip", "a", Utc(1992, 6, 1));
  tree.Write("bbs/files/games.lst",
             "A.ZIP  here  ' Ann\r\nMISSING.ZIP  gone  ' Bob\r\nNOBODY.ZIP no uploader\r\n"
             "LOST.ZIP  gone too  ' Cy\r\n");
  tree.Write("bbs/ptr.far", "C:\\BBS\\FILES\\GAMES.LST Games\r\n");
  TerminalOptions options{{"bbs\\ptr.far"}, {}};
  options.stdinOnTerminal = false;
  TerminalRun run(tree, options);
  EXPECT_EQ(run.Wait(), 0) << run.screen;
  const std::string where = "korvantx: area 1, line ";
  const std::string in = " of C:\\BBS\\FILES\\GAMES.LST: ";
  const std::string folder = tree.root() + "/bbs/files/ (case ignored)\n";
  const std::string expected =
      "Can't open C:\\BBS\\FILES\\MISSING.ZIP\r\n, this pseudo-dir needs to be cleaned !,"
      " skipping.\r\n" +
      where + "2" + in + "MISSING.ZIP is not found in " + folder +
      "Item below, in area C:\\BBS\\FILES\\GAMES.LST has no uploader name, skipped:\r\n"
      "NOBODY.ZIP no uploader\r\n\r\n" +
      where + "3" + in + "no uploader name (no \"' \"), skipped: NOBODY.ZIP no uploader\n" +
      "Can't open C:\\BBS\\FILES\\LOST.ZIP\r\n, this pseudo-dir needs to be cleaned !, "
      "skipping.\r\n" +
      where + "4" + in + "LOST.ZIP is not found in " + folder;
  EXPECT_NE(run.screen.find(expected), std::string::npos) << run.screen;
}

TEST_F(TerminalE2eTest, HelpAtATerminalNeitherWaitsNorChangesTheTerminal) {
  BbsTree tree;
  TerminalRun run(tree, {{"--help"}, {}});
  EXPECT_EQ(run.Wait(), 0) << run.screen;
  EXPECT_NE(run.screen.find("Usage: korvantx POINTERFILE"), std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find(kPrompt), std::string::npos);
  EXPECT_TRUE(run.SettingsAsBefore());
  EXPECT_FALSE(tree.Exists("MASTER.CAT"));
}

TEST_F(TerminalE2eTest, NoPromptWhenStandardOutputIsRedirected) {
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

TEST_F(TerminalE2eTest, BreakKeyEndsALongRunWithWholeLines) {
  BbsTree tree;
  LongBoard(tree);
  TerminalRun run(tree, {{"bbs\\long.far"}, {}});
  ASSERT_TRUE(run.AwaitThat([&] { return tree.SizeBeingWritten() > 0; }));
  run.Type("\x03");
  ASSERT_TRUE(run.AwaitText(kPrompt)) << run.screen.substr(run.screen.size() - 200);
  run.Pump(500);
  EXPECT_TRUE(run.Running()) << "the prompt did not wait for a key";
  // The closing line counts what was catalogued up to the break.
  const size_t counted = run.screen.rfind("\nkorvantx: ");
  ASSERT_NE(counted, std::string::npos) << run.screen;
  const std::string counts =
      run.screen.substr(counted + 11, run.screen.find(';', counted) - counted - 11);
  EXPECT_NE(counts.find(" checked in "), std::string::npos) << counts;
  EXPECT_TRUE(EndsWith(run.screen + "\r\n", BreakEnd(true, 0, BreakClosing(tree, counts))))
      << run.screen;
  run.Type("\r");
  EXPECT_EQ(run.Wait(), 130);
  EXPECT_TRUE(EndsWith(run.screen, std::string(kPrompt) + "\r\n"));
  ExpectLeftAsItWas(tree);
  EXPECT_TRUE(run.SettingsAsBefore());
}

// Standard output at a terminal, standard error elsewhere: after the break, which leaves the
// console inside a line ("*Break*"), every line on standard error still begins "korvantx: ".
TEST_F(TerminalE2eTest, ABreakLeavesNoEmptyLineOnStandardErrorElsewhere) {
  static const struct {
    const char* name;
    bool stdinOnTerminal;
    int signalNumber;  // 0: the break key
  } cases[] = {
      {"the break key, with the prompt", true, 0},
      {"SIGTERM, standard input not a terminal", false, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BbsTree tree;
    LongBoard(tree);
    TerminalOptions options{{"bbs\\long.far"}, {}};
    options.stdinOnTerminal = c.stdinOnTerminal;
    TerminalRun run(tree, options, tree.HostPath("errors.txt"));
    ASSERT_TRUE(run.AwaitThat([&] { return tree.SizeBeingWritten() > 0; }));
    if (c.signalNumber != 0) {
      run.Signal(c.signalNumber);
    } else {
      run.Type("\x03");
      ASSERT_TRUE(run.AwaitText(kPrompt)) << run.screen.substr(run.screen.size() - 200);
      run.Pump(300);
      run.Type("\r");
    }
    EXPECT_EQ(run.Wait(), c.signalNumber == 0 ? 130 : 128 + c.signalNumber);
    const std::string errors = tree.Read("errors.txt");
    EXPECT_EQ(errors.rfind("korvantx: no MASTER.CAT was written: ", 0), 0u) << errors;
    for (size_t from = 0; from < errors.size(); from = errors.find('\n', from) + 1) {
      EXPECT_EQ(errors.compare(from, 10, "korvantx: "), 0) << errors;
    }
    EXPECT_EQ(run.screen.find("korvantx: "), std::string::npos) << run.screen;
    EXPECT_TRUE(run.SettingsAsBefore());
  }
}

// Every other signal that ends a process by default ends it at a terminal as it would have
// ended, status 128 plus the number, with the terminal given back and the catalogue being
// written taken away.
TEST_F(TerminalE2eTest, SignalsThatEndTheProcessGiveTheTerminalBack) {
  static const struct {
    const char* name;
    int signal_number;
  } cases[] = {{"SIGABRT", SIGABRT}, {"SIGUSR1", SIGUSR1},     {"SIGUSR2", SIGUSR2},
               {"SIGALRM", SIGALRM}, {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},
               {"SIGXCPU", SIGXCPU}, {"SIGRTMIN", SIGRTMIN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An emulator keeps real-time signals for itself.
    if (c.signal_number == SIGRTMIN && UnderRunner()) continue;
    BbsTree tree;
    LongBoard(tree);
    TerminalRun run(tree, {{"bbs\\long.far"}, {}});
    ASSERT_TRUE(run.AwaitThat([&] { return tree.SizeBeingWritten() > 0; }));
    run.Signal(c.signal_number);
    EXPECT_EQ(run.Wait(), 128 + c.signal_number);
    EXPECT_TRUE(run.SettingsAsBefore()) << "the terminal was left as the run had it";
    ExpectLeftAsItWas(tree);
    EXPECT_NE(run.screen.find("korvantx: no MASTER.CAT was written: the run was ended by signal " +
                              std::to_string(c.signal_number)),
              std::string::npos)
        << run.screen.substr(run.screen.size() > 300 ? run.screen.size() - 300 : 0);
  }
}

TEST_F(TerminalE2eTest, BreakSignalsWithoutATerminal) {
  static const struct {
    const char* name;
    int signal_number;
    int status;  // as a shell reports it: 128 plus the signal's number
  } cases[] = {{"SIGTERM", SIGTERM, 143}, {"SIGINT", SIGINT, 130}, {"SIGHUP", SIGHUP, 129}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BbsTree tree;
    LongBoard(tree);
    TerminalOptions options{{"bbs\\long.far"}, {}};
    options.stdinOnTerminal = false;
    options.stdoutOnTerminal = false;
    TerminalRun run(tree, options);
    ASSERT_TRUE(run.AwaitThat([&] { return tree.SizeBeingWritten() > 0; }));
    run.Signal(c.signal_number);
    EXPECT_EQ(run.Wait(), c.status);
    EXPECT_TRUE(EndsWith(run.out, "\r\n*Break*")) << run.out.substr(run.out.size() - 100);
    ExpectLeftAsItWas(tree);
  }
}

// Input that never gives a line: a listing or pointer file that is /dev/zero (NULs are
// dropped, so the line never ends), a huge sparse file, or a device whose read waits for ever.
// A break must still end the run, at once and the usual way.

// A pseudo terminal that nobody types on: a device whose read waits for ever.
class IdleDevice {
 public:
  IdleDevice() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      path_ = ::ptsname(master_);
      ::tcgetattr(master_, &before_);
    }
  }
  ~IdleDevice() {
    if (master_ >= 0) ::close(master_);
  }
  const std::string& path() const { return path_; }
  bool SettingsAsBefore() const {
    termios now{};
    ::tcgetattr(master_, &now);
    return SameSettings(now, before_);
  }

 private:
  int master_ = -1;
  std::string path_;
  termios before_{};
};

IdleDevice& Idle() {
  static IdleDevice* idle = new IdleDevice;  // kept open for the whole test program
  return *idle;
}

struct EndlessInput {
  const char* name;
  bool pointerFile;  // the endless file is the pointer file, not the second area's listing
  void (*make)(BbsTree& tree, const std::string& relative);
};

const EndlessInput kEndlessInputs[] = {
    {"listing is /dev/zero", false,
     [](BbsTree& t, const std::string& r) { t.Symlink(r, "/dev/zero"); }},
    {"listing is a sparse file of 1 TiB", false,
     [](BbsTree& t, const std::string& r) { t.Sparse(r, 1LL << 40); }},
    {"pointer file is /dev/zero", true,
     [](BbsTree& t, const std::string& r) { t.Symlink(r, "/dev/zero"); }},
    {"listing is a device that gives nothing", false,
     [](BbsTree& t, const std::string& r) {
       ASSERT_FALSE(Idle().path().empty()) << "no pseudo terminal";
       t.Symlink(r, Idle().path());
     }},
};

// The first area catalogues one file, the second area's listing never ends. Returns the
// console's bytes from the pointer file's announcement up to where the run waits for ever.
std::string EndlessBoard(BbsTree& tree, const EndlessInput& input) {
  tree.Write("bbs/files/game.zip", std::string(1234, 'g'), Utc(1992, 6, 1));
  tree.Write("bbs/files/games.lst", "GAME.ZIP  A game  ' Player\r\n");
  const std::string reading = "Reading the .FAR pointer file BBS\\ENDLESS.FAR.....\r\n";
  if (input.pointerFile) {
    input.make(tree, "bbs/endless.far");
    return reading;
  }
  input.make(tree, "bbs/files/endless.lst");
  tree.Write("bbs/endless.far",
             "C:\\BBS\\FILES\\GAMES.LST Games\r\nC:\\BBS\\FILES\\ENDLESS.LST Never ends\r\n");
  return reading + "Working on pseudo-dir area :C:\\BBS\\FILES\\GAMES.LST        1\r\n" +
         "Working on pseudo-dir area :C:\\BBS\\FILES\\ENDLESS.LST      2\r\n";
}

// How the break is given.
struct BreakWay {
  const char* name;
  bool onTerminal;           // standard input and output are the pseudo terminal
  bool controllingTerminal;  // the run has one
  int signalNumber;          // 0: the break key, Ctrl+C, typed at the terminal
};

const BreakWay kBreakWays[] = {
    {"SIGTERM, no terminal at all", false, false, SIGTERM},
    {"SIGINT, input and output redirected", false, true, SIGINT},
    {"SIGTERM at a terminal", true, true, SIGTERM},
    {"Ctrl+C at a terminal", true, true, 0},
};

TEST_F(TerminalE2eTest, BreakEndsALineThatNeverEnds) {
  for (const auto& input : kEndlessInputs) {
    for (const auto& way : kBreakWays) {
      SCOPED_TRACE(std::string(input.name) + ", " + way.name);
      BbsTree tree;
      const std::string shown = EndlessBoard(tree, input);
      TerminalOptions options{{"bbs\\endless.far"}, {}};
      options.stdinOnTerminal = way.onTerminal;
      options.stdoutOnTerminal = way.onTerminal;
      options.controllingTerminal = way.controllingTerminal;
      TerminalRun run(tree, options);
      std::string& console = way.onTerminal ? run.screen : run.out;
      ASSERT_TRUE(run.AwaitText(shown)) << console;
      run.Pump(200);
      ASSERT_TRUE(run.Running()) << console;

      const auto sent = Clock::now();
      if (way.signalNumber != 0) {
        run.Signal(way.signalNumber);
      } else {
        run.Type("\x03");
      }
      // A hang is the fault: 5 s is a generous bound for about 100 ms.
      if (way.onTerminal) {
        ASSERT_TRUE(run.AwaitText(kPrompt, 0, 5000)) << console.substr(console.size() - 200);
      } else {
        ASSERT_TRUE(run.AwaitThat([&] { return !run.Running(); }, 5000)) << "still running";
      }
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
      std::printf("%s, %s: ended %lld ms after the break\n", input.name, way.name,
                  static_cast<long long>(ms));
      if (way.onTerminal) {
        run.Pump(300);
        EXPECT_TRUE(run.Running()) << "the prompt did not wait for a key";
        run.Type("\r");
      }
      EXPECT_EQ(run.Wait(), way.signalNumber == 0 ? 130 : 128 + way.signalNumber);
      const std::string end =
          BreakEnd(way.onTerminal, way.signalNumber,
                   BreakClosing(tree, input.pointerFile ? "0 entries checked in 0 areas"
                                                        : "1 entry checked in 2 areas"));
      const size_t from = console.find("Reading the .FAR");
      ASSERT_NE(from, std::string::npos) << console;
      EXPECT_EQ(console.substr(from), shown + end);
      ExpectLeftAsItWas(tree);
      EXPECT_TRUE(run.SettingsAsBefore());
      if (!Idle().path().empty()) {
        EXPECT_TRUE(Idle().SettingsAsBefore());
      }
    }
  }
}

// The pointer file typed at the terminal: `korvantx CON` reads the lines as they are typed,
// in raw mode. A line ends at the CR of the Enter key (so neither line editing nor CR-to-LF
// translation may be in force), nothing typed is echoed, 1Ah is a byte like any other, the
// pause and printer-echo keys are plain bytes of the line, and the break key still breaks.
TEST_F(TerminalE2eTest, PointerLinesTypedAtTheConsole) {
  const BreakWay ways[] = {
      {"at the terminal, Ctrl+C", true, true, 0},
      {"at the terminal, SIGTERM", true, true, SIGTERM},
      {"input and output redirected, Ctrl+C", false, true, 0},
      {"input and output redirected, SIGTERM", false, true, SIGTERM},
  };
  const std::string area = "Working on pseudo-dir area :C:\\BBS\\FILES\\GAMES.LST        ";
  for (const auto& way : ways) {
    if (way.onTerminal && UnderQemu()) {
      // qemu-user answers TIOCGDEV for no program and TIOCGSID wrongly, so the program under
      // it cannot tell that the CON it opens is the terminal on its standard input.
      std::printf("%s: left out under qemu-user\n", way.name);
      continue;
    }
    SCOPED_TRACE(way.name);
    BbsTree tree;
    tree.Write("bbs/files/game.zip", std::string(1234, 'g'), Utc(1992, 6, 1));
    tree.Write("bbs/files/games.lst", "GAME.ZIP  A game  ' Player\r\n");
    const std::string printer = tree.HostPath("LPT1.TXT");
    TerminalOptions options{{"CON"}, {{"KORVANTX_PRINTER", printer}}};
    options.stdinOnTerminal = way.onTerminal;
    options.stdoutOnTerminal = way.onTerminal;
    TerminalRun run(tree, options);
    std::string& console = way.onTerminal ? run.screen : run.out;
    const std::string reading = "Reading the .FAR pointer file CON.....\r\n";
    ASSERT_TRUE(run.AwaitText(reading, 0, 5000)) << console;
    run.Pump(500);
    ASSERT_TRUE(run.Running()) << "the read did not wait for a key: " << console;

    // A comment, then an area whose label ends in Ctrl+P, 1Ah and Ctrl+S: taken as the
    // printer-echo key, the first would copy the console to the printer; 1Ah as the end of
    // the data would end the run; the pause key would hold the run until the CR lifts it.
    run.Type(";typed comment\r");
    run.Type("C:\\BBS\\FILES\\GAMES.LST Games\x10\x1a\x13\r");
    ASSERT_TRUE(run.AwaitText(area + "1\r\n", 0, 5000)) << console;
    run.Type("C:\\BBS\\FILES\\GAMES.LST Again\r");
    ASSERT_TRUE(run.AwaitText(area + "2\r\n", 0, 5000)) << console;
    // An LF typed after the CR still belongs to that line end: the comment stays a comment.
    run.Pump(200);
    run.Type("\n;a comment\r");
    run.Pump(300);
    ASSERT_TRUE(run.Running()) << "the run did not wait for the next line";

    if (way.signalNumber != 0) {
      run.Signal(way.signalNumber);
    } else {
      run.Type("\x03");
    }
    if (way.onTerminal) {
      ASSERT_TRUE(run.AwaitText(kPrompt, 0, 5000)) << console;
      run.Pump(300);
      run.Type("x");
    }
    EXPECT_EQ(run.Wait(5000), way.signalNumber == 0 ? 130 : 128 + way.signalNumber);
    const std::string end = BreakEnd(way.onTerminal, way.signalNumber,
                                     BreakClosing(tree, "2 entries checked in 2 areas"));
    const size_t from = console.find(reading);
    ASSERT_NE(from, std::string::npos) << console;
    EXPECT_EQ(console.substr(from), reading + area + "1\r\n" + area + "2\r\n" + end)
        << "typed keys were echoed, or the run went wrong";
    ExpectLeftAsItWas(tree);
    EXPECT_FALSE(tree.Exists("LPT1.TXT")) << "Ctrl+P was taken as the printer-echo key";
    EXPECT_TRUE(run.SettingsAsBefore());
  }
}

// After the pause key: the size of the catalogue being written once it has stood still for
// 300 ms (the key may take a while to reach a run on a busy machine), or -1 when it never does.
long long AwaitHeld(TerminalRun& run, BbsTree& tree) {
  long long before = tree.SizeBeingWritten();
  for (int waited = 0; waited < kTimeoutMs; waited += 300) {
    run.Pump(300);
    const long long now = tree.SizeBeingWritten();
    if (now == before) return now;
    before = now;
  }
  return -1;
}

TEST_F(TerminalE2eTest, PauseKeyHoldsTheRunUntilAKey) {
  BbsTree tree;
  LongBoard(tree);
  TerminalRun run(tree, {{"bbs\\long.far"}, {}});
  ASSERT_TRUE(run.AwaitThat([&] { return tree.SizeBeingWritten() > 0; }));

  static const struct {
    const char* name;
    std::string_view lift;
  } lifts[] = {
      {"any key", "x"}, {"Ctrl+C", "\x03"}, {"Ctrl+P", "\x10"}, {"an arrow key", "\x1b[B"}};
  for (const auto& lift : lifts) {
    SCOPED_TRACE(lift.name);
    run.Type("\x13");
    const long long held = AwaitHeld(run, tree);
    ASSERT_GE(held, 0) << "the catalogue never stopped growing";
    run.Pump(700);
    EXPECT_EQ(tree.SizeBeingWritten(), held) << "the catalogue grew while paused";
    EXPECT_TRUE(run.Running());
    run.Type(lift.lift);
    EXPECT_TRUE(run.AwaitThat([&] { return tree.SizeBeingWritten() > held; })) << "not lifted";
  }
  EXPECT_EQ(run.screen.find("*Break*"), std::string::npos) << "Ctrl+C while paused broke the run";

  // A break signal while paused ends the run.
  run.Type("\x13");
  run.Pump(300);
  run.Signal(SIGTERM);
  ASSERT_TRUE(run.AwaitText(kPrompt));
  run.Pump(500);  // keys typed during the short pause before the prompt waits are discarded
  run.Type("q");
  EXPECT_EQ(run.Wait(), 128 + SIGTERM);
  ExpectLeftAsItWas(tree);
  EXPECT_TRUE(run.SettingsAsBefore());
}

// A fault in one of the read-ahead's threads is the program's crash, as one on the run's
// thread is: the crash report, status 255, the terminal given back, neither the catalogue being
// written nor the lock file left behind. Sent to the thread while the run is held by the pause
// key (its threads wait for it then).
using ReadAheadFaultE2e = TerminalE2eTest;
TEST_F(ReadAheadFaultE2e, AFaultInAThreadIsTheProgramsCrash) {
  if (UnderRunner()) GTEST_SKIP() << "an emulator takes a thread's faults for its own";
  static const struct {
    const char* name;
    int signal_number;
    const char* report;
  } cases[] = {
      {"SIGSEGV", SIGSEGV, "\r\nrun-time error R6012\r\n- illegal near pointer use\r\n"},
      {"SIGBUS", SIGBUS, "\r\nrun-time error R6013\r\n- illegal far pointer use\r\n"},
      {"SIGILL", SIGILL, "\r\nrun-time error R6015\r\n- unexpected interrupt\r\n"},
      {"SIGFPE", SIGFPE, "\r\nrun-time error R6003\r\n- integer divide by 0\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BbsTree tree;
    LongBoard(tree);
    TerminalRun run(tree, {{"bbs\\long.far"}, {{"KORVANTX_READ_AHEAD", "2"}}});
    ASSERT_TRUE(run.AwaitThat([&] { return tree.SizeBeingWritten() > 0; }));
    run.Type("\x13");
    ASSERT_GE(AwaitHeld(run, tree), 0) << "the catalogue never stopped growing";
    ASSERT_TRUE(run.SignalThread("korvantx-ahead", c.signal_number)) << "no read-ahead thread";
    EXPECT_EQ(run.Wait(5000), 255);
    EXPECT_NE(run.screen.find(c.report), std::string::npos)
        << run.screen.substr(run.screen.size() > 300 ? run.screen.size() - 300 : 0);
    EXPECT_TRUE(run.SettingsAsBefore()) << "the terminal was left as the run had it";
    ExpectLeftAsItWas(tree);
    EXPECT_FALSE(tree.Exists(".MASTER.CAT.korvantx-lock")) << "the lock file was left behind";
  }
}

TEST_F(TerminalE2eTest, PrinterEchoKeyCopiesTheConsoleUntilPressedAgain) {
  BbsTree tree;
  LongBoard(tree);
  TerminalRun run(tree, {{"bbs\\long.far"}, {{"KORVANTX_PRINTER", tree.HostPath("LPT1.TXT")}}});
  std::string printed;
  EchoUntilPressedAgain(tree, run, "LPT1.TXT", &printed);
  if (HasFatalFailure()) return;
  // Exactly as the console showed them.
  EXPECT_NE(run.screen.find(printed), std::string::npos);

  BreakAndAnswerThePrompt(run);
  EXPECT_EQ(tree.Read("LPT1.TXT"), printed);
  EXPECT_TRUE(run.SettingsAsBefore());
}

}  // namespace
}  // namespace korvantx::e2e

namespace korvantx::e2e {
namespace {

TEST_F(TerminalE2eTest, ScreenModeShowsListingBytesAsGlyphsAndWrapsAt80) {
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
  EXPECT_NE(
      run.screen.find("long.zip " + std::string(71, 'x') + "\r\n" + std::string(29, 'x') + "\r\n"),
      std::string::npos)
      << run.screen;
  EXPECT_TRUE(run.SettingsAsBefore());
}

}  // namespace
}  // namespace korvantx::e2e

namespace korvantx::e2e {
namespace {

// A folder of an area's path renamed while the run goes on (its case changed on disk): the
// path is resolved once more before its failure stands, so the area is worked as any other.
// The pointer lines are typed at the console, so the rename comes between two areas for sure.
TEST_F(TerminalE2eTest, AFolderWhoseCaseChangesDuringTheRunIsFoundAgain) {
  if (UnderQemu()) {
    // qemu-user answers TIOCGDEV for no program and TIOCGSID wrongly, so the program under it
    // cannot tell that the CON it opens is the terminal the lines are typed at.
    GTEST_SKIP() << "the pointer lines are typed at CON, which qemu-user keeps from the program";
  }
  static const struct {
    const char* name;
    const char* threads;
    const char* from;  // the folder renamed, in the tree
    const char* to;
  } cases[] = {
      {"the area's folder, without threads", "0", "bbs/two", "bbs/TWO"},
      {"the area's folder, with threads", "4", "bbs/two", "bbs/TWO"},
      {"a folder above it, without threads", "0", "bbs", "Bbs"},
      {"a folder above it, with threads", "4", "bbs", "Bbs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BbsTree tree;
    tree.Write("bbs/one/a.zip", "a", Utc(1992, 6, 1));
    tree.Write("bbs/one/files.lst", "A.ZIP  the first  ' Sysop\r\n");
    tree.Write("bbs/two/b.zip", "b", Utc(1992, 6, 2));
    tree.Write("bbs/two/files.lst", "B.ZIP  the second  ' Sysop\r\n");
    TerminalRun run(tree, {{"CON"}, {{"KORVANTX_READ_AHEAD", c.threads}}});
    ASSERT_TRUE(run.AwaitText("Reading the .FAR pointer file CON.....\r\n")) << run.screen;
    // The names of the root and of BBS are kept from the first area on.
    run.Type("C:\\BBS\\ONE\\FILES.LST One\r");
    ASSERT_TRUE(run.AwaitText("area :C:\\BBS\\ONE\\FILES.LST          1\r\n")) << run.screen;
    run.Pump(300);
    ASSERT_EQ(std::rename(tree.HostPath(c.from).c_str(), tree.HostPath(c.to).c_str()), 0);
    run.Type("C:\\BBS\\TWO\\FILES.LST Two\r");
    ASSERT_TRUE(run.AwaitText("area :C:\\BBS\\TWO\\FILES.LST          2\r\n")) << run.screen;
    run.Pump(300);
    EXPECT_TRUE(run.Running()) << run.screen;
    EXPECT_EQ(run.screen.find("Can't open"), std::string::npos) << run.screen;
    EXPECT_EQ(run.screen.find("korvantx: "), std::string::npos) << run.screen;
    BreakAndAnswerThePrompt(run);
    EXPECT_EQ(run.screen.find("stopped early"), std::string::npos) << run.screen;
    EXPECT_TRUE(run.SettingsAsBefore());
  }
}

}  // namespace
}  // namespace korvantx::e2e

namespace korvantx::e2e {
namespace {

// The Windows program on a Windows console: wine's, drawn on a pseudo terminal. Wine draws
// with escape sequences of its own, so what it shows is looked for, not compared byte for
// byte; the keys are typed as a user types them.
class WindowsConsoleE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UnderWine()) GTEST_SKIP() << "only the Windows program has a Windows console";
  }
};

TEST_F(WindowsConsoleE2eTest, BreakKeyEndsALongRunAndThePromptTakesOneKey) {
  BbsTree tree;
  LongBoard(tree);
  TerminalRun run(tree, {{"bbs\\long.far"}, {}});
  ASSERT_TRUE(run.AwaitThat([&] { return tree.SizeBeingWritten() > 0; }));
  ASSERT_TRUE(run.AwaitText("Working on pseudo-dir area :C:\\BBS\\FILES\\GAMES.LST"));
  run.Type("\x03");
  ASSERT_TRUE(run.AwaitText(kPrompt)) << run.screen.substr(run.screen.size() - 300);
  EXPECT_NE(run.screen.find("*Break*"), std::string::npos);
  run.Pump(500);
  EXPECT_TRUE(run.Running()) << "the prompt did not wait for a key";
  run.Type("y");
  EXPECT_EQ(run.Wait(), 130);
  ExpectLeftAsItWas(tree);
}

TEST_F(WindowsConsoleE2eTest, PauseKeyHoldsTheRunUntilAKey) {
  BbsTree tree;
  LongBoard(tree);
  TerminalRun run(tree, {{"bbs\\long.far"}, {}});
  ASSERT_TRUE(run.AwaitThat([&] { return tree.SizeBeingWritten() > 0; }));
  run.Type("\x13");
  const long long held = AwaitHeld(run, tree);
  ASSERT_GE(held, 0) << "the catalogue never stopped growing";
  run.Pump(1000);
  EXPECT_EQ(tree.SizeBeingWritten(), held) << "the catalogue grew while paused";
  run.Type("x");
  EXPECT_TRUE(run.AwaitThat([&] { return tree.SizeBeingWritten() > held; })) << "not lifted";
  BreakAndAnswerThePrompt(run);
}

TEST_F(WindowsConsoleE2eTest, PrinterEchoKeyCopiesTheConsoleUntilPressedAgain) {
  BbsTree tree;
  LongBoard(tree);
  // Not LPT1.TXT: on Windows that name is the printer port itself, whatever its extension.
  TerminalRun run(
      tree, {{"bbs\\long.far"}, {{"KORVANTX_PRINTER", ChildPath(tree.HostPath("PRINTER.TXT"))}}});
  std::string printed;
  EchoUntilPressedAgain(tree, run, "PRINTER.TXT", &printed);
  if (HasFatalFailure()) return;
  BreakAndAnswerThePrompt(run);
}

TEST_F(WindowsConsoleE2eTest, ListingBytesAreShownAsGlyphs) {
  BbsTree tree;
  tree.Write("bbs/area1.lst", "evil.zip \x1b[2J\x1b]0;owned\x07 clears the screen\r\n");
  tree.Write("ptr.far", "C:\\BBS\\AREA1.LST x\r\n");
  TerminalRun run(tree, {{"ptr.far"}, {}});
  EXPECT_EQ(run.Wait(), 0) << run.screen;
  EXPECT_NE(run.screen.find("evil.zip \u2190[2J\u2190]0;owned\u2022 clears the screen"),
            std::string::npos)
      << run.screen;
}

}  // namespace
}  // namespace korvantx::e2e
