// korvantx started in a BBS tree in the background, for the cases that watch a run while it
// works: signal it, race a second run against it, or start it with standard streams closed.
#ifndef KORVANTX_TESTS_E2E_BACKGROUND_RUN_H_
#define KORVANTX_TESTS_E2E_BACKGROUND_RUN_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/bbs_tree.h"

namespace korvantx::e2e {

// The run starts in the tree's root with the environment ChildEnvironment gives it. Standard
// input and output are on /dev/null, standard error in a file of its own (Errors()); then
// the descriptors `closed` are closed (0, 1 and 2 among them as a case asks), so the run
// holds nothing else of this process. A run not waited for is killed when this goes.
class BackgroundRun {
 public:
  BackgroundRun(const BbsTree& tree, const std::vector<std::string>& args,
                const std::vector<int>& closed = {});
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  pid_t pid() const { return pid_; }
  // What the run wrote on standard error so far.
  std::string Errors() const;

  // Polls `done` every 2 ms for up to `seconds`; false when it never held.
  template <typename Predicate>
  static bool AwaitThat(Predicate done, int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Whether the run is still going; once it has ended, its status is kept for Wait.
  bool Running();
  void Signal(int signal_number);
  // The exit status, or 128 + signal; -1 when the run does not end within 120 s (a whole
  // board under wine on a busy machine takes a good part of that).
  int Wait();
  // Whether a signal ended the run, as against an exit of its own (after Wait).
  bool EndedBySignal() const { return signalled_; }

 private:
  pid_t pid_ = -1;
  int errors_ = -1;
  bool reaped_ = false;
  bool signalled_ = false;
  int status_ = -1;
};

}  // namespace korvantx::e2e

#endif  // KORVANTX_TESTS_E2E_BACKGROUND_RUN_H_
