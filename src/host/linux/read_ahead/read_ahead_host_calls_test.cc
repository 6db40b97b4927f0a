// The read-ahead's threads meeting a slow or failing disk: their calls held, failed, slowed or
// made to throw (FakeHostCalls), case by case.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/linux/read_ahead/read_ahead.h"
#include "support/failing_allocation.h"
#include "support/linux/fake_host_calls.h"
#include "support/linux/read_ahead_cases.h"
#include "support/linux/read_ahead_pool_peer.h"
#include "support/temp_drive.h"

namespace korvantx::host {
namespace {

using korvantx::testing::Area;
using korvantx::testing::Numbered;
using korvantx::testing::OpenDescriptors;
using korvantx::testing::PlanOf;
using korvantx::testing::TempDrive;
using korvantx::testing::WaitForSettled;

using korvantx::testing::FakeHostCalls;
using Call = FakeHostCalls::Call;
using Act = FakeHostCalls::Act;

// A folder of `count` files F1.ZIP ... (file i holds i bytes) and a listing naming each.
void WriteListedFiles(TempDrive& drive, const std::string& folder, size_t count,
                      const char* listing = "Files.Lst") {
  std::string lines;
  for (size_t i = 1; i <= count; ++i) {
    lines += Numbered("f", i, ".zip  a file  ' Up\r\n");
    drive.WriteFile(folder + Numbered("/F", i, ".ZIP"), std::string(i, 'x'));
  }
  drive.WriteFile(folder + "/" + listing, lines);
}

// A batch the threads have not settled when the run comes to it is left to the run, which
// opens its entries itself at once and never waits on a thread (a wait would never end here:
// the thread is held until the run is done with those entries); once the batch is ready the
// run takes the rest of it.
TEST(ReadAheadHostCallsTest, ABatchNotReadyIsLeftToTheRun) {
  const struct {
    size_t held;   // the entry whose status the thread is held in
    size_t asked;  // the entries the run asks for meanwhile
  } cases[] = {{1, 1}, {17, 10}, {32, 31}, {40, 36}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "held at " << c.held << ", asked " << c.asked);
    TempDrive drive;
    WriteListedFiles(drive, "BBS/Area", 100);
    Area area(drive, "BBS/Area");
    const FolderNames& names = *area.names;
    FakeHostCalls calls;
    calls.Add({Call::kStatus, Numbered("F", c.held, ".ZIP"), Act::kHold});
    const auto shared_budget = std::make_shared<DescriptorBudget>(64);
    ReadAheadPool pool(1, shared_budget);
    pool.Begin(area.Listing("Files.Lst", *shared_budget), area.Folder(*shared_budget), area.names);
    ASSERT_TRUE(calls.AwaitActed(1));
    // The batch of the held entry is not ready; those before it are.
    const size_t ready = (c.held - 1) / ReadAheadPool::kBatch * ReadAheadPool::kBatch;
    struct stat info;
    const char* host = nullptr;
    for (size_t i = 1; i <= c.asked; ++i) {
      EXPECT_EQ(pool.Take(&names, Numbered("F", i, ".ZIP"), static_cast<int64_t>(i), &host, &info),
                i <= ready)
          << i;
    }
    calls.Release();
    ASSERT_TRUE(WaitForSettled(pool, c.held));
    // The rest of the held entry's batch is taken; whatever is taken is its own file's status.
    const size_t batch_end =
        (c.held - 1) / ReadAheadPool::kBatch * ReadAheadPool::kBatch + ReadAheadPool::kBatch;
    for (size_t i = c.asked + 1; i <= 100; ++i) {
      const bool taken =
          pool.Take(&names, Numbered("F", i, ".ZIP"), static_cast<int64_t>(i), &host, &info);
      if (i <= batch_end) {
        EXPECT_TRUE(taken) << i;
      }
      if (taken) {
        EXPECT_EQ(static_cast<size_t>(info.st_size), i) << i;
      }
    }
    pool.Stop();
    EXPECT_EQ(shared_budget->taken(), 0u);
  }
}

// A call of a thread that fails (out of descriptors, an I/O error, no memory in the kernel)
// leaves only that entry to the run, which opens it itself; the entries after it are settled
// as before, and every unit of the budget comes back.
TEST(ReadAheadHostCallsTest, AFailedCallLeavesItsEntryToTheRun) {
  const struct {
    const char* name;
    Call call;
    int err;
  } cases[] = {{"the status of its name, EIO", Call::kStatus, EIO},
               {"its open, EMFILE", Call::kOpen, EMFILE},
               {"its open, ENFILE", Call::kOpen, ENFILE},
               {"its open, ENOMEM", Call::kOpen, ENOMEM},
               {"its open, EIO", Call::kOpen, EIO}};
  for (const auto& c : cases) {
    for (const size_t failed : {size_t{1}, size_t{20}, size_t{33}}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", entry " << failed);
      TempDrive drive;
      WriteListedFiles(drive, "BBS/Area", 64);
      Area area(drive, "BBS/Area");
      const FolderNames& names = *area.names;
      const size_t before = OpenDescriptors();
      FakeHostCalls calls;
      calls.Add({c.call, Numbered("F", failed, ".ZIP"), Act::kFail, c.err});
      const auto shared_budget = std::make_shared<DescriptorBudget>(64);
      ReadAheadPool pool(2, shared_budget);
      pool.Begin(area.Listing("Files.Lst", *shared_budget), area.Folder(*shared_budget),
                 area.names);
      ASSERT_TRUE(WaitForSettled(pool, 63)) << ReadAheadPoolPeer::Settled(pool);
      struct stat info;
      const char* host = nullptr;
      for (size_t i = 1; i <= 64; ++i) {
        const bool taken =
            pool.Take(&names, Numbered("F", i, ".ZIP"), static_cast<int64_t>(i), &host, &info);
        EXPECT_EQ(taken, i != failed) << i;
        if (taken) {
          EXPECT_EQ(static_cast<size_t>(info.st_size), i) << i;
        }
      }
      EXPECT_EQ(calls.acted(), 1);
      pool.Stop();
      EXPECT_EQ(shared_budget->taken(), 0u);
      EXPECT_EQ(OpenDescriptors(), before);
    }
  }
}

