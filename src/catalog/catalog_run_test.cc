// The catalogue builder run in process over a real temporary folder, with a wrapper that
// counts and fails host calls where an end-to-end run cannot show the case.
#include "catalog/catalog_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/help_text.h"
#include "runtime/console.h"
#include "runtime/run_end.h"
#include "support/catalog_in_process.h"
#include "support/console_capture.h"
#include "support/faulty_file_system.h"
#include "support/temp_drive.h"

namespace korvantx {
namespace {

class CatalogRunTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(console_.ok()); }

  // Runs the whole catalogue builder on `pointer` through the counting wrapper; returns its
  // exit status.
  int RunOn(const char* pointer) {
    return testing::RunCatalogInProcess(faulty_, pointer, drive_.fs());
  }

  std::string ConsoleText() { return console_.Text(); }

  // Whether an opening on this host passes on the status it took (OpenedFile::status).
  bool OpeningsLearnTheStatus() {
    drive_.WriteFile("BBS/probe.txt", "x");
    host::OpenedFile opened;
    if (!drive_.fs().OpenRead("C:\\BBS\\PROBE.TXT", &opened).ok()) return false;
    drive_.fs().Close(opened.handle);
    return opened.statusKnown;
  }

  bool Shows(const std::string& text) { return ConsoleText().find(text) != std::string::npos; }

  testing::TempDrive drive_;
  host::FaultyFileSystem faulty_{&drive_.fs()};
  testing::ConsoleCapture console_;
};

TEST_F(CatalogRunTest, EachListedFileCostsOneOpenOneLookupAndOneClose) {
  const int kEntries = 500;
  static const struct {
    const char* name;
    bool hideOpenStatus;
    int searches;
  } cases[] = {
      // The lookup of a file just opened is answered from the status its opening took.
      {"openings learn the status", false, 0},
      {"openings learn nothing", true, kEntries},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool learns = OpeningsLearnTheStatus();
    faulty_.HideOpenStatus(c.hideOpenStatus);
    std::string listing;
    for (int i = 0; i < kEntries; ++i) {
      std::string name = "Mixed" + std::to_string(i) + ".Zip";  // mixed case on disk
      drive_.WriteFile("BBS/Files/" + name, std::string(static_cast<size_t>(i % 7), 'x'));
      listing += "mixed" + std::to_string(i) + ".zip  a file  ' Uploader\r\n";  // lower in the list
    }
    drive_.WriteFile("BBS/Files/area1.lst", listing);
    drive_.WriteFile("BBS/ptr.far", "C:\\BBS\\FILES\\AREA1.LST x\r\n");
    // An old catalogue, as on a board: a missing one is looked for once more beside its
    // replacement, and BBS, just written, would be read again for it.
    drive_.WriteFile("BBS/MASTER.CAT", "");
    const host::FaultyFileSystem::Calls before = faulty_.calls();
    const std::optional<size_t> readsBefore = drive_.FolderReads();

    EXPECT_EQ(RunOn("ptr.far"), kExitGoodRun);

    const auto& calls = faulty_.calls();
    EXPECT_EQ(calls.openRead - before.openRead, kEntries + 2)
        << "the pointer file, the listing and each entry";
    // A host whose opening takes no status searches for every entry all the same.
    EXPECT_EQ(calls.findFirst - before.findFirst, learns ? c.searches : kEntries);
    EXPECT_EQ(calls.findNext - before.findNext, 0);
    // Every input channel is closed once; the catalogue file twice more: opened in place to
    // prove it may be written, then its replacement.
    EXPECT_EQ(calls.close - before.close, kEntries + 4);
    // C:\, BBS and FILES: one directory read per folder, not one per file, where the host
    // file system reads folders itself.
    if (readsBefore) {
      EXPECT_LE(*drive_.FolderReads() - *readsBefore, 3u);
    }
    std::string catalogue = drive_.ReadFile("BBS/MASTER.CAT");
    ASSERT_EQ(catalogue.size(), static_cast<size_t>(kEntries) * 80);
    // Each line has its own file's size, whichever way it was looked up.
    for (int i = 0; i < kEntries; ++i) {
      EXPECT_EQ(catalogue[static_cast<size_t>(i) * 80 + 24], static_cast<char>('0' + i % 7)) << i;
    }
    EXPECT_EQ(faulty_.open_handles(), 0u);
  }
}

