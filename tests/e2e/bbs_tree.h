// A temporary BBS tree and a way to run the real korvantx binary in it.
#ifndef KORVANTX_TESTS_E2E_BBS_TREE_H_
#define KORVANTX_TESTS_E2E_BBS_TREE_H_

#include <sys/types.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace korvantx::e2e {

struct RunResult {
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error
  int status = -1;  // exit status, or 128 + signal
  bool timedOut = false;
};

struct RunOptions {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // added to the child's environment
  std::string cwd;                         // relative to the tree; "" is its root
  long fileSizeLimit = -1;                 // RLIMIT_FSIZE for the child, -1 for none
  long openFilesLimit = -1;                // RLIMIT_NOFILE for the child, -1 for none
  long addressSpaceLimit = -1;             // RLIMIT_AS in bytes for the child, -1 as it is
  int cores = 0;  // the child runs on the first `cores` CPUs this process may use; 0: on all
  int timeoutSeconds = 30;
};

// A folder under /tmp, removed with everything in it when the tree goes. Drive C: of the
// runs is mapped onto it, with TZ=UTC so file times read the same everywhere.
class BbsTree {
 public:
  BbsTree();
  ~BbsTree();
  BbsTree(const BbsTree&) = delete;
  BbsTree& operator=(const BbsTree&) = delete;

  const std::string& root() const { return root_; }
  std::string HostPath(const std::string& relative) const { return root_ + "/" + relative; }

  // Writes a file (folders on the way are made) with these bytes, dated `modified` (UTC).
  void Write(const std::string& relative, const std::string& bytes, time_t modified = 0);
  // A sparse file of `size` bytes.
  void Sparse(const std::string& relative, long long size, time_t modified = 0);
  void Folder(const std::string& relative);
  void Fifo(const std::string& relative);
  void Symlink(const std::string& relative, const std::string& target);
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;

  // The catalogues being written in the tree's root, ".MASTER.CAT.korvantx-new-<process>",
  // of runs under way or killed; and the size of the first of them, -1 when there is none.
  std::vector<std::string> CataloguesBeingWritten() const;
  long long SizeBeingWritten() const;

  RunResult Run(const RunOptions& options) const;
  RunResult Run(const std::vector<std::string>& args) const {
    RunOptions options;
    options.args = args;
    return Run(options);
  }

 private:
  std::string root_;
};

// The program under test: the binary this harness was built with, or the one named by
// KORVANTX_E2E_BINARY, started through KORVANTX_E2E_RUNNER when that is set (cmake/wine-run.sh
// runs korvantx.exe under wine).
std::string BinaryUnderTest();
// The command line of a run: the runner when one is set, the program under test, `args`.
std::vector<std::string> CommandLine(const std::vector<std::string>& args);
// True when the runs go through wine: the child sees the tree through wine's Z: drive, and
// what only POSIX has (FIFOs, a file size limit, symbolic links) cannot be set up for it.
bool UnderWine();
// True when the runs go through any runner (wine, an emulator): a limit set on the child is
// then the runner's as much as the program's.
bool UnderRunner();
// True when the runs go through qemu-user (cmake/qemu-run.sh runs an ARM build): everything is
// set up as for the Linux build, but a few terminal requests are not passed on to the program.
bool UnderQemu();

// A folder of the tree as the program under test names it: the host path itself, or on wine
// the same folder on Z: ("/tmp/x" is "Z:\tmp\x").
std::string ChildPath(const std::string& host_path);

// The environment a run in `tree` gets: this process's, without any KORVANTX_ or TZ setting of
// its own, then TZ=UTC, drive C: on the tree (unless `extra` maps it) and `extra`. Absolute
// folders in KORVANTX_DRIVE_ values are given as ChildPath has them.
std::vector<std::string> ChildEnvironment(const BbsTree& tree,
                                          const std::map<std::string, std::string>& extra);

// The command line (CommandLine) and environment (ChildEnvironment) of a run in `tree`, made
// ready for execve before a fork, so the child has nothing left to build.
class ChildCommand {
 public:
  ChildCommand(const BbsTree& tree, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& extra = {});
  ChildCommand(const ChildCommand&) = delete;
  ChildCommand& operator=(const ChildCommand&) = delete;

  // Replaces the process (a child just forked, its descriptors set) by the run; when the
  // program cannot be started the child ends with status 127.
  [[noreturn]] void Exec() const;

 private:
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// `text` with @ROOT@ and the path after it, up to a blank, a quote, a colon, a semicolon, a
// ")" or a line end, as the program under test names that host path: the tree's folder
// itself, or on wine the same folder on Z: ("@ROOT@/bbs/Files" is "Z:\tmp\...\bbs\Files").
std::string Rooted(std::string text, const BbsTree& tree);
// The other way: `text` with the tree's folder, as the program under test names it, shown as
// `marker`, so what runs in two trees say can be compared.
std::string RootShownAs(std::string text, const BbsTree& tree, const std::string& marker);

// The lines, each ended by CR LF.
std::string Lines(const std::vector<std::string>& lines);

// Seconds since the epoch of a UTC date and time.
time_t Utc(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);

// The expected bytes kept in tests/e2e/data/<name>. With KORVANTX_UPDATE_EXPECTED=1 in the
// environment, `actual` is written there instead (for making a new case; review it by hand).
// On wine the console's banner of the Windows build (its manual lines) stands in the
// expected console output in place of the Linux build's.
std::string Expected(const std::string& name, const std::string& actual);
// The console output `console` with the banner's manual lines of the Windows build.
std::string WindowsBanner(std::string console);

}  // namespace korvantx::e2e

#endif  // KORVANTX_TESTS_E2E_BBS_TREE_H_
