// The read-ahead under load: every number of threads on one core, two and all of them, over
// listings just short of, at and past the threads' window, with runs of missing files and
// pointer lines naming one area's folder again. On a base that does not change, console,
// standard error, MASTER.CAT and exit status are those of the run without threads; on one whose
// files are rewritten while the run goes, every catalogue line carries a size its own file had.
// Built with ThreadSanitizer, the program must report nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "e2e/bbs_tree.h"
#include "e2e/read_ahead_support.h"

namespace korvantx::e2e {
namespace {

// Every file of a base has a number of its own, in its name (F<number>.ZIP), and only ever
// sizes of number + kStride * k: a size says which file it was taken from.
constexpr int64_t kStride = 1000000;
constexpr int kPerArea = 2000;

struct Shape {
  const char* name;
  int areas;
  int entries;  // listed entries in each listing, the missing ones among them
  int gap;      // listed files in a row that are missing, a third of the way in
  int repeats;  // after each area's pointer line, lines naming the first area again
};

// Chosen rows rather than every combination: each listing length around the window of 512
// entries, each gap, pointer lines in one folder, and small areas prepared ahead whole.
constexpr Shape kShapes[] = {
    {"10 entries, small areas", 40, 10, 0, 0},
    {"10 entries, small areas, gap 1, again in one folder", 40, 10, 1, 3},
    {"18 entries, small areas, gap 8", 30, 18, 8, 1},
    {"511 entries, gap 1", 3, 511, 1, 0},
    {"512 entries, gap 7, again in one folder", 3, 512, 7, 1},
    {"513 entries, gap 8", 3, 513, 8, 0},
    {"1100 entries, no gap", 2, 1100, 0, 0},
    {"1100 entries, gap 50, again in one folder", 2, 1100, 50, 2},
};

// A date as the catalogue shows it, MM/DD/YY, in UTC as the runs have it.
std::string DateText(time_t when) {
  struct tm t;
  gmtime_r(&when, &t);
  char text[40];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", t.tm_mon + 1, t.tm_mday, t.tm_year % 100);
  return text;
}

// The date a file of the base is made with: from its place in the listing.
time_t MadeOn(int i) { return Utc(1990 + i % 30, 1 + i % 12, 1 + i % 28); }

struct Base {
  std::vector<std::string> files;  // host paths of the files that exist
  std::vector<int64_t> numbers;    // each one's number
};

std::string Folder(int area) { return Numbered("P/AREA", area, ""); }

Base MakeBase(BbsTree& tree, const Shape& shape) {
  Base base;
  std::string pointer = "; the read-ahead under load\r\n";
  const std::string first = "C:\\P\\AREA1\\FILES.LST The first area again\r\n";
  for (int area = 1; area <= shape.areas; ++area) {
    std::string listing;
    const int gapAt = shape.entries / 3;
    for (int i = 0; i < shape.entries; ++i) {
      if (i >= gapAt && i < gapAt + shape.gap) {
        listing += Numbered("gone", i, ".zip  listed, missing  ' Gap\r\n");
        continue;
      }
      const int64_t number = int64_t{area} * kPerArea + i;
      const std::string name = Numbered("F", number, ".ZIP");
      listing += Numbered("f", number, ".zip  Entry ");
      listing += Numbered("", i, "  ' Up\r\n");
      tree.Sparse(Folder(area) + "/" + name, number, MadeOn(i));
      base.files.push_back(tree.HostPath(Folder(area) + "/" + name));
      base.numbers.push_back(number);
    }
    tree.Write(Folder(area) + "/FILES.LST", listing);
    pointer += Numbered("C:\\P\\AREA", area, "\\FILES.LST Area ");
    pointer += Numbered("", area, "\r\n");
    for (int r = 0; r < shape.repeats; ++r) pointer += first;
  }
  tree.Write("FILES.FAR", pointer);
  return base;
}

Outcome RunIn(BbsTree& tree, const char* threads, int cores) {
  RunOptions options;
  options.args = {"FILES.FAR"};
  if (threads != nullptr) options.env = {{"KORVANTX_READ_AHEAD", threads}};
  options.cores = cores;
  options.timeoutSeconds = 120;
  return RunAndRead(tree, options);
}

constexpr const char* kThreads[] = {"1", "2", "8", "64", nullptr};
constexpr int kCores[] = {1, 2, 0};

std::string Setting(const char* threads, int cores) {
  return std::string("KORVANTX_READ_AHEAD=") + (threads != nullptr ? threads : "(default)") +
         ", cores " + (cores > 0 ? std::to_string(cores) : std::string("all"));
}

// "" when ThreadSanitizer reported nothing, else its warnings and the frames where each of
// them happened.
std::string RaceReport(const RunResult& result) {
  if (result.err.find("WARNING: ThreadSanitizer") == std::string::npos) return "";
  std::string report;
  for (size_t at = 0; at < result.err.size();) {
    size_t end = result.err.find('\n', at);
    end = end == std::string::npos ? result.err.size() : end + 1;
    const std::string line = result.err.substr(at, end - at);
    if (line.find("WARNING: ThreadSanitizer") != std::string::npos ||
        line.rfind("    #0 ", 0) == 0) {
      report += line;
    }
    at = end;
  }
  return report;
}

// The catalogue's lines (80 bytes each on these bases) with their date and size blanked: what
// the files' changes do not change.
std::vector<std::string> Blanked(const std::string& catalogue) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < catalogue.size(); at += 80) {
    std::string line = catalogue.substr(at, 80);
    if (line.size() == 80) line.replace(13, 19, 19, '.');
    lines.push_back(line);
  }
  return lines;
}

