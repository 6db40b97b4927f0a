// The read-ahead's threads themselves: their end at Stop, what a thread held past it still
// finds, the signals they take, and what a failure of a thread's own ends.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/linux/read_ahead/read_ahead.h"
#include "support/linux/read_ahead_cases.h"
#include "support/linux/read_ahead_pool_peer.h"
#include "support/temp_drive.h"

namespace korvantx::host {
namespace {

using korvantx::testing::Area;
using korvantx::testing::OneDrive;
using korvantx::testing::OpenDescriptors;
using korvantx::testing::PlanOf;
using korvantx::testing::TempDrive;
using korvantx::testing::WaitForSettled;

// Where a thread of the pool stands in a call the test holds: the test sees it come, lets it
// go, and sees when the thread has let go of what held the call.
struct Latch {
  std::mutex mu;
  std::condition_variable changed;
  bool held = false;      // a thread is in the call
  bool released = false;  // the test let it go
  bool freed = false;     // what made the call is freed (the thread let go of it)
  sigset_t mask{};        // the thread's blocked signals in the call

  void Hold() {
    std::unique_lock<std::mutex> lock(mu);
    if (held) return;  // the first call only
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  }
  template <typename Until>
  bool Await(Until until) {
    std::unique_lock<std::mutex> lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return until(); });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu);
    released = true;
    changed.notify_all();
  }
  void Freed() {
    std::lock_guard<std::mutex> lock(mu);
    freed = true;
    changed.notify_all();
  }
};

// C: alone, as OneDrive, whose first question a thread asks is held on `latch`.
class HeldDrive final : public DriveView {
 public:
  explicit HeldDrive(std::shared_ptr<Latch> latch) : latch_(std::move(latch)) {}
  ~HeldDrive() override { latch_->Freed(); }
  bool DriveExists(char drive) const override {
    latch_->Hold();
    return drive == 'C';
  }
  char CurrentDrive() const override { return 'C'; }
  bool CurrentDirectory(char drive, std::string* dir) const override {
    dir->clear();
    return drive == 'C';
  }

 private:
  std::shared_ptr<Latch> latch_;
};

// Stop ends work on a listing that never ends (a line of NULs as long as the disk allows) and
// closes every descriptor the pool held; a listing handed over after it is only closed.
TEST(ReadAheadThreadsTest, StopEndsEndlessWorkAndClosesEverything) {
  TempDrive drive;
  drive.WriteFile("BBS/Area/A.ZIP", "");
  drive.WriteFile("BBS/Area/Files.Lst", "");
  ASSERT_EQ(::truncate(drive.HostPath("BBS/Area/Files.Lst").c_str(), off_t{1} << 40), 0);
  Area area(drive, "BBS/Area");
  const size_t before = OpenDescriptors();
  const auto shared_budget = std::make_shared<DescriptorBudget>(64);
  DescriptorBudget& budget = *shared_budget;
  ReadAheadPool pool(4, shared_budget);
  pool.Begin(area.Listing("Files.Lst", budget), area.Folder(budget), area.names);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = std::chrono::steady_clock::now();
  pool.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(budget.taken(), 0u);
  pool.Begin(area.Listing("Files.Lst", budget), area.Folder(budget), area.names);
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(budget.taken(), 0u);
}

// A thread held in a call past Stop (a hung mount, say) frees nothing under it: when it comes
// back, what it gives back goes to a budget that is still there, though the pool and the file
// system's own hold on the budget are gone, and it closes what its job held.
TEST(ReadAheadThreadsTest, AThreadHeldPastStopFindsWhatItUsesStillThere) {
  TempDrive drive;
  drive.WriteFile("FILES.FAR", "C:\\AREAS\\A1\\FILES.BBS one\r\nC:\\AREAS\\A2\\FILES.BBS two\r\n");
  for (const char* area : {"Areas/A1", "Areas/A2"}) {
    drive.WriteFile(std::string(area) + "/Files.Bbs", "f.zip  here  ' Up\r\n");
    drive.WriteFile(std::string(area) + "/F.Zip", area);
  }
  Area parent(drive, "Areas");
  const size_t before = OpenDescriptors();
  auto latch = std::make_shared<Latch>();
  // Made apart from its count of owners (not make_shared), so that its memory goes as soon as
  // the last owner lets go of it, for AddressSanitizer to see.
  std::shared_ptr<DescriptorBudget> budget(new DescriptorBudget(64));
  std::weak_ptr<DescriptorBudget> budget_seen = budget;
  auto pool = std::make_unique<ReadAheadPool>(1, budget, 0, 8);
  ReadAheadPool::AreaPlan plan = PlanOf(drive, parent, 0, *budget);
  plan.drives = std::make_shared<HeldDrive>(latch);
  pool->PlanAreas(std::move(plan));
  ASSERT_TRUE(latch->Await([&] { return latch->held; }));
  pool->Stop();
  pool.reset();
  budget.reset();
  latch->Release();
  ASSERT_TRUE(latch->Await([&] { return latch->freed; }));
  // Its plan's two descriptors, given back and closed as the thread let go of it.
  EXPECT_EQ(OpenDescriptors(), before);
  if (const auto still = budget_seen.lock()) {
    EXPECT_EQ(still->taken(), 0u);
  }
}