// A listing whose reading fails part way (its second block) ends there for the threads: the
// entries read before are settled, none after, and no entry is taken for another's line.
TEST(ReadAheadHostCallsTest, AListingThatFailsPartWayIsLeftThere) {
  for (const int err : {EIO, ENOMEM}) {
    SCOPED_TRACE(err);
    TempDrive drive;
    WriteListedFiles(drive, "BBS/Area", 1000);  // about 25 KiB: two blocks of the cutter's
    const std::string listing = drive.ReadFile("BBS/Area/Files.Lst");
    Area area(drive, "BBS/Area");
    const FolderNames& names = *area.names;
    FakeHostCalls calls;
    calls.Add({Call::kRead, "", Act::kFail, err, 2});
    const auto shared_budget = std::make_shared<DescriptorBudget>(64);
    ReadAheadPool pool(2, shared_budget);
    pool.Begin(area.Listing("Files.Lst", *shared_budget), area.Folder(*shared_budget), area.names);
    ASSERT_TRUE(WaitForSettled(pool, ReadAheadPool::kWindow));
    struct stat info;
    const char* host = nullptr;
    size_t taken = 0;
    size_t line_end = 0;
    for (size_t i = 1; i <= 1000; ++i) {
      line_end = listing.find('\n', line_end) + 1;
      // Most of the first block passed: the threads go on to the second, which fails.
      if (i == 600) {
        ASSERT_TRUE(calls.AwaitActed(1));
      }
      if (!pool.Take(&names, Numbered("F", i, ".ZIP"), static_cast<int64_t>(i), &host, &info)) {
        continue;
      }
      ++taken;
      EXPECT_EQ(static_cast<size_t>(info.st_size), i) << i;
      EXPECT_LE(line_end, size_t{16384}) << "entry " << i << " lies past the block that failed";
    }
    EXPECT_GE(taken, ReadAheadPool::kWindow);
    pool.Stop();
    EXPECT_EQ(shared_budget->taken(), 0u);
  }
}