// "" when every file's line has a size its own file can have, and a date it had (the one it
// was made with, or one of the days `from` to `to` on which it was rewritten); else the first
// line that does not. *lines counts the files' lines.
std::string LineOfAnotherFile(const std::string& catalogue, time_t from, time_t to, int* lines) {
  *lines = 0;
  for (size_t at = 0; at + 80 <= catalogue.size(); at += 80) {
    const std::string line = catalogue.substr(at, 80);
    if (line[0] != 'f') continue;
    ++*lines;
    const int64_t number = std::stoll(line.substr(1, 11));
    const int64_t size = std::stoll(line.substr(24, 8));
    const std::string date = line.substr(13, 8);
    const bool made =
        size == number && date == DateText(MadeOn(static_cast<int>(number % kPerArea)));
    const bool rewritten =
        size % kStride == number && (date == DateText(from) || date == DateText(to));
    if (!made && !rewritten) return line;
  }
  return "";
}

TEST(ReadAheadStressE2e, AsWithoutThreadsOnEveryCoreCountAndListingShape) {
  if (UnderRunner()) GTEST_SKIP() << "the read-ahead threads are the Linux build's";
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    BbsTree tree;
    MakeBase(tree, shape);
    const Outcome reference = RunIn(tree, "0", 0);
    ASSERT_EQ(reference.result.status, 0) << reference.result.out << reference.result.err;
    ASSERT_EQ(reference.result.out.find("Can't open") != std::string::npos, shape.gap > 0);
    for (const char* threads : kThreads) {
      for (const int cores : kCores) {
        const std::string setting = Setting(threads, cores);
        const Outcome got = RunIn(tree, threads, cores);
        const std::string race = RaceReport(got.result);
        if (!race.empty()) {
          ADD_FAILURE() << shape.name << ", " << setting << ": ThreadSanitizer\n" << race;
          continue;
        }
        EXPECT_EQ(got.result.status, reference.result.status) << shape.name << ", " << setting;
        EXPECT_EQ(got.result.out, reference.result.out) << shape.name << ", " << setting;
        EXPECT_EQ(got.result.err, reference.result.err) << shape.name << ", " << setting;
        EXPECT_EQ(got.catalogue, reference.catalogue) << shape.name << ", " << setting;
      }
    }
  }
}

// Rewrites every file of the base, again and again, with another of its own sizes, until told
// to stop.
class Rewriter {
 public:
  explicit Rewriter(const Base& base) : base_(base), thread_([this] { Work(); }) {}
  ~Rewriter() {
    stop_.store(true);
    thread_.join();
  }

 private:
  void Work() {
    for (int64_t round = 1; !stop_.load(); ++round) {
      for (size_t f = 0; f < base_.files.size() && !stop_.load(); ++f) {
        const int64_t k = 1 + (round + static_cast<int64_t>(f)) % 3;
        if (::truncate(base_.files[f].c_str(), base_.numbers[f] + kStride * k) != 0) continue;
      }
    }
  }

  const Base& base_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(ReadAheadStressE2e, FilesChangedDuringTheRunKeepTheirOwnSizes) {
  if (UnderRunner()) GTEST_SKIP() << "the read-ahead threads are the Linux build's";
  // The long listings, where a slot of the window is used again 512 entries on.
  static const Shape kChanging[] = {
      {"513 entries, gap 8", 3, 513, 8, 0},
      {"1100 entries, no gap", 3, 1100, 0, 0},
      {"1100 entries, gap 1, again in one folder", 2, 1100, 1, 1},
      {"10 entries, small areas, again in one folder", 40, 10, 0, 2},
  };
  for (const Shape& shape : kChanging) {
    SCOPED_TRACE(shape.name);
    BbsTree tree;
    const Base base = MakeBase(tree, shape);
    const Outcome reference = RunIn(tree, "0", 0);
    ASSERT_EQ(reference.result.status, 0) << reference.result.out << reference.result.err;
    const std::vector<std::string> expected = Blanked(reference.catalogue);
    int lines = 0;
    ASSERT_EQ(LineOfAnotherFile(reference.catalogue, 0, 0, &lines), "");
    ASSERT_EQ(lines, static_cast<int>(base.files.size()) +
                         shape.repeats * shape.areas * (shape.entries - shape.gap));
    // Files rewritten in an earlier round keep the date of that round.
    const time_t from = time(nullptr);
    for (const char* threads : {"0", "1", "2", "8", "64", static_cast<const char*>(nullptr)}) {
      for (const int cores : kCores) {
        for (int round = 0; round < 2; ++round) {
          const std::string setting = Setting(threads, cores);
          Outcome got;
          {
            Rewriter rewriter(base);
            got = RunIn(tree, threads, cores);
          }
          const time_t to = time(nullptr);
          const std::string race = RaceReport(got.result);
          if (!race.empty()) {
            ADD_FAILURE() << shape.name << ", " << setting << ": ThreadSanitizer\n" << race;
            continue;
          }
          EXPECT_EQ(got.result.status, 0) << shape.name << ", " << setting;
          EXPECT_EQ(LineOfAnotherFile(got.catalogue, from, to, &lines), "")
              << shape.name << ", " << setting;
          EXPECT_EQ(Blanked(got.catalogue), expected) << shape.name << ", " << setting;
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvantx::e2e
