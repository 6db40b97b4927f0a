// The read-ahead under a limit on the address space (ulimit -v): its threads' stacks and
// memory come out of the room the run itself needs. At every limit where the run without them
// writes its catalogue, the runs with them write the same one; where memory runs out, the run
// says so in its designed report, never killed by an exception nothing caught.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/bbs_tree.h"
#include "e2e/read_ahead_support.h"

namespace korvantx::e2e {
namespace {

// 120 areas: every sixth of 800 files (settled as the run reads its listing), the rest of 15
// (prepared whole ahead of the run).
void MakeBoard(BbsTree& tree) {
  std::string pointer;
  for (int area = 1; area <= 120; ++area) {
    const std::string folder = Numbered("B/AREA", 1000 + area, "");
    const int files = area % 6 == 0 ? 800 : 15;
    std::string listing;
    for (int f = 0; f < files; ++f) {
      const std::string name = Numbered("F", int64_t{1000} * area + f, ".ZIP");
      tree.Write(folder + "/" + name, std::string(static_cast<size_t>(f % 50), 'x'));
      listing += name + "  a file  ' Up\r\n";
    }
    tree.Write(folder + "/FILES.LST", listing);
    pointer += Numbered("C:\\B\\AREA", 1000 + area, "\\FILES.LST An area\r\n");
  }
  tree.Write("FILES.FAR", pointer);
}

Outcome RunUnder(BbsTree& tree, long kib, const char* threads) {
  RunOptions options;
  options.args = {"FILES.FAR"};
  options.addressSpaceLimit = kib * 1024;
  if (threads != nullptr) options.env = {{"KORVANTX_READ_AHEAD", threads}};
  tree.Write("MASTER.CAT", "OLD\r\n");
  return RunAndRead(tree, options);
}

std::string Named(long kib, const char* threads) {
  return std::to_string(kib) +
         " KiB, KORVANTX_READ_AHEAD=" + (threads != nullptr ? threads : "(default)");
}

// A run that ended by a signal, or by an exception nothing caught.
void ExpectNoCrash(const Outcome& got, const std::string& name) {
  EXPECT_LT(got.result.status, 128) << name << "\n" << got.result.err;
  EXPECT_EQ(got.result.err.find("terminate called"), std::string::npos) << name;
  EXPECT_FALSE(got.result.timedOut) << name;
}

// Why a limit on the address space is not the program's own here, or nullptr where it is.
const char* WhyTheLimitIsNotTheProgramsOwn() {
  if (UnderRunner()) return "a limit on the address space is the runner's too";
  if (kSanitized) return "the sanitizers' shadow memory needs the address space";
  return nullptr;
}

// The limits of the sweep, dealt out to kSlices cases that ctest runs side by side.
std::vector<long> Limits() {
  std::vector<long> limits;
  for (long kib = 8000; kib <= 40000; kib += 1000) limits.push_back(kib);
  for (long kib = 44000; kib <= 128000; kib += 4000) limits.push_back(kib);
  for (long kib : {105000L, 113000L}) limits.push_back(kib);
  return limits;
}
constexpr int kSlices = 8;

class AddressSpaceSweep : public ::testing::TestWithParam<int> {};

// At every limit where the run without threads ends 0, the runs with threads end 0 with the
// same console, standard error (but for the one line that a thread could not be started) and
// MASTER.CAT; at every limit, no run ends by a signal.
TEST_P(AddressSpaceSweep, ThreadsChangeNoResult) {
  if (const char* why = WhyTheLimitIsNotTheProgramsOwn()) GTEST_SKIP() << why;
  BbsTree tree;
  MakeBoard(tree);
  const std::vector<long> limits = Limits();
  for (size_t i = static_cast<size_t>(GetParam()); i < limits.size(); i += kSlices) {
    const long kib = limits[i];
    const Outcome alone = RunUnder(tree, kib, "0");
    ExpectNoCrash(alone, Named(kib, "0"));
    for (const char* threads : {static_cast<const char*>(nullptr), "8", "64"}) {
      const std::string name = Named(kib, threads);
      const Outcome got = RunUnder(tree, kib, threads);
      ExpectNoCrash(got, name);
      if (alone.result.status != 0) continue;
      EXPECT_EQ(got.result.status, 0) << name << "\n" << got.result.err;
      EXPECT_TRUE(got.result.out == alone.result.out) << name;
      int threadLines = 0;
      EXPECT_EQ(WithoutThreadLine(got.result.err, &threadLines), alone.result.err) << name;
      EXPECT_LE(threadLines, 1) << name << ": said more than once";
      EXPECT_TRUE(got.catalogue == alone.catalogue) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Slices, AddressSpaceSweep, ::testing::Range(0, kSlices));

// Where the threads leave the run short of memory, its report of that is the last thing it
// does: the report itself must not need memory it may not get. The same limit, many runs.
TEST(AddressSpaceE2e, OutOfMemoryWithThreadsIsReportedNeverAborted) {
  if (const char* why = WhyTheLimitIsNotTheProgramsOwn()) GTEST_SKIP() << why;
  BbsTree tree;
  MakeBoard(tree);
  for (const long kib : {15000L, 23000L}) {
    for (const char* threads : {static_cast<const char*>(nullptr), "8"}) {
      for (int run = 0; run < 6; ++run) {
        const Outcome got = RunUnder(tree, kib, threads);
        const std::string name = Named(kib, threads) + ", run " + std::to_string(run + 1);
        ExpectNoCrash(got, name);
        if (got.result.status != 0) {
          EXPECT_NE(got.result.err.find("korvantx: MASTER.CAT left as it was: Out of memory"),
                    std::string::npos)
              << name << "\n"
              << got.result.err;
          EXPECT_EQ(got.catalogue, "OLD\r\n") << name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvantx::e2e
