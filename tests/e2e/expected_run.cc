#include "e2e/expected_run.h"

#include <string>

namespace korvantx::e2e {
namespace {

// What an expected .cat file holds where no MASTER.CAT may be.
const std::string kNoCatalogue = "(no MASTER.CAT)\n";

}  // namespace

void ExpectTheRun(const ExpectedRun& run) {
  BbsTree tree;
  run.setup(tree);
  const bool hadCatalogue = tree.Exists("MASTER.CAT");
  RunOptions options;
  options.args = run.args;
  options.env = run.env;
  RunResult result = tree.Run(options);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.out, Expected(std::string(run.name) + ".out", result.out));
  // A run that did not finish leaves no catalogue where there was none.
  std::string catalogue = tree.Exists("MASTER.CAT") ? tree.Read("MASTER.CAT") : kNoCatalogue;
  EXPECT_EQ(catalogue, Expected(std::string(run.name) + ".cat", catalogue));
  EXPECT_EQ(result.status, run.status);
  std::string err = run.err;
  // The usage names the platform's own spelling of help.
  if (const size_t help = err.find("(korvantx --help tells more)");
      UnderWine() && help != std::string::npos) {
    err.replace(help, 28, "(korvantx /? tells more)");
  }
  // Wine shows a Windows program no FIFO at all: from there it is not in its folder.
  if (const size_t fifo = err.find("pipe is no plain file (a pipe, socket or device), so it is"
                                   " not read: @ROOT@/bbs/files/pipe");
      UnderWine() && fifo != std::string::npos) {
    err.replace(fifo, 90, "pipe is not found in @ROOT@/bbs/files/ (case ignored)");
  }
  // A command to type is quoted as cmd quotes.
  if (const size_t quoted = err.find("as in korvantx 'files.far'");
      UnderWine() && quoted != std::string::npos) {
    err.replace(quoted, 26, "as in korvantx \"files.far\"");
  }
  // cmd takes no "\\" away: the hint about quoting is for a POSIX shell only.
  if (const size_t hint = err.find("korvantx: the name ");
      UnderWine() && hint != std::string::npos) {
    err.erase(hint, err.find('\n', hint) + 1 - hint);
  }
  // The line that says MASTER.CAT was left as it was is looked at apart (its reasons are the
  // replacement tests'): it is there exactly when the run put no new catalogue in place, and
  // where there was none it says that none was written.
  std::string errors = result.err;
  const size_t left = errors.find(hadCatalogue ? "korvantx: MASTER.CAT left as it was: "
                                               : "korvantx: no MASTER.CAT was written: ");
  if (left != std::string::npos) errors.erase(left, errors.find('\n', left) + 1 - left);
  const bool finished = result.status == 0 || result.err.find(" cut short") != std::string::npos;
  EXPECT_EQ(left != std::string::npos, !finished) << result.err;
  EXPECT_EQ(errors, Rooted(err, tree));
}

void PrintTo(const ExpectedRun& run, std::ostream* os) { *os << run.name; }

std::string NameOfRun(const ::testing::TestParamInfo<ExpectedRun>& info) {
  return std::string(info.param.name);
}

std::string SixEmptyAreas() {
  std::string out;
  for (int i = 0; i < 6; ++i) out += "C:\\BBS\\FILES\\EMPTY.LST Nothing here\r\n";
  return out;
}

void WorkedExampleArea(BbsTree& t) {
  t.Write("bbs/Files/empty.lst", "");
  t.Write("bbs/Files/Advent.ZIP", std::string(45123, 'a'), Utc(1991, 3, 15, 10, 30));
  t.Write("bbs/Files/AREA7.lst", Lines({"advent.zip  Cave adventure game  ' Night Owl"}));
}

}  // namespace korvantx::e2e
