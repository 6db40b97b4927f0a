// A disk that fills while MASTER.CAT is written, by a file size limit or a real small volume:
// the run says so and stops, and no catalogue is left with part of a line.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "e2e/bbs_tree.h"
#include "e2e/small_volume.h"

namespace korvantx::e2e {
namespace {

// Why the cases that fill the disk by a file size limit do not run under wine; a real full
// disk is filled below (AFullVolumeLeavesOnlyWholeLines) for both builds.
constexpr const char* kNoFileSizeLimit =
    "a file size limit (RLIMIT_FSIZE) is POSIX's: Windows has none, and wine reports the EFBIG "
    "it gives as a failure of no kind (a device error), not as a full disk";

// `count` files of one byte, file0.zip on, in bbs/ and listed in that order in bbs/area1.lst.
void FilesArea(BbsTree& tree, int count) {
  std::string listing;
  for (int i = 0; i < count; ++i) {
    std::string name = "file" + std::to_string(i) + ".zip";
    tree.Write("bbs/" + name, "x");
    listing += name + " a file ' Uploader\r\n";
  }
  tree.Write("bbs/area1.lst", listing);
}

// The fault-free catalogue line of fileN.zip in FilesArea.
std::string FileLine(int n) {
  std::string name = "file" + std::to_string(n) + ".zip";
  return name + std::string(13 - name.size(), ' ') + "03/15/91   1       UPLOADER" +
         std::string(37, ' ') + "1\r\n";
}

TEST(FullDiskE2e, AFullDiskWhileWritingIsReportedNotSkipped) {
  if (UnderWine()) {
    GTEST_SKIP() << kNoFileSizeLimit;
  }
  BbsTree tree;
  FilesArea(tree, 20);
  tree.Write("ptr.far", Lines({"C:\\BBS\\AREA1.LST x"}));
  RunOptions options;
  options.args = {"ptr.far"};
  options.fileSizeLimit = 600;  // the first 512-byte block fits, the second does not
  RunResult result = tree.Run(options);
  EXPECT_EQ(result.out.find("Can't open"), std::string::npos);
  EXPECT_NE(result.out.find("\r\nDisk full in line 52 of module KORVANTM at address "),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.status, 1);
  // The run did not finish: no catalogue where there was none, and no part of one.
  EXPECT_FALSE(tree.Exists("MASTER.CAT"));
  EXPECT_TRUE(tree.CataloguesBeingWritten().empty());
  // No disk is full: the file size limit was reached, said with the system's reason, how far
  // the run had come and what to do.
  EXPECT_NE(result.err.find("korvantx: no MASTER.CAT was written: the file size limit (ulimit -f)"
                            " was reached (File too large) after 12 entries catalogued in 1"
                            " area; raise the limit (ulimit -f unlimited) and run korvantx"
                            " again\n"),
            std::string::npos)
      << result.err;
}

TEST(FullDiskE2e, AFullDiskLeavesOnlyWholeLines) {
  static const struct {
    const char* name;
    int entries;
    long limit;        // bytes the disk takes
    bool inPlace;      // MASTER.CAT is a symbolic link, so it is written in place
    size_t lines;      // whole lines left in a file written in place
    const char* step;  // the line the report names
  } cases[] = {
      // Replaced in one step: the run did not finish, so the old catalogue stays.
      {"second block cut", 20, 600, false, 0, "52"},
      {"last block at the close", 2, 100, false, 0, "500"},
      // Written in place: the file keeps the whole lines that reached it.
      {"in place, second block cut", 20, 600, true, 7, "52"},
      {"in place, third block cut", 20, 1100, true, 13, "52"},
      {"in place, last block at the close", 2, 100, true, 1, "500"},
      {"in place, not one line fits", 2, 50, true, 0, "500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (UnderWine()) GTEST_SKIP() << kNoFileSizeLimit;
    BbsTree tree;
    FilesArea(tree, c.entries);
    tree.Write("ptr.far", Lines({"C:\\BBS\\AREA1.LST x"}));
    std::string catalogue_name = "MASTER.CAT";
    tree.Write("MASTER.CAT", "OLD\r\n");
    if (c.inPlace) {
      std::filesystem::remove(tree.HostPath("MASTER.CAT"));
      tree.Write("lists/real.cat", "OLD\r\n");
      tree.Symlink("MASTER.CAT", "lists/real.cat");
      catalogue_name = "lists/real.cat";
    }
    RunOptions options;
    options.args = {"ptr.far"};
    options.fileSizeLimit = c.limit;
    RunResult result = tree.Run(options);
    EXPECT_NE(result.out.find(std::string("\r\nDisk full in line ") + c.step + " of module "),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.status, 1);
    std::string expected;
    for (size_t i = 0; i < c.lines; ++i) expected += FileLine(static_cast<int>(i));
    if (!c.inPlace) expected = "OLD\r\n";
    EXPECT_EQ(tree.Read(catalogue_name), expected)
        << "a catalogue written in place must end with the last whole line before the full "
           "disk; one replaced in one step must be the old one";
    EXPECT_TRUE(tree.CataloguesBeingWritten().empty());
  }
}

// A volume of 8 KiB (a tmpfs) holds the working directory, so the catalogue fills it: the
// system's own "disk full" (ENOSPC, ERROR_DISK_FULL on Windows) ends the run with the report,
// and the old catalogue stays, with no part of the new one beside it.
TEST(FullDiskE2e, AFullVolumeLeavesOnlyWholeLines) {
  BbsTree tree;
  tree.Folder("full");
  const std::string volume = tree.HostPath("full");
  const SmallVolume small(volume, "size=8k");
  if (!small.Mounted()) {
    GTEST_SKIP() << "mounting a small volume (a tmpfs) needs root";
  }
  FilesArea(tree, 200);
  tree.Write("ptr.far", Lines({"C:\\BBS\\AREA1.LST x"}));
  RunOptions options;
  options.args = {"C:\\PTR.FAR"};
  options.cwd = "full";
  RunResult result = tree.Run(options);
  EXPECT_NE(result.out.find("\r\nDisk full in line 52 of module KORVANTM at address "),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("Can't open"), std::string::npos);
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(tree.Exists("full/MASTER.CAT"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(volume),
                          std::filesystem::directory_iterator()),
            0)
      << "the new file and the lock file stay on the volume";
}

// A catalogue line that a long file name puts on two lines of the file is one line: a disk
// that fills right after its first part takes the whole of it away (seen in a catalogue
// written in place; one replaced in one step stays as it was).
TEST(FullDiskE2e, AFullDiskNeverKeepsHalfOfATwoPartLine) {
  if (UnderWine()) {
    GTEST_SKIP() << "a file size limit (RLIMIT_FSIZE) is POSIX's; under it wine cannot start";
  }
  BbsTree tree;
  std::string listing, whole;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "longfilename0" + std::to_string(i) + ".zip";  // 18 characters
    tree.Write("bbs/" + name, "x", Utc(1991, 3, 15));
    listing += name + " a file ' Uploader\r\n";
    whole += name + "\r\n" + std::string(13, ' ') + "03/15/91   1       UPLOADER" +
             std::string(37, ' ') + "1\r\n";  // 100 bytes
  }
  tree.Write("bbs/area1.lst", listing);
  tree.Write("ptr.far", Lines({"C:\\BBS\\AREA1.LST x"}));
  tree.Write("lists/real.cat", "OLD\r\n");
  tree.Symlink("MASTER.CAT", "lists/real.cat");
  RunOptions options;
  options.args = {"ptr.far"};
  // Five whole lines, then the first part of the sixth: "longfilename05.zip" and its CR LF.
  options.fileSizeLimit = 520;
  RunResult result = tree.Run(options);
  EXPECT_NE(result.out.find("\r\nDisk full in line "), std::string::npos) << result.out;
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(tree.Read("lists/real.cat"), whole.substr(0, 500));
}

TEST(FullDiskE2e, AFullDiskAtTheLastBlockIsReportedOnLine500) {
  if (UnderWine()) {
    GTEST_SKIP() << kNoFileSizeLimit;
  }
  BbsTree tree;
  tree.Write("bbs/a.zip", "a");
  tree.Write("bbs/b.zip", "b");
  tree.Write("bbs/area1.lst", Lines({"a.zip x ' U", "b.zip x ' U"}));
  tree.Write("ptr.far", Lines({"C:\\BBS\\AREA1.LST x"}));
  RunOptions options;
  options.args = {"ptr.far"};
  options.fileSizeLimit = 100;
  RunResult result = tree.Run(options);
  EXPECT_NE(result.out.find("\r\nDisk full in line 500 of module KORVANTM at address "),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.status, 1);
}

// A run that ends before the end of its pointer file still writes its last block as the
// design has it, so a disk that is full then is reported (then the new file is discarded and
// the old catalogue stays): the sysop learns the disk is full. 52 entries make 4,160 bytes of
// catalogue: eight whole blocks and 64 bytes left for the close, where 4 KiB are free.
TEST(FullDiskE2e, AFullDiskAtTheLastBlockOfAnEarlyEndIsReported) {
  static const struct {
    const char* name;
    std::vector<std::string> pointer;
    bool onVolume;  // a tmpfs fills up; otherwise a file size limit stands for the disk
    const char* line;
    const char* lastMessage;  // the console's last line before the report
  } cases[] = {
      {"after the abort message",
       {"C:\\BBS\\AREA1.LST x", "BAD.LST y"},
       false,
       "23",
       "Check pathing in statements. Aborting this program."},
      {"after the abort message, a full volume",
       {"C:\\BBS\\AREA1.LST x", "BAD.LST y"},
       true,
       "23",
       "Check pathing in statements. Aborting this program."},
      {"after an early stop",
       {"C:\\BBS\\AREA1.LST x", "", "C:\\BBS\\AREA1.LST z"},
       false,
       "500",
       "Working on pseudo-dir area :C:\\BBS\\AREA1.LST              1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.onVolume && UnderWine()) continue;  // no file size limit there
    BbsTree tree;
    FilesArea(tree, 52);
    tree.Write("ptr.far", Lines(c.pointer));
    RunOptions options;
    options.args = {"C:\\PTR.FAR"};
    std::string folder;  // where the catalogue is written, in the tree
    std::unique_ptr<SmallVolume> small;
    if (c.onVolume) {
      // 12 KiB: a page for the old catalogue, one for the lock file, one for the new file.
      tree.Folder("full");
      small = std::make_unique<SmallVolume>(tree.HostPath("full"), "size=12k");
      if (!small->Mounted()) {
        std::printf("%s: left out, mounting a small volume (a tmpfs) needs root\n", c.name);
        continue;
      }
      options.cwd = "full";
      folder = "full/";
    } else {
      options.fileSizeLimit = 4096;
    }
    tree.Write(folder + "MASTER.CAT", "OLD\r\n");
    const RunResult result = tree.Run(options);
    EXPECT_NE(result.out.find(std::string(c.lastMessage) + "\r\n\r\nDisk full in line " + c.line +
                              " of module KORVANTM at address "),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("Can't open"), std::string::npos);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(tree.Read(folder + "MASTER.CAT"), "OLD\r\n");
    // The folder whose disk is full (or the file size limit), the system's reason, and how far
    // the run had come.
    const std::string reason = c.onVolume ? "the disk of " + ChildPath(tree.HostPath(folder)) +
                                                " is full (" + std::strerror(ENOSPC) + ")"
                                          : "the file size limit (ulimit -f) was reached (" +
                                                std::string(std::strerror(EFBIG)) + ")";
    EXPECT_NE(result.err.find("korvantx: MASTER.CAT left as it was: " + reason +
                              " after 52 entries catalogued in "),
              std::string::npos)
        << result.err;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.HostPath(folder)),
                            std::filesystem::directory_iterator()),
              c.onVolume ? 1 : 3)
        << "the new file or the lock file stays beside the old catalogue";
  }
}
}  // namespace
}  // namespace korvantx::e2e
