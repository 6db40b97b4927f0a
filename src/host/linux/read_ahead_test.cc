#include "host/linux/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
  int Listing(const std::string& name) const {
    return ::open((path + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  }
  int Folder() const { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

  std::string path;
  std::shared_ptr<FolderNames> names = std::make_shared<FolderNames>();
};

// Waits (bounded) until the pool has settled `count` files.
bool WaitForSettled(const ReadAheadPool& pool, uint64_t count) {
  for (int i = 0; i < 2000 && pool.settled() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pool.settled() >= count;
}

// Which listed entries the threads settle: regular files only, found ignoring case; lines the
// run takes for no entry are no entries; names the run looks up elsewhere are left to it.
TEST(ReadAheadPool, SettlesTheListedRegularFilesInListingOrder) {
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
                  std::string("alpha.zip  one  ' Up\r\n"  // 0: settled
                              " gamma.zip indented ' Up\r\n"
                              "*gamma.zip ' Up\r\n"
                              ";gamma.zip ' Up\r\n"
                              "!gamma.zip ' Up\r\n"
                              "\r\n"
                              "gamma.zip  no uploader mark\r\n"
                              "BETA.ZIP two ' Up\r\n"            // 1
                              "missing.zip  gone\n' Up\r\n"      // 2: no such name
                              "sub\\alpha.zip  deep  ' Up\r\n"   // 3: another folder
                              "sub  a folder  ' Up\r\n"          // 4: no regular file
                              "pipe.zip  a FIFO  ' Up\r\n"       // 5
                              "null.zip  a device  ' Up\r\n"     // 6
                              "dangling.zip  nothing  ' Up\r\n"  // 7
                              "link.zip  a link  ' Up\r\n"       // 8: settled
                              "con  the console  ' Up\r\n"       // 9: a device name
                              "gam") +
                      std::string(1, '\0') + "ma.zip  three  ' Up");  // 10: NUL dropped
  Area area(drive, "BBS/Area");
  const FolderNames& names = *area.names;
  struct Case {
    const char* name;  // the run's host name of the entry; null: none
    bool settled;
    int64_t size;
  };
  const Case cases[] = {{"Alpha.Zip", true, 1}, {"beta.zip", true, 2},      {nullptr, false, 0},
                        {nullptr, false, 0},    {"Sub", false, 0},          {"Pipe.Zip", false, 0},
                        {"Null.Zip", false, 0}, {"Dangling.Zip", false, 0}, {"Link.Zip", true, 1},
                        {nullptr, false, 0},    {"GAMMA.ZIP", true, 3}};
  for (size_t threads : {size_t{1}, size_t{3}, size_t{16}}) {
    SCOPED_TRACE(threads);
    ReadAheadPool pool(threads, 64);
    pool.Begin(area.Listing("Files.Lst"), area.Folder(), area.names);
    ASSERT_TRUE(WaitForSettled(pool, 4)) << pool.settled();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(pool.settled(), 4u);
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(i);
      if (cases[i].name == nullptr) continue;
      const char* host = names.Find(cases[i].name);
      ASSERT_NE(host, nullptr);
      struct stat info;
      EXPECT_EQ(pool.Take(&names, host, &info), cases[i].settled);
      if (cases[i].settled) {
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_size, cases[i].size);
      }
    }
    EXPECT_EQ(pool.taken(), 4u);
    pool.Stop();
  }
}