// The run passing batches it cannot let go of for want of memory changes no count: once it
// can, the window counts what is ahead as before, and the threads go on settling the listing.
// (Counted twice, a batch passed wrapped the count of entries ahead, and no thread ever took
// the listing up again.)
TEST(ReadAheadHostCallsTest, NoMemoryToLetABatchGoChangesNoCount) {
  if (!kAllocationFails) GTEST_SKIP() << "no allocation can be made to fail here";
  TempDrive drive;
  WriteListedFiles(drive, "BBS/Area", 400);
  Area area(drive, "BBS/Area");
  const FolderNames& names = *area.names;
  FakeHostCalls calls;
  // The first batch settled, the thread held in the second.
  calls.Add({Call::kStatus, "F40.ZIP", Act::kHold});
  const auto shared_budget = std::make_shared<DescriptorBudget>(64);
  ReadAheadPool pool(1, shared_budget);
  pool.Begin(area.Listing("Files.Lst", *shared_budget), area.Folder(*shared_budget), area.names);
  ASSERT_TRUE(calls.AwaitActed(1));
  struct stat info;
  const char* host = nullptr;
  // Past the first batch, settled: letting it go wants memory, and there is none.
  FailNextAllocation();
  EXPECT_FALSE(pool.Take(&names, "F40.ZIP", 40, &host, &info));
  EXPECT_FALSE(pool.Take(&names, "F41.ZIP", 41, &host, &info));
  // Past the second, not settled yet: nothing is ahead of the run now.
  EXPECT_FALSE(pool.Take(&names, "F70.ZIP", 70, &host, &info));
  calls.Release();
  EXPECT_TRUE(WaitForSettled(pool, 200)) << ReadAheadPoolPeer::Settled(pool);
  size_t taken = 0;
  for (size_t i = 71; i <= 400; ++i) {
    if (pool.Take(&names, Numbered("F", i, ".ZIP"), static_cast<int64_t>(i), &host, &info)) {
      ++taken;
      EXPECT_EQ(static_cast<size_t>(info.st_size), i) << i;
    }
  }
  EXPECT_GT(taken, 150u);
  pool.Stop();
  EXPECT_EQ(shared_budget->taken(), 0u);
}

// Stop ends the work on an area at its next step, however slow each step is: the files of its
// listing, the names of its folder, a large folder read only to warm the cache. Of the slow
// calls, a thread begins at most the one it was about to make when Stop came, and Stop
// returns with every descriptor closed and every unit given back.
TEST(ReadAheadHostCallsTest, StopEndsASlowAreaAtItsNextStep) {
  const struct {
    const char* name;
    Call call;
    size_t files;      // in the area's folder
    const char* slow;  // a part of the names of the slow calls
  } cases[] = {{"its files settled", Call::kStatus, 60, "WITH-A-NAME"},
               {"its folder's names read", Call::kFolderRead, 1500, "A2"},
               {"a large folder warmed", Call::kFolderRead, 6000, "A2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    drive.WriteFile("FILES.FAR",
                    "C:\\AREAS\\A1\\FILES.BBS one\r\nC:\\AREAS\\A2\\FILES.BBS two\r\n");
    drive.WriteFile("Areas/A1/Files.Bbs", "");
    std::string listing;
    for (size_t i = 1; i <= c.files; ++i) {
      // Long names, so that a folder's reading takes many blocks.
      const std::string file = Numbered("F", i, ".WITH-A-NAME-OF-SOME-LENGTH.ZIP");
      if (i <= 60) listing += file + "  a file  ' Up\r\n";
      drive.WriteFile("Areas/A2/" + file, "");
    }
    drive.WriteFile("Areas/A2/Files.Bbs", listing);
    Area parent(drive, "Areas");
    const size_t before = OpenDescriptors();
    FakeHostCalls calls;
    FakeHostCalls::Rule rule{c.call, c.slow, Act::kSlow};
    rule.count = 0;
    calls.Add(rule);
    const auto shared_budget = std::make_shared<DescriptorBudget>(64);
    ReadAheadPool pool(1, shared_budget, 0, 8);
    pool.PlanAreas(PlanOf(drive, parent, 0, *shared_budget));
    ASSERT_TRUE(calls.AwaitActed(2));  // at work on the area's slow calls
    calls.Mark();
    pool.Stop();
    EXPECT_LE(calls.made_since_mark(c.call), 1);
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(shared_budget->taken(), 0u);
  }
}