TEST_F(CatalogRunTest, ReadAheadIsHintedPerListingAndStoppedWhateverEndsTheRun) {
  static const struct {
    const char* name;
    const char* pointer;
    int status;
    int hints;
  } cases[] = {
      {"the end of the pointer file", "C:\\BBS\\A\\A.LST x\r\nC:\\BBS\\B\\B.LST y\r\n",
       kExitGoodRun, 2},
      // The second listing is missing, the third line has no folder: the run stops there.
      {"an early stop", "C:\\BBS\\A\\A.LST x\r\nC:\\BBS\\NONE.LST y\r\nNOPATH z\r\n",
       kExitFailedRun, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const host::FaultyFileSystem::Calls before = faulty_.calls();
    for (const char* area : {"A", "B"}) {
      const std::string folder = std::string("BBS/").append(area).append("/");
      std::string listing;
      for (int i = 0; i < 300; ++i) {
        const std::string number = std::to_string(i);
        drive_.WriteFile(std::string(folder).append("F").append(number).append(".ZIP"), "x");
        listing.append("f").append(number).append(".zip  a file  ' Up\r\n");
      }
      drive_.WriteFile(std::string(folder).append(area).append(".LST"), listing);
    }
    drive_.WriteFile("BBS/ptr.far", c.pointer);
    EXPECT_EQ(RunOn("ptr.far"), c.status);
    EXPECT_EQ(faulty_.calls().readAhead - before.readAhead, c.hints);
    EXPECT_EQ(faulty_.calls().stopReadAhead - before.stopReadAhead, 1);
  }
}

TEST_F(CatalogRunTest, ALookupThatFailsAfterTheOpenIsNoCatalogueLine) {
  drive_.WriteFile("BBS/Files/a.zip", "a");
  drive_.WriteFile("BBS/Files/area1.lst", "a.zip first ' U\r\nb.zip second ' U\r\n");
  drive_.WriteFile("BBS/Files/b.zip", "bb");
  drive_.WriteFile("BBS/ptr.far", "C:\\BBS\\FILES\\AREA1.LST x\r\n");
  // Both files open, but the directory search does not match them: a lookup searches when
  // the opening learnt nothing of the file.
  faulty_.HideOpenStatus();
  faulty_.FailFindFirst(host::FindStatus::kFileNotFound);
  EXPECT_EQ(RunOn("ptr.far"), kExitGoodRun);
  EXPECT_TRUE(Shows("Can't open C:\\BBS\\FILES\\A.ZIP"));
  EXPECT_TRUE(Shows("Can't open C:\\BBS\\FILES\\B.ZIP"));
  EXPECT_EQ(drive_.ReadFile("BBS/MASTER.CAT"), "");
  EXPECT_EQ(faulty_.open_handles(), 0u);
}

TEST_F(CatalogRunTest, AFailureClosingTheListingIsReportedOnLine100) {
  drive_.WriteFile("BBS/Files/a.zip", "a");
  drive_.WriteFile("BBS/Files/area1.lst", "a.zip first ' U\r\n");
  drive_.WriteFile("BBS/Files/e.lst", "");
  drive_.WriteFile("BBS/ptr.far", "C:\\BBS\\FILES\\AREA1.LST x\r\nC:\\BBS\\FILES\\E.LST y\r\n");
  faulty_.FailClose(EIO, "AREA1.LST");
  EXPECT_EQ(RunOn("ptr.far"), kExitFailedRun);
  std::string out = ConsoleText();
  EXPECT_NE(out.find("\r\nDevice I/O error in line 100 of module KORVANTM at address "),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("E.LST"), std::string::npos) << "no further area after the report";
  // The run did not finish: the catalogue is left as it was (there was none).
  EXPECT_FALSE(drive_.Exists("BBS/MASTER.CAT"));
  EXPECT_EQ(faulty_.open_handles(), 0u);
}

TEST_F(CatalogRunTest, AFailureClosingTheEntryGivesCantOpenOnce) {
  drive_.WriteFile("BBS/Files/a.zip", "a");
  drive_.WriteFile("BBS/Files/z.zip", "z");
  drive_.WriteFile("BBS/Files/area1.lst", "a.zip first ' U\r\nz.zip last ' U\r\n");
  drive_.WriteFile("BBS/ptr.far", "C:\\BBS\\FILES\\AREA1.LST x\r\n");
  faulty_.FailClose(EIO, "A.ZIP", 1);
  EXPECT_EQ(RunOn("ptr.far"), kExitGoodRun);
  std::string out = ConsoleText();
  const std::string message = "Can't open C:\\BBS\\FILES\\A.ZIP";
  size_t at = out.find(message);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(message, at + 1), std::string::npos) << "the second pass finds 4 closed";
  // The catalogue line had been written before the close failed; the scan went on.
  std::string catalogue = drive_.ReadFile("BBS/MASTER.CAT");
  EXPECT_EQ(catalogue.substr(0, 5), "a.zip");
  EXPECT_EQ(catalogue.substr(80, 5), "z.zip");
  EXPECT_EQ(faulty_.open_handles(), 0u);
}

