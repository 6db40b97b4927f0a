// The read-ahead of the areas to come: which areas the threads prepare from the pointer file,
// how far ahead they read it, what the run takes of each area as it comes to it, and how the
// descriptors the areas hold are counted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/linux/names/directory_index.h"
#include "host/linux/read_ahead/read_ahead.h"
#include "support/linux/read_ahead_cases.h"
#include "support/linux/read_ahead_pool_peer.h"
#include "support/temp_drive.h"

namespace korvantx::host {
namespace {

using korvantx::testing::Area;
using korvantx::testing::OpenDescriptors;
using korvantx::testing::PlanOf;
using korvantx::testing::TempDrive;
using korvantx::testing::WaitForSettled;

// A plan that is not taken up (no areas may be ahead) gives back the units of the budget its
// descriptors held, as it closes them.
TEST(ReadAheadAreasTest, APlanNotTakenUpGivesItsDescriptorsBack) {
  TempDrive drive;
  drive.WriteFile("FILES.FAR", "C:\\AREAS\\A1\\FILES.BBS one\r\n");
  drive.WriteFile("Areas/A1/Files.Bbs", "");
  Area parent(drive, "Areas");
  const size_t before = OpenDescriptors();
  const auto shared_budget = std::make_shared<DescriptorBudget>(64);
  DescriptorBudget& budget = *shared_budget;
  ReadAheadPool pool(2, shared_budget, 0, 0);
  pool.PlanAreas(PlanOf(drive, parent, 0, budget));
  EXPECT_EQ(budget.taken(), 0u);
  EXPECT_EQ(OpenDescriptors(), before);
  pool.Stop();
}

// The areas named after the run's pointer line are prepared in pointer order, each in the
// folder the index holds of the folder above them, and the run takes each area's folder,
// listing and settled files as it comes to it; a line of an area elsewhere ends them. The
// area right after the run's, which a thread that starts level with the run could not have
// ready in time, is left to the run.
TEST(ReadAheadAreasTest, AreasAheadAreTakenAsTheRunComesToEach) {
  TempDrive drive;
  const std::string lines[] = {"C:\\AREAS\\A1\\FILES.BBS one\r\n",
                               "C:\\AREAS\\NEXT\\FILES.BBS next\r\n",
                               "; a remark\r\n",
                               "C:\\AREAS\\A2\\FILES.BBS two\r\n",
                               "c:\\areas\\a3\\files.bbs three\r\n",
                               "C:\\ELSEWHERE\\FILES.BBS elsewhere\r\n",
                               "C:\\AREAS\\A4\\FILES.BBS four\r\n"};
  std::string pointer;
  int64_t ends[std::size(lines)];
  for (size_t i = 0; i < std::size(lines); ++i) {
    pointer += lines[i];
    ends[i] = static_cast<int64_t>(pointer.size());
  }
  drive.WriteFile("FILES.FAR", pointer);
  const std::string listing = "f.zip  here  ' Up\r\ng.zip  missing  ' Up\r\n";
  for (const char* area : {"Areas/A1", "Areas/Next", "Areas/a2", "Areas/A3", "Areas/A4"}) {
    drive.WriteFile(std::string(area) + "/Files.Bbs", listing);
    drive.WriteFile(std::string(area) + "/F.Zip", area);
  }
  Area parent(drive, "Areas");
  const size_t before = OpenDescriptors();
  const auto shared_budget = std::make_shared<DescriptorBudget>(64);
  DescriptorBudget& budget = *shared_budget;
  ReadAheadPool pool(3, shared_budget, 0, 8);
  pool.PlanAreas(PlanOf(drive, parent, ends[0], budget));  // the run is on the first area
  // A2 and A3, each with one file to settle; NEXT is left to the run, and A4 lies past the
  // line of another folder.
  ASSERT_TRUE(WaitForSettled(pool, 2)) << ReadAheadPoolPeer::Settled(pool);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ReadAheadPoolPeer::Settled(pool), 2u);
  {
    ASSERT_TRUE(pool.EnterArea("C:\\AREAS\\NEXT\\FILES.BBS", ends[1]));
    BudgetFd fd;
    std::shared_ptr<FolderNames> names;
    FolderStatus status;
    EXPECT_FALSE(pool.TakeFolder(parent.path + "/Next", &fd, &names, &status));
  }

