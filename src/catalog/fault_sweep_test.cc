// The sample board run once per host call it makes, with that one call failed (and, for reads
// and writes, separately cut short). Every run must end through one of the run's own endings,
// leave MASTER.CAT holding whole catalogue lines each as the good run writes it (or the old
// catalogue whole), close every file, and return the exit status of its ending.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/run_end.h"
#include "support/catalog_in_process.h"
#include "support/console_capture.h"
#include "support/faulty_file_system.h"
#include "support/host_files.h"
#if !defined(_WIN32)
#include "support/linux/fake_host_calls.h"
#endif
#include "support/temp_drive.h"

namespace korvantx {
namespace {

using host::FaultyFileSystem;
using Op = FaultyFileSystem::Op;
using Upset = FaultyFileSystem::Upset;

const std::string kOldCatalogue =
    "OLD.ZIP      01/01/90   1       OLD" + std::string(40, ' ') + "1\r\n";

// What the folder of MASTER.CAT holds after every run: the catalogue alone (the lock file goes
// at every end).
const std::set<std::string> kBbsEntries = {"MASTER.CAT"};

// What one run left.
struct Ending {
  int status = -1;
  std::string console;
  std::string errors;  // standard error
  std::string catalogue;
  size_t openHandles = 0;
  int descriptors = 0;  // open in the process afterwards
  std::vector<Op> calls;
  std::vector<std::string> paths;    // the DOS path of each call
  std::set<std::string> bbsEntries;  // what the folder of MASTER.CAT holds afterwards
  uint64_t settledOpens = 0;         // opens the read-ahead settled for the run
  uint64_t areasAhead = 0;           // area folders the read-ahead read for the run
};

// The catalogue cut into its catalogue lines: a line whose label is not reached yet (a long
// name or a large size put a line end inside it) goes on on the next line of the file. A
// piece without its CR LF at the end stays a piece of its own, so it matches no line.
std::vector<std::string> CatalogueLines(const std::string& catalogue) {
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at < catalogue.size()) {
    size_t end = catalogue.find("\r\n", at);
    const size_t next = end == std::string::npos ? catalogue.size() : end + 2;
    const size_t column = next - at - (end == std::string::npos ? 0 : 2);
    line += catalogue.substr(at, next - at);
    at = next;
    if (end == std::string::npos || column >= 78) {
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// True when every line of `part` is a line of `whole`, in the same order.
bool InOrderWithin(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  size_t w = 0;
  for (const std::string& line : part) {
    while (w < whole.size() && whole[w] != line) ++w;
    if (w == whole.size()) return false;
    ++w;
  }
  return true;
}

class FaultSweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sample board: FILES.FAR at the root of C:, its areas below FILES; the run starts in
    // BBS, where MASTER.CAT is.
    // Entry by entry: mingw's recursive copy copies nothing under wine.
    const std::filesystem::path board(KORVANTX_EXAMPLE_BOARD);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(board)) {
      const std::filesystem::path to =
          drive_.HostPath(std::filesystem::relative(entry.path(), board).generic_string());
      if (entry.is_directory()) {
        std::filesystem::create_directories(to);
      } else {
        std::filesystem::copy_file(entry.path(), to);
      }
    }
    std::filesystem::remove(drive_.HostPath("MASTER.CAT"));
  }

  void SweepWithTheReadAheadOnAndOff(bool areas_ahead);