TEST_F(CatalogRunTest, AReadFailureOfThePointerFileEndsTheRun) {
  drive_.WriteFile("BBS/ptr.far", "; nothing\r\n");
  faulty_.FailRead(EIO, "PTR.FAR");
  EXPECT_EQ(RunOn("ptr.far"), kExitFailedRun);
  EXPECT_FALSE(Shows("Working on"));
  EXPECT_FALSE(Shows(" in line "));
  EXPECT_EQ(faulty_.open_handles(), 0u);
}

// Standard error says each failure with the system's own reason, and what to do where the
// cause is plain: here the failures that only a failing host shows.
TEST(CatalogRunMessagesTest, StandardErrorGivesTheSystemsReason) {
  static const struct {
    const char* name;
    std::function<void(host::FaultyFileSystem&)> fault;
    bool oldCatalogue;  // a MASTER.CAT is there before the run
    int status;
    std::string err;  // a piece standard error holds
  } cases[] = {
      {"a read-only MASTER.CAT",
       [](host::FaultyFileSystem& f) { f.FailOpenWrite(EACCES, false, "MASTER.CAT"); }, true,
       kExitFailedRun,
       ": " + std::string(std::strerror(EACCES)) + "; the file is read-only: make it writable (" +
           std::string(host::MakeWritableCommand()) + " "},
      {"a listed file refused",
       [](host::FaultyFileSystem& f) { f.FailOpenRead(EACCES, false, "A.ZIP"); }, false,
       kExitGoodRun,
       "area 1, line 1 of C:\\BBS\\FILES\\AREA1.LST: a.zip cannot be opened: " +
           std::string(std::strerror(EACCES)) + " ("},
      {"a listing that cannot be read",
       [](host::FaultyFileSystem& f) { f.FailRead(EIO, "AREA1.LST"); }, false, kExitFailedRun,
       "korvantx: area 1 cut short: line 1 of C:\\BBS\\FILES\\AREA1.LST cannot be read: " +
           std::string(std::strerror(EIO)) + "; the rest of its listing is not in MASTER.CAT\n"},
      {"a full disk", [](host::FaultyFileSystem& f) { f.FailWrite(ENOSPC, "MASTER.CAT"); }, true,
       kExitFailedRun, "korvantx: MASTER.CAT left as it was: the disk of "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDrive drive;
    host::FaultyFileSystem faulty(&drive.fs());
    testing::ConsoleCapture console;
    testing::StderrCapture errors;
    drive.WriteFile("BBS/Files/a.zip", "a");
    drive.WriteFile("BBS/Files/area1.lst", "a.zip first ' U\r\n");
    drive.WriteFile("BBS/ptr.far", "C:\\BBS\\FILES\\AREA1.LST x\r\n");
    if (c.oldCatalogue) drive.WriteFile("BBS/MASTER.CAT", "AN OLD LINE\r\n");
    c.fault(faulty);
    const int status = testing::RunCatalogInProcess(faulty, "ptr.far", drive.fs());
    EXPECT_EQ(status, c.status);
    EXPECT_NE(errors.Text().find(c.err), std::string::npos) << errors.Text();
  }
}

TEST(AreaLabelTest, RightAlignedInThreeCharacters) {
  static const struct {
    int16_t number;
    const char* label;
  } cases[] = {{1, "  1"},   {9, "  9"},     {10, " 10"},     {99, " 99"},
               {100, "100"}, {1000, "1000"}, {32767, "32767"}};
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(AreaLabel(c.number).view()), c.label) << c.number;
  }
}

}  // namespace
}  // namespace korvantx