// The run takes only what was settled for the names it has: another folder's names, a name
// out of its turn (the threads saw an entry the run did not) and duplicates.
TEST(ReadAheadPool, TheRunTakesOnlyTheEntryItComesTo) {
  TempDrive drive;
  std::string listing;
  for (size_t i = 0; i < 40; ++i) {
    listing += Numbered("f", i, ".zip  x  ' Up\r\n");
    drive.WriteFile(Numbered("BBS/Area/F", i, ".ZIP"), std::string(i, 'x'));
  }
  listing += "f3.zip  again  ' Up\r\n";
  drive.WriteFile("BBS/Area/Files.Lst", listing);
  drive.WriteFile("BBS/Other/F0.ZIP", "");
  Area area(drive, "BBS/Area");
  Area other(drive, "BBS/Other");
  ReadAheadPool pool(4, 64);
  pool.Begin(area.Listing("Files.Lst"), area.Folder(), area.names);
  ASSERT_TRUE(WaitForSettled(pool, 41));
  const FolderNames& names = *area.names;
  struct stat info;
  // The same name in another reading of a folder is another entry.
  EXPECT_FALSE(pool.Take(other.names.get(), other.names->Find("F0.ZIP"), &info));
  EXPECT_TRUE(pool.Take(&names, names.Find("F0.ZIP"), &info));
  // f1 and f2 skipped by the run (say it found them no entries): f3 is found a little further.
  EXPECT_TRUE(pool.Take(&names, names.Find("F3.ZIP"), &info));
  EXPECT_EQ(info.st_size, 3);
  // A name far out of turn is not looked for: the run opens it itself, its place stays.
  EXPECT_FALSE(pool.Take(&names, names.Find("F30.ZIP"), &info));
  EXPECT_TRUE(pool.Take(&names, names.Find("F4.ZIP"), &info));
  for (size_t i = 5; i < 40; ++i) {
    ASSERT_TRUE(pool.Take(&names, names.Find(Numbered("F", i, ".ZIP")), &info)) << i;
    EXPECT_EQ(static_cast<size_t>(info.st_size), i);
  }
  EXPECT_TRUE(pool.Take(&names, names.Find("F3.ZIP"), &info));
  EXPECT_FALSE(pool.Take(&names, names.Find("F3.ZIP"), &info));  // the listing is over
  pool.Stop();
}

// However long the listing, the threads settle at most the window past the run's position,
// and go on as the run moves on.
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
  ReadAheadPool pool(8, 64);
  pool.Begin(area.Listing("Files.Lst"), area.Folder(), area.names);
  ASSERT_TRUE(WaitForSettled(pool, ReadAheadPool::kWindow));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pool.settled(), ReadAheadPool::kWindow);
  struct stat info;
  for (size_t i = 0; i < count; ++i) {
    // The run may come to an entry before the threads do; then it opens it itself.
    pool.Take(&names, names.Find(Numbered("F", i, ".ZIP")), &info);
    EXPECT_LE(pool.settled(), i + 1 + ReadAheadPool::kWindow);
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
  ReadAheadPool pool(2, 0);
  pool.Begin(area.Listing("Files.Lst"), area.Folder(), area.names);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  struct stat info;
  EXPECT_FALSE(pool.Take(area.names.get(), area.names->Find("A.ZIP"), &info));
  EXPECT_EQ(pool.settled(), 0u);
  pool.Stop();
}