// The threads take no break or job-control signal (the run's thread does), but a fault in a
// thread (SIGSEGV, SIGBUS, SIGILL, SIGFPE) reaches the program's crash handler: blocked, it
// would end the process by the default action, with no report and the terminal left raw.
TEST(ReadAheadThreadsTest, TheThreadsBlockTheBreakSignalsButNoFault) {
  TempDrive drive;
  drive.WriteFile("FILES.FAR", "C:\\AREAS\\A1\\FILES.BBS one\r\nC:\\AREAS\\A2\\FILES.BBS two\r\n");
  drive.WriteFile("Areas/A2/Files.Bbs", "");
  Area parent(drive, "Areas");
  auto latch = std::make_shared<Latch>();
  const auto shared_budget = std::make_shared<DescriptorBudget>(64);
  DescriptorBudget& budget = *shared_budget;
  ReadAheadPool pool(1, shared_budget, 0, 8);
  ReadAheadPool::AreaPlan plan = PlanOf(drive, parent, 0, budget);
  plan.drives = std::make_shared<HeldDrive>(latch);
  pool.PlanAreas(std::move(plan));
  ASSERT_TRUE(latch->Await([&] { return latch->held; }));
  for (const int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
    EXPECT_FALSE(sigismember(&latch->mask, fault)) << strsignal(fault);
  }
  for (const int other : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGALRM}) {
    EXPECT_TRUE(sigismember(&latch->mask, other)) << strsignal(other);
  }
  latch->Release();
  pool.Stop();
}

// C: alone, as OneDrive, whose first question throws what `thrower` throws: a failure of a
// thread's own (out of memory, or anything else).
class ThrowingDrive final : public DriveView {
 public:
  explicit ThrowingDrive(void (*thrower)()) : thrower_(thrower) {}
  bool DriveExists(char drive) const override {
    if (!thrown_.exchange(true)) thrower_();
    return drive == 'C';
  }
  char CurrentDrive() const override { return 'C'; }
  bool CurrentDirectory(char drive, std::string* dir) const override {
    dir->clear();
    return drive == 'C';
  }
  bool thrown() const { return thrown_.load(); }

 private:
  void (*thrower_)();
  mutable std::atomic<bool> thrown_{false};
};

// Whatever a thread's job throws ends that thread's help, never the program: the reading it
// had taken up ends with it (the run plans anew), the other threads go on with the next plan,
// and Stop finds every descriptor closed and every unit of the budget given back.
TEST(ReadAheadThreadsTest, AFailureInAThreadEndsOnlyItsHelp) {
  const struct {
    const char* name;
    void (*thrower)();
  } cases[] = {{"out of memory", [] { throw std::bad_alloc(); }},
               {"another exception", [] { throw std::runtime_error("a failure"); }},
               {"no standard exception", [] { throw 42; }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    const std::string first = "C:\\AREAS\\A1\\FILES.BBS one\r\n";
    drive.WriteFile("FILES.FAR",
                    first +
                        "C:\\AREAS\\A2\\FILES.BBS two\r\nC:\\AREAS\\A3\\FILES.BBS three\r\n"
                        "C:\\AREAS\\A4\\FILES.BBS four\r\n");
    const auto first_end = static_cast<int64_t>(first.size());
    for (const char* area : {"Areas/A1", "Areas/A2", "Areas/A3", "Areas/A4"}) {
      drive.WriteFile(std::string(area) + "/Files.Bbs", "f.zip  here  ' Up\r\n");
      drive.WriteFile(std::string(area) + "/F.Zip", area);
    }
    Area parent(drive, "Areas");
    const size_t before = OpenDescriptors();
    const auto shared_budget = std::make_shared<DescriptorBudget>(64);
    DescriptorBudget& budget = *shared_budget;
    ReadAheadPool pool(2, shared_budget, 0, 8);
    ReadAheadPool::AreaPlan plan = PlanOf(drive, parent, 0, budget);
    const auto drives = std::make_shared<ThrowingDrive>(c.thrower);
    plan.drives = drives;
    pool.PlanAreas(std::move(plan));
    for (int i = 0; i < 2000 && !drives->thrown(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(drives->thrown());
    // The plan planned anew from the run's first area: the thread that is left prepares the
    // third and the fourth (the second, the run's next, is left to the run).
    pool.PlanAreas(PlanOf(drive, parent, first_end, budget));
    EXPECT_TRUE(WaitForSettled(pool, 2)) << ReadAheadPoolPeer::Settled(pool);
    pool.Stop();
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(budget.taken(), 0u);
  }
}

}  // namespace
}  // namespace korvantx::host
