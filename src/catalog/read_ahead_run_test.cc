// The catalogue run in process over the host's real file system with its read-ahead threads,
// where what the threads do beside the run must be shown at a chosen moment of the run: a file
// changed while the run is at a given area, the entries the run takes after missing files, the
// descriptors held while and after the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "runtime/run_end.h"
#include "support/catalog_in_process.h"
#include "support/console_capture.h"
#include "support/faulty_file_system.h"
#include "support/host_files.h"
#include "support/temp_drive.h"

namespace korvantx {
namespace {

// Passes every call on, and calls `onOpenRead` with the DOS path before each opening for reading.
class WatchedFiles : public host::FaultyFileSystem {
 public:
  using FaultyFileSystem::FaultyFileSystem;
  std::function<void(const std::string&)> onOpenRead;
  host::HostStatus OpenRead(const std::string& dos_path, host::OpenedFile* out) override {
    if (onOpenRead) onOpenRead(dos_path);
    return FaultyFileSystem::OpenRead(dos_path, out);
  }
};

std::string Numbered(const char* prefix, int number, const char* suffix) {
  std::string text(prefix);
  text.append(std::to_string(number));
  text.append(suffix);
  return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct Ending {
  int status = -1;
  std::string console;
  std::string errors;
  std::string catalogue;
  uint64_t settledOpens = 0;
  int descriptorsAfter = 0;  // open in the process once the run has ended, its files kept
};

class ReadAheadRunTest : public ::testing::Test {
 protected:
  // A drive whose file system takes KORVANTX_READ_AHEAD=`threads` (nullptr: the default).
  void MakeDrive(const char* threads) {
    std::map<std::string, std::string> env;
    if (threads != nullptr) env["KORVANTX_READ_AHEAD"] = threads;
    drive_ = std::make_unique<testing::TempDrive>(std::map<char, std::string>{}, env);
  }

  // Runs the catalogue builder on BBS\PTR.FAR through `files` (a wrapper of the drive's).
  Ending Run(WatchedFiles& files) {
    Ending ending;
    {
      testing::ConsoleCapture console;
      testing::StderrCapture errors;
      ending.status = testing::RunCatalogInProcess(files, "ptr.far", drive_->fs());
      ending.console = console.Text();
      ending.errors = errors.Text();
    }
    ending.settledOpens = testing::SettledOpensOf(drive_->fs());
    ending.descriptorsAfter = testing::OpenHostHandles();
    ending.catalogue = drive_->ReadFile("BBS/MASTER.CAT");
    return ending;
  }

  std::unique_ptr<testing::TempDrive> drive_;
};

// The last catalogue line of `name` (80 bytes), or "".
std::string LastLineOf(const std::string& catalogue, const std::string& name) {
  std::string line;
  for (size_t at = 0; at + 80 <= catalogue.size(); at += 80) {
    if (catalogue.compare(at, name.size() + 1, name + " ") == 0) line = catalogue.substr(at, 80);
  }
  return line;
}

// A file changed while the run is some pointer lines before its area is seen as it is when the
// run comes to it, however many of the lines between name one folder: the bound on how stale a
// status may be counts pointer lines, not the areas the threads prepare.
TEST_F(ReadAheadRunTest, AFileChangedTwentyAreasOnIsSeenChangedAfterLinesOfOneFolder) {
  static const struct {
    const char* name;
    const char* threads;
  } cases[] = {
      {"no threads", "0"}, {"the default", nullptr}, {"2 threads", "2"}, {"7 threads", "7"}};
  for (const auto& c : cases) {
    MakeDrive(c.threads);
    for (const char* area : {"A0", "B", "C"}) {
      std::string listing;
      for (int i = 0; i < 5; ++i) {
        drive_->WriteFile(std::string("P/") + area + Numbered("/F", i, ".ZIP"), "old");
        listing += Numbered("f", i, ".zip  a file  ' Up\r\n");
      }
      drive_->WriteFile(std::string("P/") + area + "/" + area + ".LST", listing);
    }
    std::string pointer = "C:\\P\\A0\\A0.LST First\r\n";
    for (int i = 0; i < 100; ++i) pointer += "C:\\P\\B\\B.LST Again\r\n";
    pointer += "C:\\P\\C\\C.LST Last\r\n";
    drive_->WriteFile("BBS/ptr.far", pointer);
    const std::string changed = drive_->HostPath("P/C/F3.ZIP");
    ASSERT_TRUE(testing::SetModified(changed, 631152000));  // 1990-01-01
    WatchedFiles files(&drive_->fs());
    int listings = 0;
    files.onOpenRead = [&](const std::string& path) {
      if (!EndsWith(path, "\\B.LST") || ++listings != 20) return;
      drive_->WriteFile("P/C/F3.ZIP", "the new contents");     // 16 bytes, dated now
      ASSERT_TRUE(testing::SetModified(changed, 1262347200));  // 2010-01-01 12:00
    };
    const Ending ending = Run(files);
    ASSERT_EQ(ending.status, kExitGoodRun) << c.name << "\n" << ending.console;
    ASSERT_EQ(listings, 100) << c.name;
    const std::string line = LastLineOf(ending.catalogue, "f3.zip");
    EXPECT_EQ(line.substr(13, 8), "01/01/10") << c.name << ": " << line;
    EXPECT_EQ(line.substr(24, 3), "16 ") << c.name << ": " << line;
  }
}

// Files that are listed but missing, however many in a row, do not cost the run its place in
// the listing: the files after them that the threads settled are taken (a tenth of them at
// least here; after 8 missing files in a row the run once took none).
TEST_F(ReadAheadRunTest, TheEntriesAfterMissingFilesAreTakenAsSettled) {
  if (!testing::HostReadsAhead()) GTEST_SKIP() << "this host reads nothing ahead of the run";
  static const struct {
    const char* name;
    int gap;
  } cases[] = {{"no gap", 0}, {"gap 1", 1}, {"gap 7", 7}, {"gap 8", 8}, {"gap 50", 50}};
  constexpr int kBefore = 100;
  constexpr int kAfter = 1500;
  for (const auto& c : cases) {
    MakeDrive("4");
    std::string listing;
    for (int i = 0; i < kBefore + c.gap + kAfter; ++i) {
      listing += Numbered("f", i, ".zip  a file  ' Up\r\n");
      if (i >= kBefore && i < kBefore + c.gap) continue;  // listed, missing
      drive_->WriteFile(Numbered("P/A/F", i, ".ZIP"), std::string(static_cast<size_t>(i % 9), 'x'));
    }
    drive_->WriteFile("P/A/A.LST", listing);
    drive_->WriteFile("BBS/ptr.far", "C:\\P\\A\\A.LST The area\r\n");
    WatchedFiles files(&drive_->fs());
    // The opens settled for the run before it comes to the first file after the gap.
    const std::string firstAfter = Numbered("\\F", kBefore + c.gap, ".ZIP");
    uint64_t before = 0;
    bool reached = false;
    files.onOpenRead = [&](const std::string& path) {
      if (!EndsWith(path, firstAfter)) return;
      before = testing::SettledOpensOf(drive_->fs());
      reached = true;
    };
    const Ending ending = Run(files);
    ASSERT_EQ(ending.status, kExitGoodRun) << c.name << "\n" << ending.console;
    ASSERT_EQ(ending.catalogue.size(), size_t{80} * (kBefore + kAfter)) << c.name;
    ASSERT_TRUE(reached) << c.name;
    // How many the threads settle ahead of the run depends on how fast they are beside it;
    // a run that lost its place takes none.
    EXPECT_GT(ending.settledOpens - before, uint64_t{kAfter / 10})
        << c.name << ": " << before << " taken before the gap, " << ending.settledOpens
        << " in all";
  }
}

// Threads that could help with none of the first areas (small listings side by side in one
// folder: nothing to prepare ahead) are not ended for the rest of the run: they rest, and help
// again once the pointer file comes to areas they can prepare, each in a folder of its own.
// The catalogue is the same as without threads. (Once ended after eight such areas, they took
// none of the 200 areas after them.)
TEST_F(ReadAheadRunTest, ThreadsThatCouldNotHelpHelpWithTheAreasAfter) {
  if (!testing::HostReadsAhead()) GTEST_SKIP() << "this host reads nothing ahead of the run";
  constexpr int kSideBySide = 12;
  constexpr int kOwnFolders = 200;
  std::string catalogueAlone;
  for (const char* threads : {"0", "2"}) {
    MakeDrive(threads);
    std::string pointer;
    for (int i = 1; i <= kSideBySide + kOwnFolders; ++i) {
      const bool own = i > kSideBySide;
      const std::string folder = own ? Numbered("AREAS/A", i, "") : std::string("ONE");
      const std::string listing = own ? std::string("FILES.LST") : Numbered("L", i, ".LST");
      std::string lines;
      for (int f = 0; f < 3; ++f) {
        const std::string name = Numbered("F", i * 10 + f, ".ZIP");
        drive_->WriteFile(folder + "/" + name, std::string(static_cast<size_t>(f + 1), 'x'));
        lines += Numbered("f", i * 10 + f, ".zip  a file  ' Up\r\n");
      }
      drive_->WriteFile(folder + "/" + listing, lines);
      std::string line = "C:\\" + folder + "\\" + listing + " An area\r\n";
      std::replace(line.begin(), line.end(), '/', '\\');
      pointer += line;
    }
    drive_->WriteFile("BBS/ptr.far", pointer);
    WatchedFiles files(&drive_->fs());
    // The run slowed down a little at each area of its own folder, so that the threads get
    // ahead of it however busy the machine is.
    files.onOpenRead = [](const std::string& path) {
      if (EndsWith(path, "\\FILES.LST")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const Ending ending = Run(files);
    ASSERT_EQ(ending.status, kExitGoodRun) << threads << "\n" << ending.console;
    ASSERT_EQ(ending.catalogue.size(), size_t{80} * 3 * (kSideBySide + kOwnFolders)) << threads;
    if (std::string(threads) == "0") {
      catalogueAlone = ending.catalogue;
      continue;
    }
    EXPECT_EQ(ending.catalogue, catalogueAlone);
    EXPECT_GT(testing::AreasReadAheadOf(drive_->fs()), 0u);
  }
}

// A pointer file whose areas lie in two folders by turns: every area planned anew. The
// descriptors the threads hold while the run goes stay within their bound (two for each of
// the 32 areas ahead at most, one for each thread's open, and six: their own of the listing
// under way and the one before it, each with its folder, the pointer file and the folder above
// the areas), and once the run has ended nothing of theirs is left open.
TEST_F(ReadAheadRunTest, AreasInTwoFoldersByTurnsHoldNoDescriptorsPastTheirUse) {
  constexpr int kPairs = 400;
  static const struct {
    const char* name;
    const char* threads;
    int threadCount;
  } cases[] = {{"2 threads", "2", 2}, {"8 threads", "8", 8}};
  // The most descriptors open at an opening, and those open after the run, without threads.
  int peakAlone = 0;
  int afterAlone = 0;
  for (int pass = 0; pass < 3; ++pass) {
    const bool alone = pass == 0;
    const auto& c = cases[alone ? 0 : pass - 1];
    MakeDrive(alone ? "0" : c.threads);
    std::string pointer;
    for (int i = 1; i <= kPairs; ++i) {
      for (const char* parent : {"P/X/A", "Q/Y/B"}) {
        const std::string folder = Numbered(parent, i, "");
        drive_->WriteFile(folder + "/F1.ZIP", "one");
        drive_->WriteFile(folder + "/F2.ZIP", "two");
        drive_->WriteFile(folder + "/FILES.LST", "f1.zip  one  ' Up\r\nf2.zip  two  ' Up\r\n");
        std::string line = "C:\\" + folder + "\\FILES.LST An area\r\n";
        std::replace(line.begin(), line.end(), '/', '\\');
        pointer += line;
      }
    }
    drive_->WriteFile("BBS/ptr.far", pointer);
    const int before = testing::OpenHostHandles();
    WatchedFiles files(&drive_->fs());
    int peak = 0;
    files.onOpenRead = [&](const std::string&) {
      peak = std::max(peak, testing::OpenHostHandles() - before);
    };
    const Ending ending = Run(files);
    ASSERT_EQ(ending.status, kExitGoodRun) << (alone ? "no threads" : c.name);
    if (alone) {
      peakAlone = peak;
      afterAlone = ending.descriptorsAfter - before;
      continue;
    }
    EXPECT_LE(peak, peakAlone + 2 * 32 + c.threadCount + 6) << c.name;
    EXPECT_LE(ending.descriptorsAfter - before, afterAlone) << c.name;
  }
}

}  // namespace
}  // namespace korvantx