  Ending Run(size_t upsetNumber, Upset how, int err, long diskRoom = -1) {
    // Each run as a process of its own makes it: the read-ahead starts afresh.
    if (renewEachRun_) drive_.RenewFileSystem();
    drive_.WriteFile("BBS/MASTER.CAT", kOldCatalogue);
    FaultyFileSystem faulty(&drive_.fs());
    faulty.UpsetCall(upsetNumber, how, err);
    faulty.HideOpenStatus(hideOpenStatus_);
    if (diskRoom >= 0) faulty.LimitWrites(static_cast<size_t>(diskRoom), ENOSPC, "MASTER.CAT");
    Ending ending;
    {
      testing::ConsoleCapture console;
      testing::StderrCapture errors;
      ending.status = testing::RunCatalogInProcess(faulty, "..\\files.far", drive_.fs());
      ending.console = console.Text();
      ending.errors = errors.Text();
    }
    ending.openHandles = faulty.open_handles();
    ending.calls = faulty.log();
    ending.paths = faulty.log_paths();
    ending.settledOpens = testing::SettledOpensOf(drive_.fs());
    ending.areasAhead = testing::AreasReadAheadOf(drive_.fs());
    // The folders the file system kept are let go with it: what is left open is the run's.
    if (renewEachRun_) drive_.RenewFileSystem();
    ending.descriptors = testing::OpenHostHandles();
    ending.catalogue = drive_.ReadFile("BBS/MASTER.CAT");
    for (const auto& entry : std::filesystem::directory_iterator(drive_.HostPath("BBS"))) {
      ending.bbsEntries.insert(entry.path().filename().string());
    }
    return ending;
  }

