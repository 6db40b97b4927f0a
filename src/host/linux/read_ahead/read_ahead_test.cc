#include "host/linux/read_ahead/read_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

#include "host/linux/names/directory_index.h"
#include "support/failing_allocation.h"
#include "support/linux/fake_host_calls.h"
#include "support/linux/read_ahead_pool_peer.h"
#include "support/temp_drive.h"

namespace korvantx::host {
namespace {

using korvantx::testing::TempDrive;

// prefix, the number, suffix (appended piece by piece: g++ 12 warns wrongly of the sums).
std::string Numbered(const char* prefix, size_t number, const char* suffix) {
  std::string text(prefix);
  text.append(std::to_string(number));
  text.append(suffix);
  return text;
}

// A folder with its names as the folder index reads them, and a pool settling its listing.
struct Area {
  explicit Area(TempDrive& drive, const std::string& folder) : path(drive.HostPath(folder)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FolderReadBlock block;
    EXPECT_EQ(names->ReadFrom(fd, block), 0);
    ::close(fd);
  }
  // Each opened with a unit of `budget` taken for it, as the file system hands them over.
  UniqueFd Listing(const std::string& name, DescriptorBudget& budget) const {
    EXPECT_TRUE(budget.Take());
    return UniqueFd(::open((path + "/" + name).c_str(), O_RDONLY | O_CLOEXEC));
  }
  UniqueFd Folder(DescriptorBudget& budget) const {
    EXPECT_TRUE(budget.Take());
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  std::string path;
  std::shared_ptr<FolderNames> names = std::make_shared<FolderNames>();
};

// Waits (bounded) until the pool has settled `count` files.
bool WaitForSettled(const ReadAheadPool& pool, uint64_t count) {
  for (int i = 0; i < 2000 && ReadAheadPoolPeer::Settled(pool) < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ReadAheadPoolPeer::Settled(pool) >= count;
}

// How many descriptors the process has open.
size_t OpenDescriptors() {
  size_t count = 0;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(fds)) count += entry->d_name[0] != '.';
    ::closedir(fds);
  }
  return count - 1;  // the one opendir holds
}

// Which listed entries the threads settle: regular files only, found ignoring case; lines the
// run takes for no entry are no entries; names the run looks up elsewhere are left to it. Each
// is taken for its own line only.
TEST(ReadAheadPool, SettlesTheListedRegularFilesOfTheirLines) {
  TempDrive drive;
  drive.WriteFile("BBS/Area/Alpha.Zip", "a");
  drive.WriteFile("BBS/Area/beta.zip", "bb");
  drive.WriteFile("BBS/Area/GAMMA.ZIP", "ccc");
  drive.WriteFile("BBS/Area/Sub/alpha.zip", "deep");
  ASSERT_EQ(::mkfifo(drive.HostPath("BBS/Area/Pipe.Zip").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/null", drive.HostPath("BBS/Area/Null.Zip").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", drive.HostPath("BBS/Area/Dangling.Zip").c_str()), 0);
  ASSERT_EQ(::symlink("Alpha.Zip", drive.HostPath("BBS/Area/Link.Zip").c_str()), 0);
  drive.WriteFile("BBS/Area/Files.Lst",
                  std::string("alpha.zip  one  ' Up\r\n"  // line 1: settled
                              " gamma.zip indented ' Up\r\n"
                              "*gamma.zip ' Up\r\n"
                              ";gamma.zip ' Up\r\n"
                              "!gamma.zip ' Up\r\n"
                              "\r\n"
                              "gamma.zip  no uploader mark\r\n"
                              "BETA.ZIP two ' Up\r\n"            // 8
                              "missing.zip  gone\n' Up\r\n"      // 9: no such name
                              "sub\\alpha.zip  deep  ' Up\r\n"   // 10: another folder
                              "sub  a folder  ' Up\r\n"          // 11: no regular file
                              "pipe.zip  a FIFO  ' Up\r\n"       // 12
                              "null.zip  a device  ' Up\r\n"     // 13
                              "dangling.zip  nothing  ' Up\r\n"  // 14
                              "link.zip  a link  ' Up\r\n"       // 15: settled
                              "con  the console  ' Up\r\n"       // 16: a device name
                              "gam") +
                      std::string(1, '\0') + "ma.zip  three  ' Up");  // 17: NUL dropped
  Area area(drive, "BBS/Area");
  const FolderNames& names = *area.names;
  const struct {
    int64_t line;
    const char* dos;   // the run's name of the entry
    const char* name;  // and its host name
    bool settled;
    int64_t size;
  } cases[] = {{1, "ALPHA.ZIP", "Alpha.Zip", true, 1},
               {7, "GAMMA.ZIP", "GAMMA.ZIP", false, 0},  // no entry
               {8, "BETA.ZIP", "beta.zip", true, 2},
               {11, "SUB", "Sub", false, 0},
               {12, "PIPE.ZIP", "Pipe.Zip", false, 0},
               {13, "NULL.ZIP", "Null.Zip", false, 0},
               {14, "DANGLING.ZIP", "Dangling.Zip", false, 0},
               {15, "ALPHA.ZIP", "Alpha.Zip", false, 0},  // not its line's
               {17, "GAMMA.ZIP", "GAMMA.ZIP", true, 3}};
  for (size_t threads : {size_t{1}, size_t{3}, size_t{16}}) {
    SCOPED_TRACE(threads);
    const auto shared_budget = std::make_shared<DescriptorBudget>(64);
    DescriptorBudget& budget = *shared_budget;
    ReadAheadPool pool(threads, shared_budget);
    pool.Begin(area.Listing("Files.Lst", budget), area.Folder(budget), area.names);
    ASSERT_TRUE(WaitForSettled(pool, 4)) << ReadAheadPoolPeer::Settled(pool);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ReadAheadPoolPeer::Settled(pool), 4u);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line);
      const char* host = names.Find(c.name);
      ASSERT_NE(host, nullptr);
      struct stat info;
      const char* taken = nullptr;
      EXPECT_EQ(pool.Take(&names, c.dos, c.line, &taken, &info), c.settled);
      if (c.settled) {
        EXPECT_EQ(taken, host);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_size, c.size);
      }
    }
    EXPECT_EQ(pool.taken(), 3u);
    pool.Stop();
    EXPECT_EQ(budget.taken(), 0u);
  }
}

