// The read-ahead threads settle listed files ahead of the run, and the run takes what they
// settled in place of its own opens: whatever their number, and whatever the process's room for
// descriptors, the console, MASTER.CAT and the exit status are what a run without them gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "e2e/bbs_tree.h"
#include "e2e/read_ahead_support.h"

namespace korvantx::e2e {
namespace {

// Areas whose entries meet every path of the matching and of the settling: names in other case
// on disk, spellings of one name in every case, missing files, a name with a folder in it, a
// name climbing out of the area, an entry in a folder other than the listing's, a FIFO, a
// folder, links to devices and to nothing, duplicates, skipped lines, lines with an LF or a NUL
// inside, and an area listed twice. With 300 files a listing is long enough to be settled as
// the run reads it; with a dozen, the areas are prepared whole ahead of the run.
//
// With `mixed`, the pointer file also holds what the areas ahead pass over or stop at: lines
// the run skips between areas, an area in another folder, an area listed twice in a row, one
// named by a relative path and one in lower case, and its lines end in `line_end`.
void MakeBase(BbsTree& t, int areas = 4, int files = 300, bool mixed = false,
              const char* line_end = "\r\n") {
  std::string pointer = "; a base for the read-ahead";
  pointer += line_end;
  for (int area = 1; area <= areas; ++area) {
    const std::string folder = Numbered("Areas/Area", area, "");
    std::string listing;
    for (int f = 0; f < files; ++f) {
      listing += Numbered("file", f, ".zip  Entry ") + std::to_string(f) +
                 Numbered("  ' Up", f % 7, "\r\n");
      if (f % 13 == 5) continue;  // listed, missing
      t.Write(folder + Numbered("/File", f, ".Zip"), std::string(static_cast<size_t>(f % 50), 'x'),
              Utc(1990 + f % 30, 1 + f % 12, 1 + f % 28));
      if (f % 37 == 0) t.Write(folder + Numbered("/FILE", f, ".ZIP"), "twin");
      if (f % 61 == 0) listing += Numbered("FILE", f, ".ZIP  the same again  ' Twice\r\n");
    }
    listing += "  indented line\r\n* comment\r\n; comment\r\n! bang\r\n";
    listing += "sub\\inner.zip  In a folder  ' Deep\r\n";
    listing += "..\\area1\\file1.zip  Out of the area  ' Climber\r\n";
    listing += "no-uploader.zip  nothing to mark\r\n";
    listing += "foo.zip  lower  ' Case\r\nFOO.ZIP  upper  ' Case\r\nFoo.Zip  mixed  ' Case\r\n";
    listing += "pipe.zip  a FIFO  ' Odd\r\ndir.zip  a folder  ' Odd\r\n";
    listing += "null.zip  a device  ' Odd\r\ngone.zip  a dangling link  ' Odd\r\n";
    listing += "link.zip  a link to a file  ' Odd\r\n";
    listing += "file2.zip  an LF\n inside  ' Odd\r\n";
    listing += std::string("file3.zip  a NUL") + '\0' + " inside  ' Odd\r\n";
    t.Write(folder + "/Sub/Inner.zip", "inner", Utc(2001, 2, 3));
    t.Write(folder + "/foo.zip", "lower", Utc(2002, 1, 1));
    t.Write(folder + "/Foo.Zip", "mixed case", Utc(2003, 1, 1));
    if (area % 2 == 0) t.Write(folder + "/FOO.ZIP", "upper case!", Utc(2004, 1, 1));
    t.Folder(folder + "/Dir.Zip");
    if (!UnderWine()) {  // what only POSIX has; on Windows these entries are simply missing
      t.Fifo(folder + "/Pipe.Zip");
      EXPECT_EQ(::symlink("/dev/null", t.HostPath(folder + "/Null.Zip").c_str()), 0);
      EXPECT_EQ(::symlink("nowhere", t.HostPath(folder + "/Gone.Zip").c_str()), 0);
      EXPECT_EQ(::symlink("File1.Zip", t.HostPath(folder + "/Link.Zip").c_str()), 0);
    }
    t.Write(folder + "/Files.Lst", listing);
    const std::string line =
        Numbered("C:\\AREAS\\AREA", area, "\\FILES.LST Area ") + std::to_string(area) + line_end;
    pointer += line;
    if (!mixed) continue;
    switch (area % 6) {
      case 1:
        pointer += std::string("; between the areas") + line_end + "!not an area" + line_end;
        break;
      case 2:
        pointer += std::string("C:\\OTHER\\FILES.LST Elsewhere") + line_end;
        break;
      case 3:
        pointer += line;  // twice in a row
        break;
      case 4:
        pointer += Numbered("areas\\area", area, "\\files.lst Relative, lower case") +
                   std::string(line_end);
        break;
      default:
        break;
    }
  }
  if (mixed) {
    t.Write("Other/Files.Lst", std::string("file1.zip  elsewhere  ' Other") + line_end);
    t.Write("Other/File1.Zip", "other", Utc(1999, 9, 9));
  }
  pointer += std::string("C:\\AREAS\\AREA1\\FILES.LST The first area again") + line_end;
  t.Write("FILES.FAR", pointer);
}

// The bases the cases below run on: long listings, and many small areas with a pointer file
// of every kind of line, its lines ending at CR LF or at LF.
struct BaseShape {
  const char* name;
  int areas;
  int files;
  bool mixed;
  const char* lineEnd;
};
constexpr BaseShape kShapes[] = {
    {"long listings", 4, 300, false, "\r\n"},
    {"small areas", 40, 12, true, "\r\n"},
    {"small areas, Unix pointer file", 30, 6, true, "\n"},
};

Outcome RunOn(const RunOptions& options, const BaseShape& shape = kShapes[0]) {
  BbsTree tree;
  MakeBase(tree, shape.areas, shape.files, shape.mixed, shape.lineEnd);
  return RunAndRead(tree, options);
}

void ExpectSame(const Outcome& got, const Outcome& reference) {
  EXPECT_EQ(got.result.status, reference.result.status);
  EXPECT_EQ(got.result.out, reference.result.out);
  EXPECT_EQ(got.result.err, reference.result.err);
  EXPECT_EQ(got.catalogue, reference.catalogue);
}

TEST(ReadAheadE2e, OutputIsTheSameWhateverTheNumberOfThreads) {
  for (const BaseShape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    RunOptions options;
    options.args = {"FILES.FAR"};
    options.env = {{"KORVANTX_READ_AHEAD", "0"}};
    const Outcome reference = RunOn(options, shape);
    ASSERT_EQ(reference.result.status, 0) << reference.result.out << reference.result.err;
    ASSERT_NE(reference.result.out.find("Can't open"), std::string::npos) << reference.result.out;
    ASSERT_NE(reference.catalogue.find("sub\\inner.zip"), std::string::npos);
    ASSERT_NE(reference.catalogue.find("Foo.Zip"), std::string::npos);
    if (shape.mixed) {
      ASSERT_NE(reference.catalogue.find("file1.zip"), std::string::npos);
      ASSERT_NE(reference.result.out.find("Working on pseudo-dir area :areas\\area4\\files.lst"),
                std::string::npos)
          << reference.result.out;
    }
    // The Windows build reads nothing ahead: the run above is the whole case there.
    if (UnderWine()) continue;

    for (const char* threads : {"1", "2", "8", "64", ""}) {
      SCOPED_TRACE(std::string("KORVANTX_READ_AHEAD=") + threads);
      for (int round = 0; round < 3; ++round) {
        options.env.clear();
        if (*threads != '\0') options.env = {{"KORVANTX_READ_AHEAD", threads}};
        ExpectSame(RunOn(options, shape), reference);
      }
    }
  }
}

// A setting that is no number from 0 to 64 is said once on standard error; the run goes on
// with the default and its output is the same.
TEST(ReadAheadE2e, ASettingThatIsNoThreadCountIsSaidOnce) {
  if (UnderWine())
    GTEST_SKIP() << "the Windows build reads nothing ahead and takes no such setting";
  static const struct {
    const char* value;
    bool said;
  } cases[] = {{"abc", true}, {"-1", true},  {"", true},    {"1000", true},
               {"100", true}, {"65", true},  {" 8", true},  {"8x", true},
               {"0", false},  {"64", false}, {"08", false}, {"8", false}};
  // The run's own list of problems on standard error, without the setting.
  BbsTree tree;
  MakeBase(tree);
  const RunResult reference = tree.Run({"FILES.FAR"});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("KORVANTX_READ_AHEAD=\"") + c.value + "\"");
    RunOptions options;
    options.args = {"FILES.FAR"};
    options.env = {{"KORVANTX_READ_AHEAD", c.value}};
    const RunResult result = tree.Run(options);
    EXPECT_EQ(result.status, 0);
    const std::string line = std::string("korvantx: KORVANTX_READ_AHEAD=\"") + c.value +
                             "\" is not a number from 0 to 64; the default is used\n";
    EXPECT_EQ(result.err, (c.said ? line : "") + reference.err);
  }
}

