/*
 * Builds a throwaway board under /tmp, runs the program in it and hands back what it printed and
 * how it ended. CommandLine and ChildEnvironment turn a test's options into arguments and
 * variables, ChildCommand holds them ready as pointer arrays, and Run forks, sets the limits in
 * the child and collects both outputs until they end or time runs out. The text helpers translate
 * host paths and expected files, so one set of expectations serves Linux and wine runs alike.
 */
#include "e2e/bbs_tree.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace korvantx::e2e {
namespace {

// Reads errno, so it has to come straight after the call that failed, before anything else can
// overwrite the reason.
void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void MakeParents(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
}

void SetTime(const std::string& path, time_t modified) {
  struct timespec times[2] = {{modified, 0}, {modified, 0}};
  // Without following links, a symbolic link given here gets the date itself and its target keeps
  // its own.
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) Fail("utimensat " + path);
}

}  // namespace

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

// timegm takes the fields as UTC whatever the host's time zone. Years count from 1900 and months
// from 0, so March 1991 goes in as 91 and 2.
time_t Utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t);
}

BbsTree::BbsTree() {
  char tmpl[] = "/tmp/korvantx-e2e-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) Fail("mkdtemp");
  root_ = tmpl;
}

BbsTree::~BbsTree() {
  // The error code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void BbsTree::Write(const std::string& relative, const std::string& bytes, time_t modified) {
  std::string path = HostPath(relative);
  MakeParents(path);
  // The stream is a temporary, closed at the end of this statement. The date must be set after
  // that, or the write would replace it with the present time.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  // A time of 0 stands for the default, noon on 15 March 1991, so the epoch itself cannot be asked
  // for; 1 is the nearest second after it.
  SetTime(path, modified ? modified : Utc(1991, 3, 15));
}

void BbsTree::Sparse(const std::string& relative, long long size, time_t modified) {
  std::string path = HostPath(relative);
  MakeParents(path);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // ftruncate sets the length without writing data, so a file of 1 TiB takes next to no room on
  // the disk.
  if (fd < 0 || ftruncate(fd, size) != 0) Fail("sparse " + path);
  close(fd);
  SetTime(path, modified ? modified : Utc(1991, 3, 15));
}

void BbsTree::Folder(const std::string& relative) {
  std::filesystem::create_directories(HostPath(relative));
}

void BbsTree::Fifo(const std::string& relative) {
  std::string path = HostPath(relative);
  MakeParents(path);
  if (mkfifo(path.c_str(), 0644) != 0) Fail("mkfifo " + path);
}

void BbsTree::Symlink(const std::string& relative, const std::string& target) {
  std::string path = HostPath(relative);
  MakeParents(path);
  if (symlink(target.c_str(), path.c_str()) != 0) Fail("symlink " + path);
}

// A file that cannot be opened reads as an empty string, the same as an empty file; Exists tells
// the two apart.
std::string BbsTree::Read(const std::string& relative) const {
  std::ifstream in(HostPath(relative), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool BbsTree::Exists(const std::string& relative) const {
  struct stat st;
  // lstat looks at the name itself, so a symbolic link whose target is missing still counts as
  // there.
  return lstat(HostPath(relative).c_str(), &st) == 0;
}

std::vector<std::string> BbsTree::CataloguesBeingWritten() const {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(root_, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".MASTER.CAT.korvantx-new", 0) == 0) names.push_back(name);
  }
  return names;
}

long long BbsTree::SizeBeingWritten() const {
  const std::vector<std::string> names = CataloguesBeingWritten();
  if (names.empty()) return -1;
  struct stat st;
  // The run may rename or remove its file between the listing and this call; that too gives -1.
  return lstat(HostPath(names[0]).c_str(), &st) == 0 ? st.st_size : -1;
}

