// The terminal, the keyboard watcher and the signals, each run in a child process whose
// standard input is a fresh pseudo terminal (its controlling terminal) and whose standard
// output is a pipe the test reads.
#include "host/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "host/keyboard_requests.h"

namespace korvantx::host {
namespace {

using namespace std::literals;
using Clock = std::chrono::steady_clock;

constexpr int kTimeoutMs = 10000;

// What the child tells the test: raw bytes on its standard output.
void Say(std::string_view text) {
  [[maybe_unused]] const ssize_t ignored = ::write(1, text.data(), text.size());
}

void SayWord(uint32_t word) { Say(std::string(1, static_cast<char>('0' + word))); }

// Waits in the child until the request word differs from `from`; returns the new word.
uint32_t AwaitChange(uint32_t from) {
  KeyboardRequests().wait(from);
  return KeyboardRequests().load();
}

// Waits until `test` holds for the request word; returns the word.
uint32_t AwaitWord(const std::function<bool(uint32_t)>& test) {
  uint32_t word = KeyboardRequests().load();
  while (!test(word)) word = AwaitChange(word);
  return word;
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// A child process on a pseudo terminal.
class PtyChild {
 public:
  // Starts `body` in a child; its return value is the child's exit status. With
  // `stdout_on_terminal` the child's standard output is the terminal too, else a pipe.
  explicit PtyChild(const std::function<int()>& body, bool stdout_on_terminal = false) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      ADD_FAILURE() << "no pseudo terminal: " << std::strerror(errno);
      return;
    }
    const std::string name = ::ptsname(master_);
    slave_ = ::open(name.c_str(), O_RDWR | O_NOCTTY);
    int out[2];
    if (slave_ < 0 || ::pipe(out) != 0) {
      ADD_FAILURE() << "cannot open the terminal: " << std::strerror(errno);
      return;
    }
    ::tcgetattr(slave_, &before_);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      const int tty = ::open(name.c_str(), O_RDWR);  // becomes the controlling terminal
      if (tty < 0) ::_exit(90);
      ::dup2(tty, 0);
      ::dup2(stdout_on_terminal ? tty : out[1], 1);
      for (const int fd : {tty, out[0], out[1], master_, slave_}) {
        if (fd > 2) ::close(fd);
      }
      ::_exit(body());
    }
    ::close(out[1]);
    report_ = out[0];
  }

  ~PtyChild() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {master_, slave_, report_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Types `keys` on the terminal.
  void Type(std::string_view keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Reads `n` bytes the child said, or what came before the timeout.
  std::string Hear(size_t n, int timeout_ms = kTimeoutMs) {
    std::string heard;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (heard.size() < n) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd ready{report_, POLLIN, 0};
      if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) break;
      char bytes[512];
      const ssize_t got = ::read(report_, bytes, std::min(sizeof bytes, n - heard.size()));
      if (got <= 0) break;
      heard.append(bytes, static_cast<size_t>(got));
    }
    return heard;
  }

  // What the terminal shows (its echo, when the child's output is a pipe), for `ms`.
  std::string Shown(int ms) {
    std::string shown;
    pollfd ready{master_, POLLIN, 0};
    char bytes[512];
    while (::poll(&ready, 1, ms) > 0) {
      const ssize_t got = ::read(master_, bytes, sizeof bytes);
      if (got <= 0) break;
      shown.append(bytes, static_cast<size_t>(got));
    }
    return shown;
  }

  // Everything the child says until it ends.
  std::string HearAll() { return Hear(SIZE_MAX); }

  // Waits for the child to end; returns its wait status, or -1 on a timeout.
  int Wait() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    int status = 0;
    while (Clock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return status;
      }
      ::usleep(10000);
    }
    return -1;
  }

  void Signal(int signal_number) { ::kill(pid_, signal_number); }

  termios Settings() const {
    termios now{};
    ::tcgetattr(slave_, &now);
    return now;
  }
  const termios& SettingsBefore() const { return before_; }
  // The test's own descriptor of the child's terminal.
  int terminal() const { return slave_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int master_ = -1;
  int slave_ = -1;
  int report_ = -1;
  termios before_{};
};

::testing::AssertionResult ExitedWith(int status, int code) {
  if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "wait status " << status << ", wanted exit " << code;
}

