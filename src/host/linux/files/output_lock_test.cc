#include "host/linux/files/output_lock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/linux/temp_tree.h"

namespace korvantx::host {
namespace {

const char kLockFile[] = ".MASTER.CAT.korvantx-lock";

bool Exists(const TempTree& tree, const char* name) {
  return ::access(tree.Path(name).c_str(), F_OK) == 0;
}

// Runs that take the lock and give it up over and over, side by side (flock() locks of two
// openings conflict within one process as between two): never do two hold it at once, and
// the lock file is gone once they have all ended. A run that locked a file its holder had
// just removed, and took that for the lock, would hold it beside the next run that makes the
// file anew.
TEST(OutputLockTest, RunsThatComeAndGoNeverHoldTheLockTogether) {
  TempTree tree;
  constexpr int kRuns = 4;
  constexpr int kTakes = 1000;
  std::atomic<int> holders{0};
  std::atomic<int> most{0};
  std::atomic<int> taken{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.emplace_back([&] {
      for (int take = 0; take < kTakes; ++take) {
        OutputLock lock;
        std::string holder;
        const int err = TakeOutputLock(tree.root(), "MASTER.CAT", &lock, &holder);
        if (err == EWOULDBLOCK) continue;
        if (err != 0 || !lock.fd.valid()) {
          ++failures;
          continue;
        }
        ++taken;
        const int now = ++holders;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        // Held a while, as a run holds it, so that another holder would overlap.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        --holders;
        ReleaseOutputLock(&lock);
      }
    });
  }
  for (std::thread& run : runs) run.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(taken.load(), 0);
  EXPECT_EQ(most.load(), 1) << "two runs held the lock at once";
  EXPECT_FALSE(Exists(tree, kLockFile));
}

TEST(OutputLockTest, ALockFileLeftBehindIsTakenOverAndRemoved) {
  static const struct {
    const char* name;
    const char* left;  // what the lock file holds before the run, nullptr for no file
  } cases[] = {
      {"no lock file", nullptr},
      {"a killed run's lock file", "korvantx process 99999 since 2026-12-24 20:51:03\n"},
      {"an empty lock file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    if (c.left != nullptr) tree.File(kLockFile, c.left);
    OutputLock lock;
    std::string holder;
    ASSERT_EQ(TakeOutputLock(tree.root(), "MASTER.CAT", &lock, &holder), 0);
    ASSERT_TRUE(lock.fd.valid());
    EXPECT_EQ(lock.path, tree.Path(kLockFile));
    EXPECT_EQ(tree.Content(kLockFile).rfind("korvantx process " + std::to_string(::getpid()), 0),
              0u)
        << tree.Content(kLockFile);

    // A second opening of the same name is refused and told who holds it.
    OutputLock second;
    EXPECT_EQ(TakeOutputLock(tree.root(), "MASTER.CAT", &second, &holder), EWOULDBLOCK);
    EXPECT_FALSE(second.fd.valid());
    EXPECT_EQ(holder.rfind("korvantx process " + std::to_string(::getpid()) + " since ", 0), 0u)
        << holder;

    ReleaseOutputLock(&lock);
    EXPECT_FALSE(lock.fd.valid());
    EXPECT_FALSE(Exists(tree, kLockFile));
  }
}

// A lock file that is no longer the one locked (someone removed it by hand and another run
// made its own) is not the holder's to remove.
TEST(OutputLockTest, ReleaseLeavesALockFileThatIsAnotherOne) {
  TempTree tree;
  OutputLock lock;
  std::string holder;
  ASSERT_EQ(TakeOutputLock(tree.root(), "MASTER.CAT", &lock, &holder), 0);
  ASSERT_EQ(::unlink(tree.Path(kLockFile).c_str()), 0);
  OutputLock other;
  ASSERT_EQ(TakeOutputLock(tree.root(), "MASTER.CAT", &other, &holder), 0);
  ReleaseOutputLock(&lock);
  EXPECT_TRUE(Exists(tree, kLockFile)) << "the other run's lock file went";
  ReleaseOutputLock(&other);
  EXPECT_FALSE(Exists(tree, kLockFile));
}

}  // namespace
}  // namespace korvantx::host