RunResult BbsTree::Run(const RunOptions& options) const {
  // Built before the fork, so that the child only has to set itself up and call execve.
  const ChildCommand command(*this, options.args, options.env);
  std::string cwd = options.cwd.empty() ? root_ : HostPath(options.cwd);

  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) Fail("pipe");
  pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    // The child leaves by _exit, not by an exception or a return: it holds a copy of the test's
    // objects, and their destructors would remove the tree the parent still uses.
    if (in < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    // The limits are set after the fork, so they bind the child and not the test process, and they
    // stay in force across execve. Soft and hard limit are the same, so an unprivileged program
    // cannot raise them again.
    if (options.fileSizeLimit >= 0) {
      // The default action, as a shell leaves it: the program must ignore SIGXFSZ itself.
      signal(SIGXFSZ, SIG_DFL);
      struct rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit),
                             static_cast<rlim_t>(options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.openFilesLimit >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(options.openFilesLimit),
                             static_cast<rlim_t>(options.openFilesLimit)};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (options.addressSpaceLimit >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(options.addressSpaceLimit),
                             static_cast<rlim_t>(options.addressSpaceLimit)};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (options.cores > 0) {
      cpu_set_t allowed;
      if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        cpu_set_t chosen;
        CPU_ZERO(&chosen);
        // Picks from the CPUs this process may use, not simply from 0 up: with 2, 3, 5 and 7
        // allowed and two cores wanted, the run gets 2 and 3.
        for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < options.cores; ++cpu) {
          if (!CPU_ISSET(cpu, &allowed)) continue;
          CPU_SET(cpu, &chosen);
          ++kept;
        }
        if (sched_setaffinity(0, sizeof chosen, &chosen) != 0) _exit(126);
      }
    }
    command.Exec();
  }
  // The parent must drop its write ends, or the pipes would stay open after the child has gone and
  // the reads below would not see their end.
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  // Both pipes are read in one loop, as a child blocked on a full standard error pipe would not
  // get on with its standard output. The loop ends when both have reached their end.
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // What was read so far stays in the result. The killed child is reaped below like any other,
      // which for SIGKILL gives the status 128 + 9 = 137.
      kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) Fail("poll");
    for (int i = 0; i < 2; ++i) {
      // A hang-up with no data left must be read as well: the read then returns 0, and that closes
      // this side.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll passes over a negative descriptor, so the finished pipe no longer wakes the loop.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

std::string BinaryUnderTest() {
  const char* binary = std::getenv("KORVANTX_E2E_BINARY");
  return binary != nullptr && *binary ? binary : KORVANTX_BINARY;
}

std::vector<std::string> CommandLine(const std::vector<std::string>& args) {
  std::vector<std::string> line;
  if (const char* runner = std::getenv("KORVANTX_E2E_RUNNER"); runner != nullptr && *runner) {
    line.push_back(runner);
  }
  line.push_back(BinaryUnderTest());
  line.insert(line.end(), args.begin(), args.end());
  return line;
}

bool UnderRunner() {
  const char* runner = std::getenv("KORVANTX_E2E_RUNNER");
  return runner != nullptr && *runner != '\0';
}

bool UnderWine() {
  const char* runner = std::getenv("KORVANTX_E2E_RUNNER");
  return runner != nullptr && std::string_view(runner).find("wine") != std::string_view::npos;
}

bool UnderQemu() {
  const char* runner = std::getenv("KORVANTX_E2E_RUNNER");
  return runner != nullptr && std::string_view(runner).find("qemu") != std::string_view::npos;
}

std::string ChildPath(const std::string& host_path) {
  // A relative folder such as "cdrom" passes unchanged, on wine too; the empty check guards the
  // look at the first character.
  if (!UnderWine() || host_path.empty() || host_path[0] != '/') return host_path;
  std::string path = "Z:" + host_path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::vector<std::string> ChildEnvironment(const BbsTree& tree,
                                          const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // The settings of the shell that started the tests must not steer the run; this also drops the
    // KORVANTX_E2E_ variables meant for the harness.
    if (entry.rfind("KORVANTX_", 0) == 0 || entry.rfind("TZ=", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("TZ=UTC");
  if (extra.count("KORVANTX_DRIVE_C") == 0) {
    env.push_back("KORVANTX_DRIVE_C=" + ChildPath(tree.root()));
  }
  for (const auto& [key, value] : extra) {
    const bool drive = key.rfind("KORVANTX_DRIVE_", 0) == 0;
    env.push_back(key + "=" + (drive ? ChildPath(value) : value));
  }
  return env;
}

ChildCommand::ChildCommand(const BbsTree& tree, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& extra)
    : args_(CommandLine(args)), env_(ChildEnvironment(tree, extra)) {
  // The arrays point into the strings of args_ and env_, so neither vector may change after this.
  // execve needs the null pointer at the end of each array.
  for (std::string& arg : args_) argv_.push_back(arg.data());
  argv_.push_back(nullptr);
  for (std::string& variable : env_) envp_.push_back(variable.data());
  envp_.push_back(nullptr);
}

void ChildCommand::Exec() const {
  // execve searches no PATH, so the first word must be a path; a relative one is taken from the
  // folder the child has just changed to.
  execve(argv_[0], argv_.data(), envp_.data());
  _exit(127);
}

std::string Rooted(std::string text, const BbsTree& tree) {
  for (size_t at; (at = text.find("@ROOT@")) != std::string::npos;) {
    const size_t end = std::min(text.size(), text.find_first_of(" ':;)\n", at));
    // The path after the marker is replaced together with it, since on wine its slashes have to
    // turn too. The 6 is the length of "@ROOT@".
    text.replace(at, end - at, ChildPath(tree.root() + text.substr(at + 6, end - at - 6)));
  }
  return text;
}

std::string RootShownAs(std::string text, const BbsTree& tree, const std::string& marker) {
  const std::string root = ChildPath(tree.root());
  // Each pass searches from the start again, so the marker must not contain the tree's folder, or
  // the loop would not end.
  for (size_t at; (at = text.find(root)) != std::string::npos;)
    text.replace(at, root.size(), marker);
  return text;
}

std::string Expected(const std::string& name, const std::string& actual) {
  std::string path = std::string(KORVANTX_E2E_DATA) + "/" + name;
  const char* update = std::getenv("KORVANTX_UPDATE_EXPECTED");
  if (update != nullptr && std::string(update) == "1") {
    MakeParents(path);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << actual;
    // Returning the actual bytes lets the caller's comparison pass while the file is being made.
    return actual;
  }
  std::ifstream in(path, std::ios::binary);
  // A missing file becomes a text that names its path, so the caller's comparison fails and shows
  // which file to make.
  if (!in) return "<missing expected file " + path + ">";
  std::stringstream s;
  s << in.rdbuf();
  return UnderWine() ? WindowsBanner(s.str()) : s.str();
}

std::string WindowsBanner(std::string console) {
  static const std::string kLinux =
      "   Manual: man korvantx, or KORVANTX.DOC in share/doc/korvantx\r\n"
      "   under the install prefix (/usr for the .deb package).\r\n";
  static const std::string kWindows =
      "   Manual: KORVANTX.DOC, in the folder of korvantx.exe\r\n"
      "   (open it with Notepad, or type KORVANTX.DOC | more).\r\n";
  // Text without the Linux manual lines, such as a catalogue or an output with no banner, comes
  // back unchanged.
  if (const size_t at = console.find(kLinux); at != std::string::npos) {
    console.replace(at, kLinux.size(), kWindows);
  }
  return console;
}

}  // namespace korvantx::e2e
