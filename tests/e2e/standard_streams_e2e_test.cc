// A run started with standard streams closed: no file of the run takes a standard stream's
// number, so nothing meant for the console or standard error lands in one of its files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/background_run.h"
#include "e2e/bbs_tree.h"

namespace korvantx::e2e {
namespace {

// Started with standard streams closed, a run writes its catalogue as any other, and the
// lock on it names the run: a second run started meanwhile says which process holds it
// (when standard error was closed, the first problem line took its place in the lock file).
TEST(StandardStreamsE2eTest, ClosedStandardStreamsTakeNoFileOfTheRun) {
  if (UnderRunner()) GTEST_SKIP() << "the runner (wine, an emulator) opens files of its own first";
  static const struct {
    const char* name;
    std::vector<int> closed;
  } cases[] = {
      {"0, 1 and 2 closed", {0, 1, 2}},
      {"1 and 2 closed", {1, 2}},
      {"standard error closed", {2}},
      {"standard input closed", {0}},
  };
  BbsTree tree;
  // A file missing at the start, so standard error gets a line early; then a long run.
  tree.Write("bbs/game.zip", std::string(1234, 'g'), Utc(1992, 6, 1));
  tree.Write("bbs/first.lst", "GONE.ZIP  not there  ' Sysop\r\n");
  std::string listing;
  for (int i = 0; i < 1000; ++i)
    listing += "GAME.ZIP  A game  ' Player " + std::to_string(i) + "\r\n";
  tree.Write("bbs/games.lst", listing);
  std::string pointer = "C:\\BBS\\FIRST.LST First\r\n";
  for (int i = 0; i < 100; ++i) pointer += "C:\\BBS\\GAMES.LST Games\r\n";
  tree.Write("board.far", pointer);
  const RunResult reference = tree.Run({"board.far"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string catalogue = tree.Read("MASTER.CAT");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree.Write("MASTER.CAT", "OLD\r\n");
    BackgroundRun first(tree, {"board.far"}, c.closed);
    first.AwaitThat([&] { return tree.SizeBeingWritten() > 0; });
    ASSERT_GT(tree.SizeBeingWritten(), 0);
    const RunResult second = tree.Run({"board.far"});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("another run is writing it (korvantx process " +
                              std::to_string(first.pid()) + " since "),
              std::string::npos)
        << second.err;
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_TRUE(tree.Read("MASTER.CAT") == catalogue);
    EXPECT_TRUE(tree.CataloguesBeingWritten().empty());
  }
}

}  // namespace
}  // namespace korvantx::e2e