// Every descriptor a thread holds is counted while it is open: held in its close, each is
// still counted in the budget.
TEST(ReadAheadHostCallsTest, ADescriptorIsCountedUntilItIsClosed) {
  const struct {
    const char* name;
    size_t files;       // in the area's folder
    const char* close;  // the one whose close is held
  } cases[] = {{"a file settled", 20, "F7.ZIP"},
               {"the listing of a large folder, warmed", 6000, "Files.Bbs"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    drive.WriteFile("FILES.FAR",
                    "C:\\AREAS\\A1\\FILES.BBS one\r\nC:\\AREAS\\A2\\FILES.BBS two\r\n");
    drive.WriteFile("Areas/A1/Files.Bbs", "");
    std::string listing;
    for (size_t i = 1; i <= c.files; ++i) {
      const std::string file =
          i <= 20 ? Numbered("F", i, ".ZIP") : Numbered("F", i, ".WITH-A-NAME-OF-SOME-LENGTH.ZIP");
      if (i <= 20) listing += file + "  a file  ' Up\r\n";
      drive.WriteFile("Areas/A2/" + file, "");
    }
    drive.WriteFile("Areas/A2/Files.Bbs", listing);
    Area parent(drive, "Areas");
    const size_t before = OpenDescriptors();
    FakeHostCalls calls;
    calls.Add({Call::kClose, c.close, Act::kHold});
    const auto shared_budget = std::make_shared<DescriptorBudget>(64);
    ReadAheadPool pool(1, shared_budget, 0, 8);
    pool.PlanAreas(PlanOf(drive, parent, 0, *shared_budget));
    ASSERT_TRUE(calls.AwaitActed(1));
    EXPECT_LE(OpenDescriptors() - before, shared_budget->taken());
    calls.Release();
    pool.Stop();
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(shared_budget->taken(), 0u);
  }
}

// A thread whose call throws (out of memory, or any other failure) while it prepares an area
// ends its help there, never the program; the memory reckoned for that area is given back, so
// the areas after it are still prepared by the other thread, and nothing is left counted once
// the run has passed them all.
TEST(ReadAheadHostCallsTest, AThreadThatFaultsInAnAreaGivesItsMemoryBack) {
  const struct {
    const char* name;
    Call call;
    const char* in;  // a part of the name the call is made on
    Act act;
  } cases[] = {{"a file's status, out of memory", Call::kStatus, "G3.ZIP", Act::kOutOfMemory},
               {"a file's status, another failure", Call::kStatus, "G3.ZIP", Act::kThrow},
               {"the folder's names", Call::kFolderRead, "A3", Act::kOutOfMemory},
               {"the listing's bytes", Call::kRead, "Files.Bbs", Act::kThrow},
               {"the listing's open", Call::kOpen, "Files.Bbs", Act::kOutOfMemory}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    std::string pointer;
    std::vector<int64_t> ends;
    for (int i = 1; i <= 7; ++i) {
      const std::string number = std::to_string(i);
      pointer += "C:\\AREAS\\A" + number + "\\FILES.BBS area\r\n";
      ends.push_back(static_cast<int64_t>(pointer.size()));
      drive.WriteFile("Areas/A" + number + "/Files.Bbs", "g" + number + ".zip  here  ' Up\r\n");
      drive.WriteFile("Areas/A" + number + "/G" + number + ".ZIP", number);
    }
    drive.WriteFile("FILES.FAR", pointer);
    Area parent(drive, "Areas");
    FakeHostCalls calls;
    FakeHostCalls::Rule rule{c.call, c.in, c.act};
    // The folder of the third area is read by its path's last part only through its
    // descriptor, opened by the name "A3".
    calls.Add(rule);
    const auto shared_budget = std::make_shared<DescriptorBudget>(64);
    ReadAheadPool pool(2, shared_budget, 0, 8);
    pool.PlanAreas(PlanOf(drive, parent, ends[0], *shared_budget));
    ASSERT_TRUE(calls.AwaitActed(1));
    // The other areas are prepared, a file each, but the second: the run's next, left to it.
    EXPECT_TRUE(WaitForSettled(pool, 4)) << ReadAheadPoolPeer::Settled(pool);
    for (size_t i = 1; i < ends.size(); ++i) {
      const std::string number = std::to_string(i + 1);
      if (!pool.EnterArea("C:\\AREAS\\A" + number + "\\FILES.BBS", ends[i])) break;
    }
    for (int i = 0; i < 2000 && ReadAheadPoolPeer::AreaBytes(pool) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(ReadAheadPoolPeer::AreaBytes(pool), 0u);
    pool.Stop();
    EXPECT_EQ(shared_budget->taken(), 0u);
  }
}

}  // namespace
}  // namespace korvantx::host
