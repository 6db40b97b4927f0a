// A run of the whole program in a BBS tree made for the case, checked against what the case
// expects: the console and MASTER.CAT byte for byte against the files kept in data/ under the
// case's name, the exit status and standard error exactly.
#ifndef KORVANTX_TESTS_E2E_EXPECTED_RUN_H_
#define KORVANTX_TESTS_E2E_EXPECTED_RUN_H_

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/bbs_tree.h"

namespace korvantx::e2e {

struct ExpectedRun {
  const char* name;  // also the name of its expected files, <name>.out and <name>.cat
  std::function<void(BbsTree&)> setup;
  std::vector<std::string> args;
  int status;
  std::string err;  // standard error, exactly; @ROOT@ stands for the tree's host folder
  std::map<std::string, std::string> env = {};
};

// Runs the case in a tree of its own and checks all it expects. Where no MASTER.CAT is left,
// the expected .cat file holds "(no MASTER.CAT)". The line that says MASTER.CAT was left as
// it was (or that none was written) is looked at apart: it is there exactly when the run put
// no new catalogue in place; its reasons are the replacement cases'. Under wine the texts the
// Windows build words its own way (help, quoting, FIFOs) are expected in its words.
void ExpectTheRun(const ExpectedRun& run);

void PrintTo(const ExpectedRun& run, std::ostream* os);
// The case's name as the name of its parameterized test.
std::string NameOfRun(const ::testing::TestParamInfo<ExpectedRun>& info);

// Six areas whose listings are empty (bbs/Files/empty.lst), so the next area is the seventh.
std::string SixEmptyAreas();
// The area of the worked example: Advent.ZIP and AREA7.lst listing it, in bbs/Files beside
// an empty listing.
void WorkedExampleArea(BbsTree& tree);

}  // namespace korvantx::e2e

#endif  // KORVANTX_TESTS_E2E_EXPECTED_RUN_H_
