#include "host/linux/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/temp_drive.h"

namespace korvantx::host {
namespace {

using korvantx::testing::TempDrive;

int OpenListing(const TempDrive& drive, const std::string& relative) {
  return ::open(drive.HostPath(relative).c_str(), O_RDONLY | O_CLOEXEC);
}

// Waits (bounded) until the pool has warmed `count` files.
bool WaitForWarmed(const ReadAheadPool& pool, uint64_t count) {
  for (int i = 0; i < 2000 && pool.warmed() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pool.warmed() == count;
}

TEST(ReadAheadPool, WarmsTheListedFilesThatExistWhateverTheirCase) {
  TempDrive drive;
  drive.WriteFile("BBS/Area/Alpha.Zip", "a");
  drive.WriteFile("BBS/Area/beta.zip", "b");
  drive.WriteFile("BBS/Area/GAMMA.ZIP", "c");
  // Skipped lines, a missing file, a name with a folder, a line without a blank.
  drive.WriteFile("BBS/Area/Files.Lst",
                  "alpha.zip  one  ' Up\r\nBETA.ZIP two ' Up\r\n gamma.zip indented\r\n"
                  "*gamma.zip\r\n;gamma.zip x\r\nmissing.zip  gone  ' Up\r\n"
                  "sub\\alpha.zip x ' Up\r\ngamma.zip\r\nGamma.zip  three  ' Up");
  for (size_t threads : {size_t{1}, size_t{4}}) {
    SCOPED_TRACE(threads);
    ReadAheadPool pool(threads, /*probe=*/false);
    pool.Warm(OpenListing(drive, "BBS/Area/Files.Lst"), drive.HostPath("BBS/Area"));
    EXPECT_TRUE(WaitForWarmed(pool, 3)) << pool.warmed();
    pool.Stop();
    EXPECT_EQ(pool.warmed(), 3u);
  }
}

TEST(ReadAheadPool, ManyThreadsWarmEachListedFileOnce) {
  TempDrive drive;
  std::string listing;
  for (int i = 0; i < 5000; ++i) {
    const std::string number = std::to_string(i);
    listing.append("file").append(number).append(".zip  x  ' Up\r\n");
    if (i % 5 < 3) drive.WriteFile(std::string("BBS/Many/File").append(number).append(".Zip"), "");
  }
  drive.WriteFile("BBS/Many/Files.Lst", listing);
  ReadAheadPool pool(16, /*probe=*/false);
  pool.Warm(OpenListing(drive, "BBS/Many/Files.Lst"), drive.HostPath("BBS/Many"));
  EXPECT_TRUE(WaitForWarmed(pool, 3000)) << pool.warmed();
  pool.Stop();
  EXPECT_EQ(pool.warmed(), 3000u);
}

TEST(ReadAheadPool, StopEndsLongWorkAndLaterHintsDoNothing) {
  TempDrive drive;
  std::string listing;
  for (int i = 0; i < 20000; ++i) {
    listing.append("f").append(std::to_string(i)).append(".zip  x  ' Up\r\n");
  }
  drive.WriteFile("BBS/Big/Files.Lst", listing);
  for (int i = 0; i < 200; ++i) {
    drive.WriteFile(std::string("BBS/Big/F").append(std::to_string(i)).append(".ZIP"), "");
  }
  ReadAheadPool pool(8, /*probe=*/false);
  for (int round = 0; round < 20; ++round) {
    // Each hint replaces the one before it.
    pool.Warm(OpenListing(drive, "BBS/Big/Files.Lst"), drive.HostPath("BBS/Big"));
  }
  pool.Stop();
  const uint64_t after_stop = pool.warmed();
  const int fd = OpenListing(drive, "BBS/Big/Files.Lst");
  pool.Warm(fd, drive.HostPath("BBS/Big"));
  // The descriptor was taken over and closed at once; nothing more is warmed.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(pool.warmed(), after_stop);
  pool.Stop();
}

}  // namespace
}  // namespace korvantx::host