  const struct {
    const char* listing;
    int64_t end;
    const char* folder;
    int64_t size;
  } areas[] = {{"C:\\AREAS\\A2\\FILES.BBS", ends[3], "a2", 8},
               {"c:\\areas\\a3\\files.bbs", ends[4], "A3", 8}};
  for (const auto& area : areas) {
    SCOPED_TRACE(area.listing);
    ASSERT_TRUE(pool.EnterArea(area.listing, area.end));
    BudgetFd fd;
    std::shared_ptr<FolderNames> names;
    FolderStatus status;
    EXPECT_FALSE(pool.TakeFolder(parent.path + "/A1", &fd, &names, &status));
    ASSERT_TRUE(pool.TakeFolder(parent.path + "/" + area.folder, &fd, &names, &status));
    EXPECT_FALSE(pool.TakeFolder(parent.path + "/" + area.folder, &fd, &names, &status));
    struct stat info;
    const char* host = nullptr;
    ASSERT_EQ(::fstat(fd.get(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_TRUE(status == FolderStatus::Of(info));
    const char* listing_name = names->Find("FILES.BBS");
    ASSERT_NE(listing_name, nullptr);
    std::string bytes;
    EXPECT_FALSE(pool.TakeListing(names.get(), names->Find("F.ZIP"), &info, &bytes).valid());
    UniqueFd listing_fd = pool.TakeListing(names.get(), listing_name, &info, &bytes);
    EXPECT_EQ(bytes, listing);  // read whole when the area was prepared
    ASSERT_TRUE(listing_fd.valid());
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_size, static_cast<off_t>(listing.size()));
    EXPECT_EQ(::lseek(listing_fd.get(), 0, SEEK_CUR), 0);  // the run reads it from its start
    EXPECT_TRUE(pool.Take(names.get(), "F.ZIP", 1, &host, &info));
    EXPECT_EQ(info.st_size, area.size);
    EXPECT_FALSE(pool.Take(names.get(), "F.ZIP", 1, &host, &info));  // passed
    listing_fd.Reset();
    // Given back as the folder index gives back what it is done with: freed and closed by the
    // threads, holding its unit of the budget until then.
    pool.LetGo(std::move(names), std::move(fd));
  }
  EXPECT_EQ(pool.areas_taken(), 2u);
  // The line of another folder: the areas planned end before it.
  EXPECT_FALSE(pool.EnterArea("C:\\ELSEWHERE\\FILES.BBS", ends[5]));
  pool.Stop();
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(budget.taken(), 0u);
}

// What the host layer may keep open under the usual limit of open files (1,024) holds the
// folder index's folders, all of them kept, and still leaves every area ahead its two: each of
// the areas prepared ahead of the run (A2 to A32: 32 lines ahead, the first left to the run)
// has its file settled. (With room for 96, a full index left the areas ahead room for 15.)
TEST(ReadAheadAreasTest, AFullFolderIndexLeavesTheAreasAheadTheirRoom) {
  TempDrive drive;
  std::string pointer = "C:\\AREAS\\A0\\FILES.BBS the run's\r\n";
  const int64_t from = static_cast<int64_t>(pointer.size());
  for (int i = 0; i <= 40; ++i) {
    // Appended piece by piece: g++ 12 for 32-bit ARM warns of an overlap in the memcpy of
    // "literal" + a temporary string, one that is not there.
    const std::string number = std::to_string(i);
    if (i > 0) pointer.append("C:\\AREAS\\A").append(number).append("\\FILES.BBS area\r\n");
    drive.WriteFile(std::string("Areas/A").append(number).append("/Files.Bbs"),
                    "f.zip  here  ' Up\r\n");
    drive.WriteFile(std::string("Areas/A").append(number).append("/F.Zip"), "x");
  }
  drive.WriteFile("FILES.FAR", pointer);
  Area parent(drive, "Areas");
  const auto shared_budget =
      std::make_shared<DescriptorBudget>(DescriptorBudget::AllowedUnder(1024));
  DescriptorBudget& budget = *shared_budget;
  // The index full, each of its folders with its descriptor.
  ASSERT_TRUE(budget.Take(DirectoryIndex::kDefaultCapacity));
  ReadAheadPool pool(4, shared_budget);
  pool.PlanAreas(PlanOf(drive, parent, from, budget));
  EXPECT_TRUE(WaitForSettled(pool, ReadAheadPool::kMostAreasAhead - 1))
      << ReadAheadPoolPeer::Settled(pool);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ReadAheadPoolPeer::Settled(pool), ReadAheadPool::kMostAreasAhead - 1);
  pool.Stop();
  budget.Give(DirectoryIndex::kDefaultCapacity);
  EXPECT_EQ(budget.taken(), 0u);
}

// A plan that probes whether the threads can help (after a rest) reads two pointer lines past
// the run's, the first of them left to the run, until the run takes an area of it; then as
// far as any plan. Each step waits for the threads to finish what it gave them, so that what
// they prepared is known exactly whatever the machine's load.
TEST(ReadAheadAreasTest, AProbingPlanReadsTwoLinesAheadUntilTheRunTakesAnArea) {
  TempDrive drive;
  std::string pointer = "C:\\AREAS\\A0\\FILES.BBS the run's\r\n";
  const int64_t from = static_cast<int64_t>(pointer.size());
  std::vector<int64_t> ends;
  for (int i = 0; i <= 10; ++i) {
    const std::string number = std::to_string(i);  // appended piece by piece, as above
    if (i > 0) {
      pointer.append("C:\\AREAS\\A").append(number).append("\\FILES.BBS area\r\n");
      ends.push_back(static_cast<int64_t>(pointer.size()));
    }
    drive.WriteFile(std::string("Areas/A").append(number).append("/Files.Bbs"),
                    "f.zip  here  ' Up\r\n");
    drive.WriteFile(std::string("Areas/A").append(number).append("/F.Zip"), "x");
  }
  drive.WriteFile("FILES.FAR", pointer);
  Area parent(drive, "Areas");
  const auto shared_budget = std::make_shared<DescriptorBudget>(64);
  DescriptorBudget& budget = *shared_budget;
  ReadAheadPool pool(4, shared_budget);
  // The areas whose file the threads have settled once they are done, and no more.
  const auto settled_then_still = [&pool](uint64_t count) {
    EXPECT_TRUE(WaitForSettled(pool, count)) << ReadAheadPoolPeer::Settled(pool);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return ReadAheadPoolPeer::Settled(pool);
  };
  ReadAheadPool::AreaPlan plan = PlanOf(drive, parent, from, budget);
  plan.probe = true;
  pool.PlanAreas(std::move(plan));
  EXPECT_EQ(settled_then_still(1), 1u);  // A2's file; A1 is the run's
  BudgetFd fd;
  std::shared_ptr<FolderNames> names;
  FolderStatus status;
  // On A1, which the run reads itself: still two lines past it, A3 (A2 was prepared).
  ASSERT_TRUE(pool.EnterArea("C:\\AREAS\\A1\\FILES.BBS", ends[0]));
  EXPECT_FALSE(pool.TakeFolder(parent.path + "/A1", &fd, &names, &status));
  EXPECT_EQ(settled_then_still(2), 2u);
  // On A2, taken from the threads: two lines past it once more, A4.
  ASSERT_TRUE(pool.EnterArea("C:\\AREAS\\A2\\FILES.BBS", ends[1]));
  ASSERT_TRUE(pool.TakeFolder(parent.path + "/A2", &fd, &names, &status));
  fd.Reset();
  EXPECT_EQ(settled_then_still(3), 3u);
  // The run took an area: the plan reaches as far as any plan, A5 to A10.
  ASSERT_TRUE(pool.EnterArea("C:\\AREAS\\A3\\FILES.BBS", ends[2]));
  EXPECT_EQ(settled_then_still(9), 9u);
  pool.Stop();
}

// Every descriptor the pool holds is counted in the budget, those it closes for the run
// included: an area's listing the run let go of stays open until a thread closes it.
TEST(ReadAheadAreasTest, EveryDescriptorThePoolHoldsIsCounted) {
  TempDrive drive;
  // The run on A1; NEXT, the area right after it, is left to the run.
  std::string pointer = "C:\\AREAS\\A1\\FILES.BBS one\r\nC:\\AREAS\\NEXT\\FILES.BBS next\r\n";
  const int64_t next_end = static_cast<int64_t>(pointer.size());
  const int64_t first_end = static_cast<int64_t>(pointer.find('\n') + 1);
  std::vector<int64_t> ends;
  for (const char* line :
       {"C:\\AREAS\\A2\\FILES.BBS two\r\n", "C:\\AREAS\\A3\\FILES.BBS three\r\n"}) {
    pointer += line;
    ends.push_back(static_cast<int64_t>(pointer.size()));
  }
  drive.WriteFile("FILES.FAR", pointer);
  for (const char* area : {"Areas/A1", "Areas/Next", "Areas/A2", "Areas/A3"}) {
    drive.WriteFile(std::string(area) + "/Files.Bbs", "f.zip  here  ' Up\r\n");
    drive.WriteFile(std::string(area) + "/F.Zip", area);
  }
  Area parent(drive, "Areas");
  const size_t before = OpenDescriptors();
  const auto shared_budget = std::make_shared<DescriptorBudget>(64);
  DescriptorBudget& budget = *shared_budget;
  ReadAheadPool pool(2, shared_budget, 0, 8);
  pool.PlanAreas(PlanOf(drive, parent, first_end, budget));
  ASSERT_TRUE(WaitForSettled(pool, 2)) << ReadAheadPoolPeer::Settled(pool);
  ASSERT_TRUE(pool.EnterArea("C:\\AREAS\\NEXT\\FILES.BBS", next_end));
  // What the test holds itself: descriptors, and units of the budget.
  size_t held = 0;
  size_t units = 0;
  const auto expect_counted = [&](const char* when) {
    EXPECT_LE(OpenDescriptors() - before - held, budget.taken() - units) << when;
  };
  expect_counted("areas prepared");
  for (size_t i = 0; i < ends.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(
        pool.EnterArea(i == 0 ? "C:\\AREAS\\A2\\FILES.BBS" : "C:\\AREAS\\A3\\FILES.BBS", ends[i]));
    BudgetFd fd;
    std::shared_ptr<FolderNames> names;
    FolderStatus status;
    ASSERT_TRUE(pool.TakeFolder(parent.path + (i == 0 ? "/A2" : "/A3"), &fd, &names, &status));
    ASSERT_TRUE(fd.valid());  // kept as the folder index keeps it, with its unit
    ++held;
    ++units;
    struct stat info;
    std::string bytes;
    UniqueFd listing_fd = pool.TakeListing(names.get(), names->Find("FILES.BBS"), &info, &bytes);
    ASSERT_TRUE(listing_fd.valid());
    ++held;  // the run's own now
    expect_counted("the area taken");
    pool.LetGoListing(std::move(listing_fd));
    --held;
    expect_counted("its listing let go of");
    pool.LetGo(std::move(names), std::move(fd));
    --held;
    --units;
    expect_counted("its folder let go of");
  }
  pool.Stop();
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(budget.taken(), 0u);
}

// The areas ahead are counted in pointer lines, whatever those lines name: a hundred lines of
// one area's folder in a row are read ahead no further than the areas may be ahead, so the area
// after them is not prepared until the run is that close to it. (B, right after the run's
// line, is left to the run.)
TEST(ReadAheadAreasTest, AreasAheadAreCountedInPointerLines) {
  TempDrive drive;
  std::string pointer = "C:\\AREAS\\A0\\FILES.BBS first\r\n";
  const int64_t first_end = static_cast<int64_t>(pointer.size());
  std::vector<int64_t> ends;
  for (int i = 0; i < 100; ++i) {
    pointer += "C:\\AREAS\\B\\FILES.BBS again\r\n";
    ends.push_back(static_cast<int64_t>(pointer.size()));
  }
  pointer += "C:\\AREAS\\C\\FILES.BBS last\r\n";
  const int64_t last_end = static_cast<int64_t>(pointer.size());
  drive.WriteFile("FILES.FAR", pointer);
  for (const char* area : {"Areas/A0", "Areas/B", "Areas/C"}) {
    drive.WriteFile(std::string(area) + "/Files.Bbs", "f.zip  here  ' Up\r\n");
    drive.WriteFile(std::string(area) + "/F.Zip", area);
  }
  Area parent(drive, "Areas");
  const auto shared_budget = std::make_shared<DescriptorBudget>(64);
  DescriptorBudget& budget = *shared_budget;
  const size_t ahead = 8;
  ReadAheadPool pool(2, shared_budget, 0, ahead);
  pool.PlanAreas(PlanOf(drive, parent, first_end, budget));
  for (size_t i = 0; i < ends.size(); ++i) {
    ASSERT_TRUE(pool.EnterArea("C:\\AREAS\\B\\FILES.BBS", ends[i])) << i;
    // C's line is the run's line + 101 - i: its file is never settled before that is `ahead` or
    // fewer lines away (the threads go on when half the lines ahead are used up, so it may be
    // settled a little later).
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (100 - i > ahead) {
      EXPECT_EQ(ReadAheadPoolPeer::Settled(pool), 0u) << i;
    }
  }
  // Ready before the run comes to it.
  EXPECT_TRUE(WaitForSettled(pool, 1));
  ASSERT_TRUE(pool.EnterArea("C:\\AREAS\\C\\FILES.BBS", last_end));
  BudgetFd fd;
  std::shared_ptr<FolderNames> names;
  FolderStatus status;
  ASSERT_TRUE(pool.TakeFolder(parent.path + "/C", &fd, &names, &status));
  fd.Reset();
  pool.Stop();
}

}  // namespace
}  // namespace korvantx::host