// The run takes only what was settled for its entry: not another folder's reading, not a line
// it has passed, not one out of its turn; entries it never asks for (missing files, however
// many in a row) cost it nothing of the rest.
TEST(ReadAheadPool, TheRunTakesOnlyTheEntryOfItsLine) {
  const struct {
    const char* name;
    size_t gap;  // listed files that do not exist, after the first ten
  } cases[] = {
      {"no gap", 0}, {"a gap of 1", 1}, {"a gap of 7", 7}, {"a gap of 8", 8}, {"a gap of 50", 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    std::string listing;
    for (size_t i = 0; i < 10 + c.gap + 100; ++i) {
      listing += Numbered("f", i, ".zip  x  ' Up\r\n");
      if (i < 10 || i >= 10 + c.gap) {
        drive.WriteFile(Numbered("BBS/Area/F", i, ".ZIP"), std::string(i % 50, 'x'));
      }
    }
    drive.WriteFile("BBS/Area/Files.Lst", listing);
    drive.WriteFile("BBS/Other/F0.ZIP", "");
    Area area(drive, "BBS/Area");
    Area other(drive, "BBS/Other");
    const auto shared_budget = std::make_shared<DescriptorBudget>(64);
    DescriptorBudget& budget = *shared_budget;
    ReadAheadPool pool(4, shared_budget);
    pool.Begin(area.Listing("Files.Lst", budget), area.Folder(budget), area.names);
    ASSERT_TRUE(WaitForSettled(pool, 110));
    const FolderNames& names = *area.names;
    struct stat info;
    const char* host = nullptr;
    // The same name in another reading of a folder is another entry.
    EXPECT_FALSE(pool.Take(other.names.get(), "F0.ZIP", 1, &host, &info));
    EXPECT_TRUE(pool.Take(&names, "F0.ZIP", 1, &host, &info));
    EXPECT_FALSE(pool.Take(&names, "F0.ZIP", 1, &host, &info));  // passed
    // Lines 2 and 3 passed by the run (say it found them no entries).
    EXPECT_TRUE(pool.Take(&names, "F3.ZIP", 4, &host, &info));
    EXPECT_EQ(info.st_size, 3);
    // Another name than the line's: the run opens it itself, and goes on from there.
    EXPECT_FALSE(pool.Take(&names, "F30.ZIP", 5, &host, &info));
    for (size_t i = 5; i < 10 + c.gap + 100; ++i) {
      if (i >= 10 && i < 10 + c.gap) continue;  // missing: the run asks for no status
      const int64_t line = static_cast<int64_t>(i) + 1;
      ASSERT_TRUE(pool.Take(&names, Numbered("F", i, ".ZIP"), line, &host, &info)) << i;
      EXPECT_EQ(static_cast<size_t>(info.st_size), i % 50);
    }
    EXPECT_EQ(pool.taken(), 2u + 105u);
    pool.Stop();
  }
}

// However long the listing, the threads settle at most the window past the run's line, and go
// on as the run moves on.
TEST(ReadAheadPool, TheWindowBoundsHowFarAheadTheThreadsGo) {
  TempDrive drive;
  std::string listing;
  const size_t count = ReadAheadPool::kWindow * 3;
  for (size_t i = 0; i < count; ++i) {
    listing += Numbered("f", i, ".zip  x  ' Up\r\n");
    drive.WriteFile(Numbered("BBS/Area/F", i, ".ZIP"), "");
  }
  drive.WriteFile("BBS/Area/Files.Lst", listing);
  Area area(drive, "BBS/Area");
  const FolderNames& names = *area.names;
  const auto shared_budget = std::make_shared<DescriptorBudget>(64);
  DescriptorBudget& budget = *shared_budget;
  ReadAheadPool pool(8, shared_budget);
  pool.Begin(area.Listing("Files.Lst", budget), area.Folder(budget), area.names);
  ASSERT_TRUE(WaitForSettled(pool, ReadAheadPool::kWindow));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ReadAheadPoolPeer::Settled(pool), ReadAheadPool::kWindow);
  struct stat info;
  const char* host = nullptr;
  for (size_t i = 0; i < count; ++i) {
    // The run may come to an entry before the threads do; then it opens it itself.
    pool.Take(&names, Numbered("F", i, ".ZIP"), static_cast<int64_t>(i) + 1, &host, &info);
    // Batches are let go of whole: the window counts from the batch the run is in.
    EXPECT_LE(ReadAheadPoolPeer::Settled(pool),
              i + 1 + ReadAheadPool::kWindow + ReadAheadPool::kBatch);
    if (i == ReadAheadPool::kWindow) {
      EXPECT_TRUE(WaitForSettled(pool, 2 * ReadAheadPool::kWindow - 256));
    }
  }
  EXPECT_GT(pool.taken(), ReadAheadPool::kWindow);
  pool.Stop();
}