  testing::TempDrive drive_;
  // Openings learn nothing of their files, so each lookup searches (as on Windows).
  bool hideOpenStatus_ = false;
  bool renewEachRun_ = false;
};

// What every run with one call upset must leave, whatever the call: the run's own ending, every
// file closed and nothing left beside the catalogue, and the catalogue either the old one whole
// or whole lines of the good run's, in its order.
void ExpectSoundEnding(const Ending& ending, int descriptorsBefore,
                       const std::vector<std::string>& goodLines);

// The unhandled-error report: CR LF, the message, " in line N of module KORVANTM at address".
bool HasReport(const std::string& console) {
  return console.find(" of module KORVANTM at address ") != std::string::npos;
}

// Whether standard error holds a line other than the list of problems (a listed file not
// opened, a line skipped) and its closing line: such a line names a failure of the run.
bool NamesAFailure(const std::string& errors) {
  size_t start = 0;
  while (start < errors.size()) {
    size_t end = errors.find('\n', start);
    if (end == std::string::npos) end = errors.size();
    const std::string line = errors.substr(start, end - start);
    start = end + 1;
    const bool listed = line.find(": area ") == 8 && line.find(", line ") != std::string::npos &&
                        line.find(" of C:\\") != std::string::npos;
    const bool closing = (line.find(" catalogued in ") != std::string::npos ||
                          line.find(" checked in ") != std::string::npos) &&
                         line.find("area cut short") == std::string::npos;
    if (!listed && !closing) return true;
  }
  return false;
}

// The exact ending a run must have when call `number` of the good run fails (or, for a read
// or a write, is cut short), told from what that call was for: the exit status, MASTER.CAT
// byte for byte, and what the console holds.
struct MustEnd {
  int status = kExitGoodRun;
  std::string catalogue;
  enum Console {
    kAsGood,        // the good run's console, byte for byte
    kWithCantOpen,  // the good run's, with the "Can't open" message of `path` added
    kReport,        // a prefix of the good run's, then the report naming `line`
    kStopAfter,     // the good run's up to the end of its line holding `path`, nothing more
    kLinesOfGood,   // lines of the good run's console, in its order, every progress line
  } console = kAsGood;
  std::string path;
  std::string line;  // " in line N of "
};

bool EndsIn(const std::string& path, std::string_view end) {
  return path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
}

MustEnd Oracle(const Ending& good, size_t number, Op op, Upset how) {
  const std::vector<std::string> lines = CatalogueLines(good.catalogue);
  const size_t at = number - 1;
  const std::string& path = good.paths[at];
  // The catalogue line each entry's opening gave, in order, and the area of every call.
  std::vector<long> lineOf(good.calls.size(), -1);
  std::vector<std::string> areaOf(good.calls.size());
  size_t endOfPointer = good.calls.size();  // the pointer file's last read: its end
  {
    size_t next = 0;
    std::string area;
    for (size_t i = 0; i < good.calls.size(); ++i) {
      const std::string& p = good.paths[i];
      if (good.calls[i] == Op::kOpenRead && EndsIn(p, ".LST")) area = p;
      areaOf[i] = area;
      if (good.calls[i] == Op::kRead && EndsIn(p, ".FAR")) endOfPointer = i;
      const bool entry = !EndsIn(p, ".LST") && !EndsIn(p, ".FAR") && !EndsIn(p, "MASTER.CAT");
      if (good.calls[i] != Op::kOpenRead || !entry) continue;
      // It gave a line when it was opened: its close comes before the next opening.
      for (size_t j = i + 1; j < good.calls.size() && good.calls[j] != Op::kOpenRead; ++j) {
        if (good.calls[j] == Op::kClose && good.paths[j] == p)
          lineOf[i] = static_cast<long>(next++);
      }
    }
  }
  // The entry's opening for a call on the entry's file.
  auto openingOf = [&](size_t i) {
    while (i > 0 && !(good.calls[i] == Op::kOpenRead && good.paths[i] == good.paths[at])) --i;
    return i;
  };
  auto joined = [&](long without) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (static_cast<long>(i) != without) text += lines[i];
    }
    return text;
  };
  MustEnd must;
  must.catalogue = good.catalogue;
  must.path = path;
  auto report = [&](const char* line, bool replaced) {
    must.status = kExitFailedRun;
    must.console = MustEnd::kReport;
    must.line = std::string(" in line ") + line + " of ";
    if (!replaced) must.catalogue = kOldCatalogue;
  };
  const bool cut = how == Upset::kShort;
  if (EndsIn(path, "MASTER.CAT")) {
    switch (op) {
      case Op::kLockForWriting:
      case Op::kOpenWrite:
        report("6", false);
        break;
      case Op::kOpenReplacement:  // written in place instead: the same catalogue
        break;
      case Op::kClose:
        // The opening in place made before the replacement is asked for: its close changes
        // nothing. The replacement's own close comes after it took the old one's place.
        if (at > endOfPointer) report("500", true);
        break;
      case Op::kCommitReplacement:
        report("500", false);
        break;
      default:  // TruncateHere, Write: a write while a line is printed, or the last one
        // A write cut short with room left is taken up by the next write: nothing changes.
        if (!cut) report(at > endOfPointer ? "500" : "52", false);
        break;
    }
  } else if (EndsIn(path, ".FAR")) {
    if (op == Op::kOpenRead) {
      report("13", false);
    } else if (op == Op::kRead && !cut) {
      // The pointer stage stops: nothing more after the areas begun.
      must.status = kExitFailedRun;
      must.catalogue = kOldCatalogue;
      must.console = MustEnd::kLinesOfGood;
    } else if (op == Op::kClose) {
      report("500", true);  // at the end, after the catalogue took its place
    }
  } else if (EndsIn(path, ".LST")) {
    if (op == Op::kOpenRead) {
      must.status = kExitFailedRun;
      must.catalogue = kOldCatalogue;
      must.console = MustEnd::kStopAfter;
      must.path = "Working on pseudo-dir area :" + path;
    } else if (op == Op::kRead && !cut) {
      // The area is cut short at this read: the entries opened before it stay, and the run
      // goes on with the next area.
      must.status = kExitFailedRun;
      must.catalogue.clear();
      for (size_t i = 0; i < good.calls.size(); ++i) {
        if (lineOf[i] < 0) continue;
        if (areaOf[i] == path && i > at) continue;
        must.catalogue += lines[static_cast<size_t>(lineOf[i])];
      }
      must.console = MustEnd::kLinesOfGood;
    } else if (op == Op::kClose) {
      report("100", false);
    }
  } else {
    // A listed file: opened, looked up, closed. Failing any of them is "Can't open" for it
    // and no catalogue line of it, except its close, which comes after its line is written.
    const long line = lineOf[openingOf(at)];
    if (line >= 0) {
      must.console = MustEnd::kWithCantOpen;
      if (op != Op::kClose) must.catalogue = joined(line);
    }
  }
  return must;
}