// Stop ends work on a listing that never ends (a line of NULs as long as the disk allows), and
// a listing handed over after it is only closed.
TEST(ReadAheadPool, StopEndsEndlessWorkAndLaterListingsAreOnlyClosed) {
  TempDrive drive;
  drive.WriteFile("BBS/Area/A.ZIP", "");
  drive.WriteFile("BBS/Area/Files.Lst", "");
  ASSERT_EQ(::truncate(drive.HostPath("BBS/Area/Files.Lst").c_str(), off_t{1} << 40), 0);
  Area area(drive, "BBS/Area");
  ReadAheadPool pool(4, 64);
  pool.Begin(area.Listing("Files.Lst"), area.Folder(), area.names);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = std::chrono::steady_clock::now();
  pool.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  const int listing = area.Listing("Files.Lst");
  const int folder = area.Folder();
  pool.Begin(listing, folder, area.names);
  EXPECT_EQ(::fcntl(listing, F_GETFD), -1);
  EXPECT_EQ(::fcntl(folder, F_GETFD), -1);
  pool.Stop();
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
    std::vector<const char*> entries;  // the files the run opens, in turn
  } cases[] = {{"Unix.Lst", {"A.ZIP", "B.ZIP", "C.ZIP"}}, {"Dos.Lst", {"A.ZIP", "B.ZIP"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listing);
    ReadAheadPool pool(2, 64);
    pool.Begin(area.Listing(c.listing), area.Folder(), area.names);
    ASSERT_TRUE(WaitForSettled(pool, c.entries.size())) << pool.settled();
    struct stat info;
    for (const char* entry : c.entries)
      EXPECT_TRUE(pool.Take(&names, names.Find(entry), &info)) << entry;
    EXPECT_FALSE(pool.Take(&names, names.Find("C.ZIP"), &info));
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

// The areas named after the run's pointer line are prepared in pointer order, each in the
// folder the index holds of the folder above them, and the run takes each area's folder,
// listing and settled files as it comes to it; a line of an area elsewhere ends them.
TEST(ReadAheadPool, AreasAheadAreTakenAsTheRunComesToEach) {
  TempDrive drive;
  const std::string lines[] = {
      "C:\\AREAS\\A1\\FILES.BBS one\r\n",       "; a remark\r\n",
      "C:\\AREAS\\A2\\FILES.BBS two\r\n",       "c:\\areas\\a3\\files.bbs three\r\n",
      "C:\\ELSEWHERE\\FILES.BBS elsewhere\r\n", "C:\\AREAS\\A4\\FILES.BBS four\r\n"};
  std::string pointer;
  int64_t ends[std::size(lines)];
  for (size_t i = 0; i < std::size(lines); ++i) {
    pointer += lines[i];
    ends[i] = static_cast<int64_t>(pointer.size());
  }
  drive.WriteFile("FILES.FAR", pointer);
  const std::string listing = "f.zip  here  ' Up\r\ng.zip  missing  ' Up\r\n";
  for (const char* area : {"Areas/A1", "Areas/a2", "Areas/A3", "Areas/A4"}) {
    drive.WriteFile(std::string(area) + "/Files.Bbs", listing);
    drive.WriteFile(std::string(area) + "/F.Zip", area);
  }
  Area parent(drive, "Areas");
  ReadAheadPool pool(3, 64);
  pool.SetAreasAhead(8);
  ReadAheadPool::AreaPlan plan;
  plan.pointerFd = ::open(drive.HostPath("FILES.FAR").c_str(), O_RDONLY | O_CLOEXEC);
  plan.from = ends[0];  // the run is on the first area
  plan.drives = std::make_shared<OneDrive>();
  plan.drive = 'C';
  plan.parentParts = {"AREAS"};
  plan.parentFolder = parent.path;
  plan.parentFd = parent.Folder();
  plan.parentNames = parent.names;
  pool.PlanAreas(std::move(plan));
  // The second and the third area, each with one file to settle; the fourth lies past the
  // line of another folder.
  ASSERT_TRUE(WaitForSettled(pool, 2)) << pool.settled();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(pool.settled(), 2u);

  const struct {
    const char* listing;
    int64_t end;
    const char* folder;
    int64_t size;
  } areas[] = {{"C:\\AREAS\\A2\\FILES.BBS", ends[2], "a2", 8},
               {"c:\\areas\\a3\\files.bbs", ends[3], "A3", 8}};
  for (const auto& area : areas) {
    SCOPED_TRACE(area.listing);
    ASSERT_TRUE(pool.EnterArea(area.listing, area.end));
    int fd = -1;
    std::shared_ptr<FolderNames> names;
    FolderStatus status;
    EXPECT_FALSE(pool.TakeFolder(parent.path + "/A1", &fd, &names, &status));
    ASSERT_TRUE(pool.TakeFolder(parent.path + "/" + area.folder, &fd, &names, &status));
    EXPECT_FALSE(pool.TakeFolder(parent.path + "/" + area.folder, &fd, &names, &status));
    struct stat info;
    ASSERT_EQ(::fstat(fd, &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_TRUE(status == FolderStatus::Of(info));
    const char* listing_name = names->Find("FILES.BBS");
    ASSERT_NE(listing_name, nullptr);
    EXPECT_EQ(pool.TakeListing(names.get(), names->Find("F.ZIP"), &info), -1);
    const int listing_fd = pool.TakeListing(names.get(), listing_name, &info);
    ASSERT_GE(listing_fd, 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_size, static_cast<off_t>(listing.size()));
    EXPECT_EQ(::lseek(listing_fd, 0, SEEK_CUR), 0);  // the run reads it from its start
    EXPECT_TRUE(pool.Take(names.get(), names->Find("F.ZIP"), &info));
    EXPECT_EQ(info.st_size, area.size);
    ::close(listing_fd);
    ::close(fd);
  }
  EXPECT_EQ(pool.areas_taken(), 2u);
  // The line of another folder: the areas planned end before it.
  EXPECT_FALSE(pool.EnterArea("C:\\ELSEWHERE\\FILES.BBS", ends[4]));
  pool.Stop();
}

}  // namespace
}  // namespace korvantx::host
