// The read-ahead of one listing: which entries the threads settle, which the run takes, how
// far ahead of the run they go, and how they cut the listing's lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/linux/read_ahead/read_ahead.h"
#include "support/linux/read_ahead_cases.h"
#include "support/linux/read_ahead_pool_peer.h"
#include "support/temp_drive.h"

namespace korvantx::host {
namespace {

using korvantx::testing::Area;
using korvantx::testing::Numbered;
using korvantx::testing::TempDrive;
using korvantx::testing::WaitForSettled;

// Which listed entries the threads settle: regular files only, found ignoring case; lines the
// run takes for no entry are no entries; names the run looks up elsewhere are left to it. Each
// is taken for its own line only.
TEST(ReadAheadListingTest, SettlesTheListedRegularFilesOfTheirLines) {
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
TEST(ReadAheadListingTest, TheRunTakesOnlyTheEntryOfItsLine) {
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
TEST(ReadAheadListingTest, TheWindowBoundsHowFarAheadTheThreadsGo) {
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
TEST(ReadAheadListingTest, NoDescriptorsNothingSettled) {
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

// A listing whose lines end at LF (a Unix text file) is cut into lines as the run cuts it: at
// each LF, and at a CR too; one whose first line end is a CR keeps an LF inside a line.
TEST(ReadAheadListingTest, LinesEndAsTheRunEndsThem) {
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

}  // namespace
}  // namespace korvantx::host
