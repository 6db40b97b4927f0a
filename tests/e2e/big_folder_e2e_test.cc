// A folder of 200,000 names, read whole to match the listed names in any case: the console and
// MASTER.CAT are the expected files in data/, on every system the program is built for (a
// 32-bit one too, where the folder's read positions and the names' table are the largest).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "e2e/bbs_tree.h"

namespace korvantx::e2e {
namespace {

std::string Numbered(const char* format, int n) {
  char name[32];
  std::snprintf(name, sizeof name, format, n);
  return name;
}

TEST(BigFolderE2e, AFolderOf200000Names) {
  constexpr int kNames = 200000;
  BbsTree tree;
  tree.Folder("bbs/big");
  // The listed files, spread over the folder, with sizes and dates of their own; one name on
  // disk in two spellings, one listed name missing.
  const std::set<int> listed = {0, 1, 4095, 65535, 65536, 99999, 100000, 131071, 150001, 199999};
  std::string listing;
  for (const int i : listed) {
    tree.Write("bbs/big/" + Numbered("F%06d.Zip", i),
               std::string(static_cast<size_t>(i % 997), 'b'),
               Utc(1990 + i % 40, 1 + i % 12, 1 + i % 28, i % 24, i % 60));
    listing += Numbered("f%06d.zip", i) + " entry " + std::to_string(i) + " ' Up" +
               std::to_string(i % 7) + "\r\n";
  }
  // The others are empty: links to a few files outside the folder, which cost half the time of
  // as many new files; where a file takes no more links, a new file.
  const std::string folder = tree.HostPath("bbs/big/");
  std::string seed;
  for (int i = 0; i < kNames; ++i) {
    if (listed.count(i) != 0) continue;
    if (i % 10000 == 0) {
      seed = tree.HostPath(Numbered("seed%02d", i / 10000));
      tree.Write(Numbered("seed%02d", i / 10000), "");
    }
    const std::string path = folder + Numbered("F%06d.Zip", i);
    if (::link(seed.c_str(), path.c_str()) == 0) continue;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
  }
  tree.Write("bbs/big/F100000.ZIP", "twin", Utc(2001, 1, 2, 3, 4));
  listing += Numbered("f%06d.zip", kNames) + " not on disk ' Gone\r\n";
  tree.Write("bbs/big/Big.Lst", listing);
  tree.Write("FILES.FAR", "C:\\BBS\\BIG\\BIG.LST A folder of 200,000 files\r\n");

  RunOptions options;
  options.args = {"FILES.FAR"};
  options.timeoutSeconds = 120;
  RunResult result = tree.Run(options);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.out, Expected("a_folder_of_200000_names.out", result.out));
  const std::string catalogue = tree.Read("MASTER.CAT");
  EXPECT_EQ(catalogue, Expected("a_folder_of_200000_names.cat", catalogue));
  EXPECT_EQ(result.err,
            "korvantx: area 1, line 11 of C:\\BBS\\BIG\\BIG.LST: f200000.zip is not found in " +
                ChildPath(tree.HostPath("bbs/big/")) +
                " (case ignored)\nkorvantx: 10 entries catalogued in 1 area; 1 file could not be "
                "opened; 0 lines "
                "skipped; catalogue " +
                ChildPath(tree.HostPath("MASTER.CAT")) + " written\n");
  EXPECT_EQ(result.status, 0);
}

}  // namespace
}  // namespace korvantx::e2e