TEST(TerminalTest, RunSettingsAreTakenAndGivenBackExactly) {
  PtyChild child([] {
    TakeTerminal();
    Say("T");
    AwaitChange(0);  // the test's Ctrl+P
    GiveTerminalBack();
    GiveTerminalBack();
    Say("G");
    // Taken and given back a second time: still what it was.
    TakeTerminal();
    GiveTerminalBack();
    return 0;
  });
  ASSERT_EQ(child.Hear(1), "T");
  const termios before = child.SettingsBefore();
  const termios run = child.Settings();
  EXPECT_NE(before.c_lflag & ECHO, 0u) << "a fresh terminal echoes";
  EXPECT_EQ(run.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(run.c_iflag & IXON, 0u);
  EXPECT_EQ(run.c_oflag, before.c_oflag) << "output settings are left alone";
  child.Type("\x10");
  EXPECT_EQ(child.Hear(1), "G");
  EXPECT_TRUE(ExitedWith(child.Wait(), 0));
  EXPECT_TRUE(SameSettings(child.Settings(), before));
}

TEST(TerminalTest, WatcherNotesEachKeyInBothStates) {
  static const struct {
    const char* name;
    std::string_view keys;
    uint32_t word;  // the request word after the keys
  } steps[] = {
      {"Ctrl+S pauses", "\x13", kPauseInForce},
      {"any key lifts", "x", 0},
      {"Ctrl+S pauses again", "\x13", kPauseInForce},
      {"Ctrl+C while paused only lifts", "\x03", 0},
      {"Ctrl+P flips the echo", "\x10", kEchoToggle},
      {"Ctrl+S pauses with the echo pending", "\x13", kPauseInForce | kEchoToggle},
      {"Ctrl+P while paused flips and lifts", "\x10", 0},
      {"Ctrl+S", "\x13", kPauseInForce},
      {"an arrow key lifts as one key", "\x1b[A", 0},
      {"Ctrl+C asks for a break", "\x03", kBreakRequest},
  };
  PtyChild child([] {
    TakeTerminal();
    Say("R");
    uint32_t word = 0;
    for (size_t i = 0; i < std::size(steps); ++i) {
      word = AwaitChange(word);
      SayWord(word);
    }
    GiveTerminalBack();
    return 0;
  });
  ASSERT_EQ(child.Hear(1), "R");
  for (const auto& step : steps) {
    child.Type(step.keys);
    EXPECT_EQ(child.Hear(1), std::string(1, static_cast<char>('0' + step.word))) << step.name;
  }
  EXPECT_TRUE(ExitedWith(child.Wait(), 0));
  EXPECT_TRUE(SameSettings(child.Settings(), child.SettingsBefore()));
}

TEST(TerminalTest, PromptTakesOneKeyAfterTheTypeAheadIsDiscarded) {
  PtyChild child([] {
    const auto paused = [](uint32_t w) { return (w & kPauseInForce) != 0; };
    TakeTerminal();
    Say("R");
    // "a" then Ctrl+S: once paused, "a" waits in the type-ahead and answers the prompt.
    AwaitWord(paused);
    KeyboardRequests().store(0);
    WaitForKey();
    Say("1");
    // "b" then Ctrl+S, discarded: the prompt waits for a new key.
    AwaitWord(paused);
    KeyboardRequests().store(0);
    DiscardTypeAhead();
    Say("2");
    WaitForKey();
    SayWord(KeyboardRequests().load());  // the prompt's Ctrl+C was only a key
    // A break signal ends the wait too.
    WaitForKey();
    SayWord(KeyboardRequests().load());
    GiveTerminalBack();
    return 0;
  });
  ASSERT_EQ(child.Hear(1), "R");
  child.Type("a\x13");
  EXPECT_EQ(child.Hear(1), "1");
  child.Type("b\x13");
  EXPECT_EQ(child.Hear(1), "2");
  EXPECT_EQ(child.Hear(1, 300), "") << "the prompt did not wait";
  child.Type("\x03");
  EXPECT_EQ(child.Hear(1), "0");
  EXPECT_EQ(child.Hear(1, 300), "") << "the prompt did not wait";
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Hear(1), "1");
  EXPECT_TRUE(ExitedWith(child.Wait(), 0));
  EXPECT_TRUE(SameSettings(child.Settings(), child.SettingsBefore()));
}

TEST(TerminalTest, PromptWithoutTheWatcherReadsOneKeyUnechoed) {
  PtyChild child(
      [] {
        Say("R");
        WaitForKey();
        Say("K");
        return 0;
      },
      /*stdout_on_terminal=*/false);
  ASSERT_EQ(child.Hear(1), "R");
  EXPECT_EQ(child.Hear(1, 300), "") << "the prompt did not wait";
  child.Type("k");
  EXPECT_EQ(child.Hear(1), "K");
  EXPECT_TRUE(ExitedWith(child.Wait(), 0));
  EXPECT_EQ(child.Shown(100), "") << "the key was echoed";
  EXPECT_TRUE(SameSettings(child.Settings(), child.SettingsBefore()));
}