// The console with the first "Can't open" message of `path` taken out, or "" when it has none.
std::string WithoutCantOpen(const std::string& console, const std::string& path) {
  const size_t from = console.find("Can't open " + path);
  if (from == std::string::npos) return "";
  const std::string end = "skipping.\r\n";
  const size_t to = console.find(end, from);
  if (to == std::string::npos) return "";
  return console.substr(0, from) + console.substr(to + end.size());
}

std::vector<std::string> ConsoleLines(const std::string& console) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < console.size()) {
    size_t end = console.find("\r\n", at);
    if (end == std::string::npos) end = console.size();
    lines.push_back(console.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

void ExpectEnding(const MustEnd& must, const Ending& ending, const Ending& good) {
  EXPECT_EQ(ending.status, must.status);
  EXPECT_EQ(ending.catalogue, must.catalogue);
  // A catalogue left as it was is said so on standard error, and only then.
  EXPECT_EQ(ending.errors.find("korvantx: MASTER.CAT left as it was") != std::string::npos,
            must.catalogue == kOldCatalogue);
  switch (must.console) {
    case MustEnd::kAsGood:
      EXPECT_EQ(ending.console, good.console);
      break;
    case MustEnd::kWithCantOpen:
      EXPECT_EQ(WithoutCantOpen(ending.console, must.path), good.console)
          << "the file's \"Can't open\" message, and nothing else, added";
      break;
    case MustEnd::kReport: {
      ASSERT_TRUE(HasReport(ending.console)) << "no report";
      const size_t report = ending.console.find(" of module KORVANTM at address ");
      ASSERT_NE(report, std::string::npos);
      const size_t start = ending.console.rfind("\r\n", report);
      ASSERT_NE(start, std::string::npos);
      // " in line N", as the report line has it before " of module".
      const std::string named = must.line.substr(0, must.line.size() - 4);
      EXPECT_EQ(ending.console.compare(report - named.size(), named.size(), named), 0) << must.line;
      EXPECT_EQ(good.console.compare(0, start, ending.console, 0, start), 0)
          << "the console up to the report is not the good run's";
      break;
    }
    case MustEnd::kStopAfter: {
      const size_t from = good.console.find(must.path);
      ASSERT_NE(from, std::string::npos);
      EXPECT_EQ(ending.console, good.console.substr(0, good.console.find("\r\n", from) + 2));
      break;
    }
    case MustEnd::kLinesOfGood: {
      const std::vector<std::string> goodLines = ConsoleLines(good.console);
      const std::vector<std::string> lines = ConsoleLines(ending.console);
      EXPECT_TRUE(InOrderWithin(lines, goodLines));
      if (must.catalogue != kOldCatalogue) {
        for (const std::string& line : goodLines) {
          if (line.rfind("Working on pseudo-dir area :", 0) != 0) continue;
          EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
        }
      }
      break;
    }
  }
}

TEST_F(FaultSweepTest, EveryHostCallOfTheSampleRunFailingOnce) {
  // Once with openings that pass on the status they took, so the lookup of each listed file is
  // answered from it, and once with openings that learn nothing, so that every lookup searches.
  std::set<Op> kinds;
  size_t runs = 0;
  size_t calls = 0;
  for (const bool hide : {false, true}) {
    hideOpenStatus_ = hide;
    SCOPED_TRACE(hide ? "openings learn nothing" : "openings learn the status");
    const Ending good = Run(0, Upset::kFail, 0);
    // What the process keeps open for good (the terminal layer's wake-up pipe, made once) is
    // open from the first run on; every later run must leave exactly that.
    const int descriptorsBefore = good.descriptors;
    ASSERT_EQ(good.status, kExitGoodRun) << good.console << good.errors;
    // The sample board's two problems, and the closing line.
    ASSERT_EQ(std::count(good.errors.begin(), good.errors.end(), '\n'), 3) << good.errors;
    ASSERT_NE(good.errors.find("lostfile.zip is not found in "), std::string::npos);
    ASSERT_NE(good.errors.find("13 entries catalogued in 4 areas; 1 file could not be opened;"
                               " 1 line skipped"),
              std::string::npos);
    const std::vector<std::string> goodLines = CatalogueLines(good.catalogue);
    ASSERT_GE(goodLines.size(), 10u) << good.catalogue;
    calls = good.calls.size();
    ASSERT_GT(calls, 40u);

    // What a failed call reports: the usual errno for a failure of that call. Writes fail as a
    // full disk does and as a broken one does.
    struct Variant {
      Upset how;
      int err;
      const char* name;
    };
    auto variantsFor = [](Op op) {
      std::vector<Variant> variants;
      switch (op) {
        case Op::kWrite:
          variants = {{Upset::kFail, ENOSPC, "fails with ENOSPC"},
                      {Upset::kFail, EIO, "fails with EIO"},
                      {Upset::kShort, 0, "is cut short"}};
          break;
        case Op::kRead:
          variants = {{Upset::kFail, EIO, "fails with EIO"}, {Upset::kShort, 0, "is cut short"}};
          break;
        case Op::kOpenRead:
        case Op::kOpenWrite:
          variants = {{Upset::kFail, EACCES, "fails with EACCES"}};
          break;
        case Op::kCreate:
          variants = {{Upset::kFail, ENOSPC, "fails with ENOSPC"}};
          break;
        default:
          variants = {{Upset::kFail, EIO, "fails"}};
          break;
      }
      return variants;
    };

    for (size_t number = 1; number <= calls; ++number) {
      const Op op = good.calls[number - 1];
      kinds.insert(op);
      for (const Variant& variant : variantsFor(op)) {
        const Ending ending = Run(number, variant.how, variant.err);
        ++runs;
        SCOPED_TRACE(::testing::Message()
                     << "call " << number << " of " << calls << ", " << FaultyFileSystem::OpName(op)
                     << ", " << variant.name << "\nconsole:\n"
                     << ending.console << "\nstderr:\n"
                     << ending.errors << "\nMASTER.CAT:\n"
                     << ending.catalogue);
        // The same run up to the upset call.
        ASSERT_GE(ending.calls.size(), number);
        ASSERT_EQ(ending.calls[number - 1], op);

        // The ending this call's failure must have, exactly.
        ExpectEnding(Oracle(good, number, op, variant.how), ending, good);
        EXPECT_TRUE(ending.errors.empty() || ending.errors.back() == '\n');

        // Every file closed, and nothing left beside the catalogue.
        EXPECT_EQ(ending.openHandles, 0u);
        if (descriptorsBefore >= 0) {
          EXPECT_EQ(ending.descriptors, descriptorsBefore);
        }
        EXPECT_EQ(ending.bbsEntries, kBbsEntries);
      }
    }
  }
  // The sample run makes every kind of call there is but the ones a good run never needs.
  for (Op op : {Op::kOpenRead, Op::kOpenWrite, Op::kRead, Op::kWrite, Op::kTruncate, Op::kClose,
                Op::kOpenReplacement, Op::kCommitReplacement, Op::kFindFirst}) {
    EXPECT_TRUE(kinds.count(op)) << FaultyFileSystem::OpName(op);
  }
  EXPECT_GT(runs, calls);
}

void ExpectSoundEnding(const Ending& ending, int descriptorsBefore,
                       const std::vector<std::string>& goodLines) {
  // The ending: the planned end (a recovery may have skipped an entry or an area), or a
  // failure named on the console (the report) or on standard error.
  const bool reported = HasReport(ending.console);
  const bool named = NamesAFailure(ending.errors);
  if (reported || named) {
    EXPECT_EQ(ending.status, kExitFailedRun);
  } else {
    EXPECT_EQ(ending.status, kExitGoodRun);
  }
  EXPECT_TRUE(ending.errors.empty() || ending.errors.back() == '\n');

  // Every file closed, and nothing left beside the catalogue.
  EXPECT_EQ(ending.openHandles, 0u);
  if (descriptorsBefore >= 0) {
    EXPECT_EQ(ending.descriptors, descriptorsBefore);
  }
  EXPECT_EQ(ending.bbsEntries, kBbsEntries);

  // The catalogue: the old one whole, as standard error says, or whole lines of the good
  // run's, in its order.
  if (ending.errors.find("korvantx: MASTER.CAT left as it was") != std::string::npos) {
    EXPECT_EQ(ending.catalogue, kOldCatalogue);
  } else {
    EXPECT_TRUE(InOrderWithin(CatalogueLines(ending.catalogue), goodLines));
  }
}

#if defined(_WIN32)
constexpr bool kReadAheadSettles = false;  // the Windows build settles nothing ahead
#else
constexpr bool kReadAheadSettles = true;
#endif

// Sweeps every host call of the good run once with the read-ahead off and once with threads
// settling: the host calls the run makes are the same calls in the same order either way (the
// threads make theirs below the file system), and every one of them failing once ends the run
// as soundly. Whether the threads are ahead of the run at a given point is a matter of timing;
// over the whole sweep they are, again and again.
void FaultSweepTest::SweepWithTheReadAheadOnAndOff(bool areas_ahead) {
  renewEachRun_ = true;
  std::vector<Op> calls;
  std::string console, catalogue;
  for (const char* threads : {"0", "4"}) {
    SCOPED_TRACE(std::string("KORVANTX_READ_AHEAD=") + threads);
    drive_.SetEnv("KORVANTX_READ_AHEAD", threads);
    const Ending good = Run(0, Upset::kFail, 0);
    ASSERT_EQ(good.status, kExitGoodRun) << good.console << good.errors;
    if (calls.empty()) {
      calls = good.calls;
      console = good.console;
      catalogue = good.catalogue;
      ASSERT_NE(console.find("Can't open"), std::string::npos) << console;
    } else {
      EXPECT_TRUE(good.calls == calls) << "the host calls differ";
      EXPECT_EQ(good.console, console);
      EXPECT_EQ(good.catalogue, catalogue);
    }
    // Where nothing reads ahead (the Windows build reads no KORVANTX_READ_AHEAD), the sweep
    // with threads asked for would repeat the one without them call for call: its good run
    // above shows that it is the same run.
    if (threads[0] != '0' && !kReadAheadSettles) continue;
    const std::vector<std::string> goodLines = CatalogueLines(good.catalogue);
    uint64_t settled = good.settledOpens;
    uint64_t areas = good.areasAhead;
    for (size_t number = 1; number <= good.calls.size(); ++number) {
      const Op op = good.calls[number - 1];
      const Ending ending = Run(number, op == Op::kRead ? Upset::kShort : Upset::kFail,
                                op == Op::kWrite ? ENOSPC : EIO);
      settled += ending.settledOpens;
      areas += ending.areasAhead;
      SCOPED_TRACE(::testing::Message()
                   << "call " << number << ", " << FaultyFileSystem::OpName(op) << "\nconsole:\n"
                   << ending.console);
      ASSERT_GE(ending.calls.size(), number);
      ASSERT_EQ(ending.calls[number - 1], op);
      ExpectSoundEnding(ending, good.descriptors, goodLines);
    }
    if (threads[0] == '0' || !kReadAheadSettles) {
      EXPECT_EQ(settled, 0u);
      EXPECT_EQ(areas, 0u);
    } else {
      EXPECT_GT(settled, 0u) << "nothing was settled ahead of the run";
      if (areas_ahead) {
        EXPECT_GT(areas, 0u) << "no area was read ahead of the run";
      }
    }
  }
}

// An area long enough for the read-ahead to settle its files as the run reads its listing.
TEST_F(FaultSweepTest, EveryHostCallOfALongAreaWithTheReadAheadOnAndOff) {
  std::string listing;
  for (int i = 0; i < 150; ++i) {
    const std::string number = std::to_string(i);
    listing += "file" + number + ".zip  A file of the long area, number " + number +
               " of its listing  ' Uploader " + std::to_string(i % 9) + "\r\n";
    if (i % 7 != 3) drive_.WriteFile("Files/Long/File" + number + ".Zip", std::string(i, 'x'));
  }
  drive_.WriteFile("Files/Long/Long.Lst", listing);
  ASSERT_GE(listing.size(), 8192u);
  drive_.WriteFile("FILES.FAR", "C:\\FILES\\LONG\\LONG.LST Long area\r\n");
  SweepWithTheReadAheadOnAndOff(false);
}

// Small areas, each prepared whole ahead of the run: its folder read, its listing opened and
// its files settled, then taken by the run as it comes to it.
TEST_F(FaultSweepTest, EveryHostCallOfSmallAreasWithTheReadAheadOnAndOff) {
  std::string pointer = "; small areas\r\n";
  // Built piece by piece: g++ 12 warns wrongly of some sums of strings on 32-bit ARM.
  for (int area = 0; area < 8; ++area) {
    const std::string number = std::to_string(area);
    std::string folder("Files/Small");
    folder.append(number).append("/");
    std::string listing;
    for (int i = 0; i < 4; ++i) {
      const std::string file = std::to_string(i);
      listing.append("file").append(file).append(".zip  Small file ").append(file);
      listing.append("  ' Up").append(file).append("\r\n");
      std::string name(folder);
      name.append("File").append(file).append(".Zip");
      if ((area + i) % 5 != 2) drive_.WriteFile(name, file);
    }
    drive_.WriteFile(folder + "Files.Bbs", listing);
    pointer.append("C:\\FILES\\SMALL").append(number).append("\\FILES.BBS Small area\r\n");
  }
  drive_.WriteFile("FILES.FAR", pointer);
  SweepWithTheReadAheadOnAndOff(true);
}

#if !defined(_WIN32)
// The threads' own calls failed one at a time, below the file system (FakeHostCalls): the n-th
// open, status, read or folder read a thread makes fails (out of descriptors, an I/O error, no
// memory in the kernel) or throws for want of memory. The threads never change a result: every
// run ends as the good run does, byte for byte, with nothing left open.
TEST_F(FaultSweepTest, EveryKindOfCallOfTheThreadsFailingChangesNothing) {
  renewEachRun_ = true;
  std::string pointer = "C:\\FILES\\LONG\\LONG.LST Long area\r\n";
  std::string listing;
  for (int i = 0; i < 300; ++i) {
    const std::string number = std::to_string(i);
    listing += "file" + number + ".zip  A file of the long area  ' Uploader\r\n";
    if (i % 7 != 3) drive_.WriteFile("Files/Long/File" + number + ".Zip", std::string(i, 'x'));
  }
  drive_.WriteFile("Files/Long/Long.Lst", listing);
  for (int area = 0; area < 8; ++area) {
    const std::string number = std::to_string(area);
    std::string small;
    for (int i = 0; i < 4; ++i) {
      const std::string file = std::to_string(i);
      small.append("file").append(file).append(".zip  Small file  ' Up\r\n");
      if ((area + i) % 5 != 2) {
        drive_.WriteFile("Files/Small" + number + "/File" + file + ".Zip", file);
      }
    }
    drive_.WriteFile("Files/Small" + number + "/Files.Bbs", small);
    pointer.append("C:\\FILES\\SMALL").append(number).append("\\FILES.BBS Small area\r\n");
  }
  drive_.WriteFile("FILES.FAR", pointer);
  drive_.SetEnv("KORVANTX_READ_AHEAD", "2");

  using testing::FakeHostCalls;
  using Call = FakeHostCalls::Call;
  // How many calls of each kind the threads make in a good run: how far ahead they get is a
  // matter of timing, so the most of a few runs.
  std::array<int, FakeHostCalls::kCalls> made{};
  Ending good;
  for (int run = 0; run < 3; ++run) {
    FakeHostCalls counting;
    good = Run(0, Upset::kFail, 0);
    ASSERT_EQ(good.status, kExitGoodRun) << good.console << good.errors;
    for (size_t call = 0; call < made.size(); ++call) {
      made[call] = std::max(made[call], counting.made(static_cast<Call>(call)));
    }
  }
  uint64_t settled = good.settledOpens;
  const struct {
    const char* name;
    Call call;
  } kinds[] = {{"open", Call::kOpen},
               {"status", Call::kStatus},
               {"read", Call::kRead},
               {"folder read", Call::kFolderRead}};
  const struct {
    FakeHostCalls::Act act;
    int err;
  } failures[] = {{FakeHostCalls::Act::kFail, EIO},
                  {FakeHostCalls::Act::kFail, EMFILE},
                  {FakeHostCalls::Act::kFail, ENOMEM},
                  {FakeHostCalls::Act::kFail, ENFILE},
                  {FakeHostCalls::Act::kOutOfMemory, 0}};
  int faults = 0;
  for (const auto& kind : kinds) {
    const int count = std::max(made[static_cast<size_t>(kind.call)], 12);
    // Every call of the first ones, then calls spread over the rest of the run.
    for (int number = 1; number <= count; number += number < 12 ? 1 : count / 12 + 1) {
      const auto& failure = failures[static_cast<size_t>(number) % std::size(failures)];
      SCOPED_TRACE(::testing::Message() << kind.name << " " << number << ", errno " << failure.err);
      FakeHostCalls calls;
      calls.Add({kind.call, "", failure.act, failure.err, number});
      const Ending ending = Run(0, Upset::kFail, 0);
      faults += calls.acted();
      settled += ending.settledOpens;
      EXPECT_EQ(ending.status, good.status);
      EXPECT_EQ(ending.console, good.console);
      EXPECT_EQ(ending.errors, good.errors);
      EXPECT_EQ(ending.catalogue, good.catalogue);
      EXPECT_EQ(ending.openHandles, 0u);
      EXPECT_EQ(ending.descriptors, good.descriptors);
    }
  }
  EXPECT_GT(faults, 0) << "no call of the threads was failed";
  EXPECT_GT(settled, 0u) << "nothing was settled ahead of the run";
}
#endif  // !_WIN32

// A disk that is full after any number of catalogue bytes: the run ends with the report of
// "Disk full", and the catalogue holds the whole lines that fitted, none cut.
TEST_F(FaultSweepTest, ADiskThatFillsAtAnyByte) {
  const Ending good = Run(0, Upset::kFail, 0);
  ASSERT_EQ(good.status, kExitGoodRun);
  const std::vector<std::string> goodLines = CatalogueLines(good.catalogue);
  for (size_t room = 0; room < good.catalogue.size(); ++room) {
    const Ending ending = Run(0, Upset::kFail, 0, static_cast<long>(room));
    SCOPED_TRACE(::testing::Message() << room << " bytes of room\nMASTER.CAT:\n"
                                      << ending.catalogue);
    EXPECT_EQ(ending.status, kExitFailedRun);
    EXPECT_NE(ending.console.find("\r\nDisk full in line "), std::string::npos) << ending.console;
    // The run did not finish: the old catalogue stays whole, and nothing beside it.
    EXPECT_EQ(ending.catalogue, kOldCatalogue);
    // The folder whose disk is full and the system's reason.
    EXPECT_NE(ending.errors.find("korvantx: MASTER.CAT left as it was: the disk of "),
              std::string::npos)
        << ending.errors;
    EXPECT_NE(ending.errors.find(" is full (" + std::string(std::strerror(ENOSPC)) + ") after "),
              std::string::npos)
        << ending.errors;
    EXPECT_EQ(ending.bbsEntries, kBbsEntries);
    EXPECT_EQ(ending.openHandles, 0u);
  }
}

}  // namespace
}  // namespace korvantx
