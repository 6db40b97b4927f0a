// The program's own resources never turn into a wrong answer: few descriptors or little memory
// give the same catalogue, or the designed report, never files reported missing that exist.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "e2e/bbs_tree.h"
#include "e2e/sanitizers.h"

namespace korvantx::e2e {
namespace {

// `areas` areas, each a folder of its own with `files` files and a listing of them (big
// enough for the read-ahead to take it), and one file in 50 missing.
void AreaBoard(BbsTree& tree, int areas, int files) {
  std::string pointer;
  for (int a = 0; a < areas; ++a) {
    const std::string folder = "bbs/area" + std::to_string(a);
    std::string listing;
    for (int f = 0; f < files; ++f) {
      const std::string name = "file" + std::to_string(f) + ".zip";
      if (f % 50 != 7) tree.Write(folder + "/" + name, "x", Utc(1995, 5, 5));
      listing += name + "  a file in area " + std::to_string(a) + "  ' Uploader\r\n";
    }
    tree.Write(folder + "/files.lst", listing);
    pointer +=
        "C:\\BBS\\AREA" + std::to_string(a) + "\\FILES.LST Area " + std::to_string(a) + "\r\n";
  }
  tree.Write("board.far", pointer);
}

// Under a small limit of open files the descriptors the program keeps for itself (folders,
// read-ahead) give way: every file that exists is catalogued, as without the limit.
TEST(ResourcesE2eTest, AFewDescriptorsGiveTheSameCatalogue) {
  if (UnderRunner()) {
    GTEST_SKIP() << "a limit of open files would be the runner's (wine, an emulator) as well";
  }
  BbsTree tree;
  AreaBoard(tree, 30, 300);
  const RunResult reference = tree.Run({"board.far"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string catalogue = tree.Read("MASTER.CAT");
  for (const long limit : {16L, 20L, 32L}) {
    SCOPED_TRACE(limit);
    // UndefinedBehaviorSanitizer's check of an object's type opens a pipe (two descriptors):
    // a sanitized program at its very last descriptors reports a fault of its own.
    if (kAddressSanitized && limit < 20) continue;
    RunOptions options;
    options.args = {"board.far"};
    options.openFilesLimit = limit;
    const RunResult result = tree.Run(options);
    EXPECT_EQ(result.status, 0) << result.err.substr(0, 500);
    EXPECT_TRUE(result.out == reference.out) << result.out.substr(0, 2000);
    EXPECT_EQ(result.err, reference.err);
    EXPECT_TRUE(tree.Read("MASTER.CAT") == catalogue);
  }
}

// Out of descriptors with none of its own left to give up, an opening is no file that is
// missing: the run fails with 67 "Too many files", the catalogue left as it was. Swept over
// limits from too few for the catalogue to enough for the whole run, threads off and on: each
// run either writes the whole catalogue or ends with that report; never files called missing,
// an empty catalogue put in place, another run said to hold the catalogue, or a host path
// shown without its drive's folder.
TEST(ResourcesE2eTest, NoDescriptorLeftIsAFailureOfTheRunNeverAMissingFile) {
  if (UnderRunner()) {
    GTEST_SKIP() << "a limit of open files would be the runner's (wine, an emulator) as well";
  }
  if (kSanitized) {
    // The sanitizers' own checks need descriptors too (a pipe to probe memory): with none left
    // they report faults that are not there.
    GTEST_SKIP() << "no descriptors left for the sanitizers' runtime";
  }
  BbsTree tree;
  AreaBoard(tree, 4, 60);
  const RunResult reference = tree.Run({"board.far"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string catalogue = tree.Read("MASTER.CAT");
  for (const char* threads : {"0", "4"}) {
    // The opening that failed, by the report's line: the catalogue (6), the pointer file
    // (13), a listing (24) and a listed file (41).
    std::string lines_failed;
    bool whole = false;
    for (long limit = 4; limit <= 24; ++limit) {
      SCOPED_TRACE(std::string("threads ") + threads + ", ulimit -n " + std::to_string(limit));
      tree.Write("MASTER.CAT", "OLD\r\n");
      RunOptions options;
      options.args = {"board.far"};
      options.env = {{"KORVANTX_READ_AHEAD", threads}};
      options.openFilesLimit = limit;
      const RunResult result = tree.Run(options);
      // Too few for the loader to open the program's libraries (the limit counts what this
      // process leaves open to the child too): the run did not start.
      if (result.out.empty() &&
          result.err.find("error while loading shared libraries") != std::string::npos) {
        EXPECT_TRUE(lines_failed.empty() && !whole) << result.err;
        continue;
      }
      if (result.status == 0) {
        whole = true;
        EXPECT_TRUE(result.out == reference.out) << result.out.substr(0, 2000);
        EXPECT_EQ(result.err, reference.err);
        EXPECT_TRUE(tree.Read("MASTER.CAT") == catalogue);
        continue;
      }
      EXPECT_FALSE(whole) << "a larger limit failed where a smaller one was enough";
      EXPECT_EQ(result.status, 1) << result.err;
      EXPECT_EQ(tree.Read("MASTER.CAT"), "OLD\r\n");
      EXPECT_TRUE(tree.CataloguesBeingWritten().empty());
      const std::string report = "\r\nToo many files in line ";
      const size_t at = result.out.find(report);
      ASSERT_NE(at, std::string::npos) << result.out.substr(0, 2000) << result.err;
      const size_t digits = at + report.size();
      const std::string line = result.out.substr(digits, result.out.find(' ', digits) - digits);
      lines_failed += line + " ";
      // Up to the report the console is the run's with descriptors enough.
      EXPECT_EQ(reference.out.compare(0, at, result.out, 0, at), 0);
      EXPECT_EQ(result.out.find("Can't open"), std::string::npos);
      EXPECT_NE(
          result.err.find("korvantx: MASTER.CAT left as it was: no file descriptor was left (" +
                          std::string(std::strerror(EMFILE)) + ")\n"),
          std::string::npos)
          << result.err;
      EXPECT_EQ(result.err.find("another run"), std::string::npos) << result.err;
      // No file is said to be missing: the closing line counts none.
      EXPECT_EQ(result.err.find("1 file could not be opened"), std::string::npos) << result.err;
      EXPECT_EQ(result.err.find(": could not be opened"), std::string::npos) << result.err;
      EXPECT_EQ(result.err.find("File not found"), std::string::npos) << result.err;
      EXPECT_NE(result.err.find("Too many open files"), std::string::npos) << result.err;
      for (size_t from = 0; from < result.err.size(); from = result.err.find('\n', from) + 1) {
        EXPECT_EQ(result.err.compare(from, 10, "korvantx: "), 0) << result.err;
      }
      // Host paths follow " as " or " (" and lie under C:'s folder.
      for (const std::string before : {" as /", " (/"}) {
        for (size_t shown = result.err.find(before); shown != std::string::npos;
             shown = result.err.find(before, shown + 1)) {
          const size_t path = shown + before.size() - 1;
          EXPECT_EQ(result.err.compare(path, tree.root().size(), tree.root()), 0) << result.err;
        }
      }
    }
    SCOPED_TRACE(std::string("threads ") + threads + ", reports in lines " + lines_failed);
    EXPECT_TRUE(whole) << "no limit was enough for the run";
    for (const char* line : {"6 ", "13 ", "24 ", "41 "}) {
      EXPECT_NE(lines_failed.find(line), std::string::npos) << "no limit failed in line " << line;
    }
  }
}

// Memory that cannot be had is 7 "Out of memory" through the designed report, the catalogue
// left as it was; never a file or an area skipped, never an uncaught failure. Limits from too
// little to start up to enough for the whole run: each run either does not get going (the
// loader or the start-up itself finds no room: below the run services), reports "Out of
// memory", or writes the whole catalogue.
TEST(ResourcesE2eTest, LittleMemoryIsOutOfMemoryNeverAWrongCatalogue) {
  if (UnderRunner()) {
    GTEST_SKIP() << "a limit of address space would be the runner's (wine, an emulator) too";
  }
  BbsTree tree;
  AreaBoard(tree, 10, 2000);
  const RunResult reference = tree.Run({"board.far"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string catalogue = tree.Read("MASTER.CAT");
  {
    // A sanitizer's shadow memory needs far more room than the run: such a build is not
    // looked at here.
    RunOptions options;
    options.args = {"board.far"};
    options.addressSpaceLimit = 12000L * 1024;
    if (tree.Run(options).status != 0) {
      GTEST_SKIP() << "this build does not run in 12,000 KiB of address space (a sanitizer)";
    }
  }
  int reported = 0;
  int whole = 0;
  int without_threads = 0;
  for (long kib = 4000; kib <= 12000; kib += 200) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    tree.Write("MASTER.CAT", "OLD\r\n");
    RunOptions options;
    options.args = {"board.far"};
    options.addressSpaceLimit = kib * 1024;
    const RunResult result = tree.Run(options);
    if (result.err.find("AddressSanitizer") != std::string::npos ||
        result.err.find("ThreadSanitizer") != std::string::npos) {
      GTEST_SKIP() << "a sanitizer's shadow memory does not fit under a limit of address space";
    }
    EXPECT_EQ(result.err.find("after throwing"), std::string::npos) << result.err;
    // A thread that cannot be had leaves the run without that help, said once.
    std::string errors = result.err;
    const std::string no_thread = "korvantx: no thread could be started for the read-ahead (";
    if (const size_t at = errors.find(no_thread); at != std::string::npos) {
      ++without_threads;
      errors.erase(at, errors.find('\n', at) + 1 - at);
      EXPECT_EQ(errors.find(no_thread), std::string::npos) << "said more than once";
    }
    if (result.status == 0) {
      ++whole;
      EXPECT_TRUE(result.out == reference.out);
      EXPECT_EQ(errors, reference.err);
      EXPECT_TRUE(tree.Read("MASTER.CAT") == catalogue);
      continue;
    }
    EXPECT_TRUE(tree.Read("MASTER.CAT") == "OLD\r\n");
    EXPECT_TRUE(tree.CataloguesBeingWritten().empty());
    if (const size_t at = result.out.find("\r\nOut of memory in line "); at != std::string::npos) {
      ++reported;
      // Up to the report the run went as the run with memory enough.
      EXPECT_EQ(reference.out.compare(0, at, result.out, 0, at), 0);
      EXPECT_EQ(result.status, 1);
      EXPECT_NE(result.err.find("korvantx: MASTER.CAT left as it was: Out of memory "),
                std::string::npos)
          << result.err;
    } else {
      // Not started: the loader, or the start-up before the run services, found no room.
      EXPECT_EQ(result.out.find("Working on pseudo-dir area"), std::string::npos) << result.status;
    }
  }
  EXPECT_GT(reported, 0) << "no limit showed the report";
  EXPECT_GT(whole, 0) << "no limit was enough for the run";
  // Up to 12,000 KiB the room left beside the run fits none of the read-ahead's threads: none
  // is tried, so no start fails and nothing is said of it.
  EXPECT_EQ(without_threads, 0) << "a thread was tried where none fits";
}

}  // namespace
}  // namespace korvantx::e2e