TEST(TerminalTest, ABreakSignalLiftsAPauseAndStays) {
  PtyChild child([] {
    TakeTerminal();
    Say("R");
    SayWord(AwaitWord([](uint32_t w) { return (w & kPauseInForce) != 0; }));
    SayWord(AwaitWord([](uint32_t w) { return (w & kPauseInForce) == 0; }));
    GiveTerminalBack();
    return 0;
  });
  ASSERT_EQ(child.Hear(1), "R");
  child.Type("\x13");
  ASSERT_EQ(child.Hear(1), "2");
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Hear(1), "1") << "pause lifted, break left";
  EXPECT_TRUE(ExitedWith(child.Wait(), 0));
  EXPECT_TRUE(SameSettings(child.Settings(), child.SettingsBefore()));
}

TEST(TerminalTest, RunSettingsComeBackAfterAStopAndContinue) {
  PtyChild child([] {
    TakeTerminal();
    Say("R");
    AwaitChange(0);
    GiveTerminalBack();
    return 0;
  });
  ASSERT_EQ(child.Hear(1), "R");
  const termios run = child.Settings();
  child.Signal(SIGSTOP);
  // The shell gives itself its own settings back while the job is stopped.
  termios shell = child.SettingsBefore();
  ASSERT_EQ(::tcsetattr(child.terminal(), TCSANOW, &shell), 0);
  child.Signal(SIGCONT);
  const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (!SameSettings(child.Settings(), run) && Clock::now() < deadline) ::usleep(10000);
  EXPECT_TRUE(SameSettings(child.Settings(), run)) << "the run's settings were not taken again";
  child.Type("\x03");
  EXPECT_TRUE(ExitedWith(child.Wait(), 0));
  EXPECT_TRUE(SameSettings(child.Settings(), child.SettingsBefore()));
}

// Forks a child with standard input and output on /dev/null; returns its wait status.
int RunDetached(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::_exit(body());
  }
  int status = -1;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(TerminalTest, SignalsWithoutATerminal) {
  static const struct {
    const char* name;
    int signal_number;
  } cases[] = {{"SIGINT", SIGINT}, {"SIGQUIT", SIGQUIT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  for (const auto& c : cases) {
    const int status = RunDetached([&] {
      TakeTerminal();
      if (KeyboardRequests().load() != 0) return 1;
      ::raise(c.signal_number);
      if (KeyboardRequests().load() != kBreakRequest) return 2;
      // A reader that went away costs a failed write, not the process.
      int fds[2];
      if (::pipe(fds) != 0) return 3;
      ::close(fds[0]);
      if (::write(fds[1], "x", 1) != -1 || errno != EPIPE) return 4;
      GiveTerminalBack();
      return 0;
    });
    EXPECT_TRUE(ExitedWith(status, 0)) << c.name;
  }
}

volatile int g_deepest = -1;
volatile uintptr_t g_bad_address = 16;

int Recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth == g_deepest) return 0;
  return Recurse(depth + 1) + frame[0];
}

TEST(TerminalTest, CrashSignalsReportAndGiveTheTerminalBack) {
  static const struct {
    const char* name;
    std::function<void()> crash;
    std::string_view report;
  } cases[] = {
    {"SIGFPE", [] { ::raise(SIGFPE); }, "\r\nrun-time error R6003\r\n- integer divide by 0\r\n"},
    {"SIGILL", [] { ::raise(SIGILL); }, "\r\nrun-time error R6015\r\n- unexpected interrupt\r\n"},
    {"SIGSEGV", [] { ::raise(SIGSEGV); },
     "\r\nrun-time error R6012\r\n- illegal near pointer use\r\n"},
    {"SIGBUS", [] { ::raise(SIGBUS); },
     "\r\nrun-time error R6013\r\n- illegal far pointer use\r\n"},
    {"a bad pointer", [] { *reinterpret_cast<volatile int*>(g_bad_address) = 1; },
     "\r\nrun-time error R6012\r\n- illegal near pointer use\r\n"},
#if !defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps frames off the stack and catches overflows itself.
    {"a runaway recursion", [] { Recurse(0); }, "\r\nrun-time error R6000\r\n- stack overflow\r\n"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtyChild child([&] {
      TakeTerminal();
      c.crash();
      return 0;
    });
    EXPECT_EQ(child.HearAll(), c.report);
    EXPECT_TRUE(ExitedWith(child.Wait(), 255));
    EXPECT_TRUE(SameSettings(child.Settings(), child.SettingsBefore()));
  }
}

}  // namespace
}  // namespace korvantx::host