// Without descriptors to spare the threads open nothing, and the run opens every file itself.
TEST(ReadAheadPool, NoDescriptorsNothingSettled) {
  TempDrive drive;
  drive.WriteFile("BBS/Area/A.ZIP", "");
  drive.WriteFile("BBS/Area/Files.Lst", "a.zip  x  ' Up\r\na.zip  x  ' Up\r\n");
  Area area(drive, "BBS/Area");
  const auto shared_budget = std::make_shared<DescriptorBudget>(2);
  DescriptorBudget& budget = *shared_budget;
  ReadAheadPool pool(2, shared_budget);
  pool.Begin(area.Listing("Files.Lst", budget), area.Folder(budget), area.names);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  struct stat info;
  const char* host = nullptr;
  EXPECT_FALSE(pool.Take(area.names.get(), "A.ZIP", 1, &host, &info));
  EXPECT_EQ(ReadAheadPoolPeer::Settled(pool), 0u);
  pool.Stop();
  EXPECT_EQ(budget.taken(), 0u);
}

// Stop ends work on a listing that never ends (a line of NULs as long as the disk allows) and
// closes every descriptor the pool held; a listing handed over after it is only closed.
TEST(ReadAheadPool, StopEndsEndlessWorkAndClosesEverything) {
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

// A listing whose lines end at LF (a Unix text file) is cut into lines as the run cuts it: at
// each LF, and at a CR too; one whose first line end is a CR keeps an LF inside a line.
TEST(ReadAheadPool, LinesEndAsTheRunEndsThem) {
  TempDrive drive;
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"})
    drive.WriteFile(std::string("BBS/Area/") + name, name);
  drive.WriteFile("BBS/Area/Unix.Lst", "a.zip  one  ' Up\nb.zip  two  ' Up\rc.zip  three  ' Up\n");
  drive.WriteFile("BBS/Area/Dos.Lst", "a.zip  one  ' Up\r\nb.zip  two\nc.zip  ' Up\r\n");
  Area area(drive, "BBS/Area");
  const FolderNames& names = *area.names;
  const struct {
    const char* listing;
    std::vector<const char*> entries;  // the files the run opens, on lines 1, 2, ...
  } cases[] = {{"Unix.Lst", {"A.ZIP", "B.ZIP", "C.ZIP"}}, {"Dos.Lst", {"A.ZIP", "B.ZIP"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listing);
    const auto shared_budget = std::make_shared<DescriptorBudget>(64);
    DescriptorBudget& budget = *shared_budget;
    ReadAheadPool pool(2, shared_budget);
    pool.Begin(area.Listing(c.listing, budget), area.Folder(budget), area.names);
    ASSERT_TRUE(WaitForSettled(pool, c.entries.size())) << ReadAheadPoolPeer::Settled(pool);
    struct stat info;
    const char* host = nullptr;
    int64_t line = 0;
    for (const char* entry : c.entries)
      EXPECT_TRUE(pool.Take(&names, entry, ++line, &host, &info)) << entry;
    EXPECT_FALSE(pool.Take(&names, "C.ZIP", ++line, &host, &info));
    pool.Stop();
  }
}

// C: alone, on the folder given, for the parse of pointer lines.
class OneDrive final : public DriveView {
 public:
  bool DriveExists(char drive) const override { return drive == 'C'; }
  char CurrentDrive() const override { return 'C'; }
  bool CurrentDirectory(char drive, std::string* dir) const override {
    dir->clear();
    return drive == 'C';
  }
};

// A plan of the areas under C:\AREAS from the pointer file FILES.FAR, the run on the line that
// ends at `from`.
ReadAheadPool::AreaPlan PlanOf(TempDrive& drive, const Area& parent, int64_t from,
                               DescriptorBudget& budget) {
  ReadAheadPool::AreaPlan plan;
  EXPECT_TRUE(budget.Take(2));
  plan.pointer = UniqueFd(::open(drive.HostPath("FILES.FAR").c_str(), O_RDONLY | O_CLOEXEC));
  plan.from = from;
  plan.drives = std::make_shared<OneDrive>();
  plan.drive = 'C';
  plan.parentParts = {"AREAS"};
  plan.parentFolder = parent.path;
  plan.parent = UniqueFd(::open(parent.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  plan.parentNames = parent.names;
  return plan;
}

// A plan that is not taken up (no areas may be ahead) gives back the units of the budget its
// descriptors held, as it closes them.
TEST(ReadAheadPool, APlanNotTakenUpGivesItsDescriptorsBack) {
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

// A thread held in a call past Stop (a hung mount, say) frees nothing under it: when it comes
// back, what it gives back goes to a budget that is still there, though the pool and the file
// system's own hold on the budget are gone, and it closes what its job held.
TEST(ReadAheadPool, AThreadHeldPastStopFindsWhatItUsesStillThere) {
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
TEST(ReadAheadPool, TheThreadsBlockTheBreakSignalsButNoFault) {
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
TEST(ReadAheadPool, AFailureInAThreadEndsOnlyItsHelp) {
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

// The areas named after the run's pointer line are prepared in pointer order, each in the
// folder the index holds of the folder above them, and the run takes each area's folder,
// listing and settled files as it comes to it; a line of an area elsewhere ends them. The
// area right after the run's, which a thread that starts level with the run could not have
// ready in time, is left to the run.
TEST(ReadAheadPool, AreasAheadAreTakenAsTheRunComesToEach) {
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
TEST(ReadAheadPool, AFullFolderIndexLeavesTheAreasAheadTheirRoom) {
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
// far as any plan.
TEST(ReadAheadPool, AProbingPlanReadsTwoLinesAheadUntilTheRunTakesAnArea) {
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
  ReadAheadPool::AreaPlan plan = PlanOf(drive, parent, from, budget);
  plan.probe = true;
  pool.PlanAreas(std::move(plan));
  ASSERT_TRUE(WaitForSettled(pool, 1));  // A2's file; A1 is the run's
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ReadAheadPoolPeer::Settled(pool), 1u);
  BudgetFd fd;
  std::shared_ptr<FolderNames> names;
  FolderStatus status;
  ASSERT_TRUE(pool.EnterArea("C:\\AREAS\\A1\\FILES.BBS", ends[0]));
  EXPECT_FALSE(pool.TakeFolder(parent.path + "/A1", &fd, &names, &status));
  ASSERT_TRUE(pool.EnterArea("C:\\AREAS\\A2\\FILES.BBS", ends[1]));
  ASSERT_TRUE(pool.TakeFolder(parent.path + "/A2", &fd, &names, &status));
  fd.Reset();
  // Taken: A5 to A10 are prepared as by any plan. (A4 may be too, when a thread took up the
  // lines after A2 before the run came to A3; the run's next area is left to it.)
  ASSERT_TRUE(pool.EnterArea("C:\\AREAS\\A3\\FILES.BBS", ends[2]));
  EXPECT_TRUE(WaitForSettled(pool, 7)) << ReadAheadPoolPeer::Settled(pool);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LE(ReadAheadPoolPeer::Settled(pool), 8u);
  pool.Stop();
}

// Every descriptor the pool holds is counted in the budget, those it closes for the run
// included: an area's listing the run let go of stays open until a thread closes it.
TEST(ReadAheadPool, EveryDescriptorThePoolHoldsIsCounted) {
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
TEST(ReadAheadPool, AreasAheadAreCountedInPointerLines) {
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

// ---------------------------------------------------------------------------------------------
// The threads' calls held, failed, slowed or made to throw (FakeHostCalls).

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
TEST(ReadAheadPoolCalls, ABatchNotReadyIsLeftToTheRun) {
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
TEST(ReadAheadPoolCalls, AFailedCallLeavesItsEntryToTheRun) {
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
TEST(ReadAheadPoolCalls, AListingThatFailsPartWayIsLeftThere) {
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
TEST(ReadAheadPoolCalls, NoMemoryToLetABatchGoChangesNoCount) {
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
TEST(ReadAheadPoolCalls, StopEndsASlowAreaAtItsNextStep) {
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
TEST(ReadAheadPoolCalls, ADescriptorIsCountedUntilItIsClosed) {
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
TEST(ReadAheadPoolCalls, AThreadThatFaultsInAnAreaGivesItsMemoryBack) {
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
