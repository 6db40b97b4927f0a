// The read-ahead at the edges of the process's resources: few descriptors while areas are
// planned anew at every pointer line, and little memory. The threads' want of either ends
// only their own help; the run's result is that of the run without them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "e2e/bbs_tree.h"
#include "e2e/read_ahead_support.h"

namespace korvantx::e2e {
namespace {

Outcome RunIn(BbsTree& tree, RunOptions options) {
  options.args = {"FILES.FAR"};
  Outcome outcome;
  tree.Write("MASTER.CAT", "");
  outcome.result = tree.Run(options);
  outcome.catalogue = tree.Read("MASTER.CAT");
  return outcome;
}

// `pairs` pairs of small areas, whose pointer lines name folders in P\X and in Q\Y by turns.
void MakeAreasByTurns(BbsTree& tree, int pairs) {
  std::string pointer;
  for (int i = 1; i <= pairs; ++i) {
    for (const char* parent : {"P/X/A", "Q/Y/B"}) {
      const std::string folder = Numbered(parent, i, "");
      tree.Write(folder + "/F1.ZIP", "one");
      tree.Write(folder + "/F2.ZIP", "two two");
      tree.Write(folder + "/FILES.LST", "f1.zip  one  ' Up\r\nf2.zip  two  ' Up\r\n");
      std::string line = "C:\\" + folder + "\\FILES.LST An area\r\n";
      std::replace(line.begin(), line.end(), '/', '\\');
      pointer += line;
    }
  }
  tree.Write("FILES.FAR", pointer);
}

TEST(ReadAheadLimitsE2e, AreasInTwoFoldersByTurnsUnderFewDescriptors) {
  if (UnderRunner()) GTEST_SKIP() << "the read-ahead threads are the Linux build's";
  BbsTree tree;
  MakeAreasByTurns(tree, 400);
  for (const long limit : {120L, 160L, 200L, 256L}) {
    RunOptions options;
    options.timeoutSeconds = 60;
    options.openFilesLimit = limit;
    options.env = {{"KORVANTX_READ_AHEAD", "0"}};
    const Outcome alone = RunIn(tree, options);
    ASSERT_EQ(alone.result.status, 0) << limit << "\n" << alone.result.out << alone.result.err;
    for (const char* threads : {"2", "8", "64", ""}) {
      for (const int cores : {1, 0}) {
        const std::string name = std::to_string(limit) + " descriptors, KORVANTX_READ_AHEAD=" +
                                 (*threads != '\0' ? threads : "(default)") + ", " +
                                 (cores > 0 ? "1 core" : "all cores");
        options.env.clear();
        if (*threads != '\0') options.env = {{"KORVANTX_READ_AHEAD", threads}};
        options.cores = cores;
        const Outcome got = RunIn(tree, options);
        EXPECT_EQ(got.result.status, alone.result.status) << name;
        EXPECT_EQ(got.result.out, alone.result.out) << name;
        EXPECT_EQ(got.result.err, alone.result.err) << name;
        EXPECT_EQ(got.catalogue, alone.catalogue) << name;
      }
    }
  }
}

// Under a limit on the address space from 15,000 KiB up, the run with threads ends as the run
// without them does (a thread that could not be started said once on standard error), or with
// the designed report of memory that cannot be had; never killed by a signal or by an
// exception nothing caught.
TEST(ReadAheadLimitsE2e, LittleMemoryEndsOnlyTheThreadsHelp) {
  if (UnderRunner()) GTEST_SKIP() << "a limit on the address space is the runner's too";
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory needs the address space";
  BbsTree tree;
  std::string pointer;
  for (int area = 1; area <= 230; ++area) {
    const std::string folder = Numbered("P/A", area, "");
    std::string listing;
    for (int f = 0; f < 10; ++f) {
      tree.Write(folder + Numbered("/F", f, ".ZIP"),
                 std::string(static_cast<size_t>(area + f), 'x'));
      listing += Numbered("f", f, ".zip  a file  ' Up\r\n");
    }
    tree.Write(folder + "/FILES.LST", listing);
    pointer += Numbered("C:\\P\\A", area, "\\FILES.LST An area\r\n");
  }
  tree.Write("FILES.FAR", pointer);
  int asWithout = 0, outOfMemory = 0;
  for (long kib = 15000; kib <= 72000; kib += 3000) {
    RunOptions options;
    options.addressSpaceLimit = kib * 1024;
    options.env = {{"KORVANTX_READ_AHEAD", "0"}};
    const Outcome alone = RunIn(tree, options);
    ASSERT_LT(alone.result.status, 128) << kib << " KiB without threads\n" << alone.result.err;
    for (const char* threads : {"", "2", "8", "64"}) {
      const std::string name = std::to_string(kib) + " KiB, KORVANTX_READ_AHEAD=" +
                               (*threads != '\0' ? threads : "(default)");
      options.env.clear();
      if (*threads != '\0') options.env = {{"KORVANTX_READ_AHEAD", threads}};
      const Outcome got = RunIn(tree, options);
      if (got.result.status >= 128 ||
          got.result.err.find("terminate called") != std::string::npos) {
        ADD_FAILURE() << name << ": exit status " << got.result.status << "\n" << got.result.err;
        continue;
      }
      int threadLines = 0;
      const std::string err = WithoutThreadLine(got.result.err, &threadLines);
      EXPECT_LE(threadLines, 1) << name;
      if (got.result.status == 1 && got.result.out.find("Out of memory") != std::string::npos) {
        ++outOfMemory;
        continue;
      }
      ++asWithout;
      EXPECT_EQ(got.result.status, alone.result.status) << name;
      EXPECT_EQ(got.result.out, alone.result.out) << name;
      EXPECT_EQ(err, alone.result.err) << name;
      EXPECT_EQ(got.catalogue, alone.catalogue) << name;
    }
  }
  EXPECT_GT(asWithout, 0) << outOfMemory
                          << " runs ran out of memory, none ended as without threads";
}

}  // namespace
}  // namespace korvantx::e2e