// A process with little room for descriptors: the threads take none the run needs, so no file
// that exists turns into "Can't open". Many areas keep many folders open in the index at once.
TEST(ReadAheadE2e, FewDescriptorsChangeNothing) {
  if (UnderWine()) {
    GTEST_SKIP() << "a limit on open files (RLIMIT_NOFILE) is POSIX's";
  }
  // Long listings, and small areas prepared ahead (each holding its folder and its listing).
  for (const int files : {240, 12}) {
    SCOPED_TRACE(files);
    BbsTree tree;
    MakeBase(tree, 70, files, files < 100);
    RunOptions options;
    options.args = {"FILES.FAR"};
    options.env = {{"KORVANTX_READ_AHEAD", "0"}};
    const Outcome reference = RunAndRead(tree, options);
    ASSERT_EQ(reference.result.status, 0) << reference.result.out << reference.result.err;
    for (long limit : {16L, 40L, 90L, 100L, 120L, 200L}) {
      SCOPED_TRACE(limit);
      // UndefinedBehaviorSanitizer's check of an object's type opens a pipe (two descriptors):
      // a sanitized program at its very last descriptors reports a fault of its own.
      if (kAddressSanitized && limit < 20) continue;
      options.openFilesLimit = limit;
      options.env = {{"KORVANTX_READ_AHEAD", "0"}};
      const Outcome alone = RunAndRead(tree, options);
      options.env = {{"KORVANTX_READ_AHEAD", "8"}};
      ExpectSame(RunAndRead(tree, options), alone);
      if (limit >= 100) ExpectSame(alone, reference);
    }
  }
}

}  // namespace
}  // namespace korvantx::e2e
