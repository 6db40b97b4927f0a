/*
 * Runs LinuxFileSystem against real folder trees and checks what callers see through DOS paths:
 * which host file a name reaches, which error comes back, and how often a folder is read. Most
 * tests build a TempTree, map a drive letter onto it through the fake environment given to MakeFs,
 * and then compare the answers with the host files, which TempTree reads past the file system
 * under test. The directory_reads() counter is how the tests see the caching of folder listings.
 * Later parts cover a terminal, the fault-injecting wrapper, waits interrupted by signals, and
 * files opened in advance by the read-ahead.
 */
#include "host/linux/linux_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/keyboard_requests.h"
#include "support/faulty_file_system.h"

namespace korvantx::host {
namespace {

// A temporary folder tree, removed again at the end of the test.
class TempTree {
 public:
  // Makes a fresh folder under TMPDIR, or under /tmp when TMPDIR is unset or empty, and keeps its
  // resolved path. Tests compare drive folders with root() as plain text, so root() must hold no
  // symbolic links.
  TempTree() {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp needs the name to end in six X and writes the unique letters over them in place, so
    // the template has to be a string it can change.
    std::string templ =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/korvantx-fs-XXXXXX";
    char* made = ::mkdtemp(templ.data());
    if (made == nullptr) {
      ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
      return;
    }
    // With a null second argument realpath allocates the result; it is copied into root_ and then
    // given back with free.
    char* real = ::realpath(made, nullptr);
    root_ = real;
    std::free(real);
  }
  // Gives the owner full rights on the top folder before removing it, since a folder that can't be
  // written or entered can't be emptied. The error_code overloads keep a failing cleanup from
  // throwing out of the destructor.
  ~TempTree() {
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
  }

  const std::string& root() const { return root_; }
  // An empty name gives the root itself, with no slash at the end; Dir, File, Content and Names
  // all build their host paths here.
  std::string Path(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

  void Dir(const std::string& rel) const { std::filesystem::create_directories(Path(rel)); }
  // Makes the folders on the way as needed and writes the content straight through the host calls.
  // A file that already exists under exactly this spelling is cut and written anew; one that
  // differs in case is a separate file.
  void File(const std::string& rel, const std::string& content = "") const {
    std::filesystem::path p(Path(rel));
    std::filesystem::create_directories(p.parent_path());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failing ASSERT returns from this helper only: the test that called it is marked as failed
    // but runs on.
    ASSERT_GE(fd, 0) << rel;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
  }
  // Reads with plain host calls, so a check of what was written does not lean on the code being
  // tested. "<missing>" tells a file that can't be opened from an empty one, which gives "".
  std::string Content(const std::string& rel) const {
    std::string out;
    int fd = ::open(Path(rel).c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
  }
  // The names in a folder as they stand on disk, in byte order.
  std::vector<std::string> Names(const std::string& rel) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Path(rel))) {
      names.push_back(e.path().filename().string());
    }
    // A directory iterator promises no order. Sorting by byte puts upper case before lower, so
    // "MASTER.CAT" comes before "other.txt".
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string root_;
};

using Env = std::map<std::string, std::string>;

// Builds a file system whose environment is the given map and whose current directory is `cwd`, so
// a test neither depends on nor changes those of the process. The map is captured by value, so the
// lookup stays valid after the caller's map is gone. `cached` bounds how many folder listings are
// kept.
std::unique_ptr<LinuxFileSystem> MakeFs(const Env& env, const std::string& cwd,
                                        std::string* error = nullptr,
                                        size_t cached = DirectoryIndex::kDefaultCapacity) {
  // Gives Make somewhere to put its message when the caller asks for none.
  std::string ignored;
  return LinuxFileSystem::Make(
      [env](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
      },
      cwd, error != nullptr ? error : &ignored, cached);
}

// Turns an absolute host path into the form CurrentDirectory reports: no drive and no leading
// separator, "\" between the parts, a-z upper-cased. "/tmp/bbs" becomes "TMP\BBS" and "/" becomes
// "". The path must not be empty, since its first character is dropped.
std::string DosForm(const std::string& host) {
  std::string out;
  for (char c : host.substr(1)) {
    out.push_back(c == '/' ? '\\' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c);
  }
  return out;
}

// Opens for reading, reads everything and closes; "<errno N>" when the open fails.
std::string ReadAll(FileSystem& fs, const std::string& dos_path) {
  OpenedFile f;
  HostStatus st = fs.OpenRead(dos_path, &f);
  if (!st.ok()) return "<errno " + std::to_string(st.err) + ">";
  std::string out;
  char buf[64];
  // Reading stops at the first read that gives no bytes or fails. The 64-byte buffer makes longer
  // content take several reads.
  size_t got = 0;
  while (fs.Read(f.handle, buf, sizeof buf, &got).ok() && got > 0) out.append(buf, got);
  EXPECT_TRUE(fs.Close(f.handle).ok());
  return out;
}

// ---------------------------------------------------------------------------------------------

TEST(LinuxFileSystemTest, DriveTableFromEnvironment) {
  TempTree tree;
  tree.Dir("bbs/files/new");
  tree.Dir("other");
  const std::string r = tree.root();
  // Each row gives an environment and a current directory, and the drive and DOS directory that
  // must follow. The drive with the deepest folder holding the current directory wins: with C on
  // "/", D on bbs and E on bbs/files, the directory bbs/files/new is drive E at "NEW". If two
  // drives share that folder, the lower letter is taken.
  static const struct {
    const char* name;
    Env env;
    std::string cwd;  // relative to the tree
    char drive;
    std::string dir;                      // DOS current directory of that drive
    std::map<char, std::string> folders;  // expected drive folders ("" = not mapped)
  } cases[] = {
      {"C is the root by default",
       {},
       "bbs/files",
       'C',
       DosForm(r + "/bbs/files"),
       {{'C', "/"}, {'D', ""}, {'Z', ""}}},
      {"empty value counts as not set",
       {{"KORVANTX_DRIVE_C", ""}},
       "bbs",
       'C',
       DosForm(r + "/bbs"),
       {{'C', "/"}}},
      {"mapped drive holding the cwd",
       {{"KORVANTX_DRIVE_D", r + "/bbs"}},
       "bbs/files",
       'D',
       "FILES",
       {{'C', "/"}, {'D', r + "/bbs"}}},
      {"deepest folder wins",
       {{"KORVANTX_DRIVE_D", r + "/bbs"}, {"KORVANTX_DRIVE_E", r + "/bbs/files"}},
       "bbs/files/new",
       'E',
       "NEW",
       {{'D', r + "/bbs"}, {'E', r + "/bbs/files"}}},
      {"cwd is the drive's folder itself",
       {{"KORVANTX_DRIVE_C", r + "/bbs"}},
       "bbs",
       'C',
       "",
       {{'C', r + "/bbs"}}},
      {"relative folder from the cwd",
       {{"KORVANTX_DRIVE_D", "bbs/files"}},
       "",
       'C',
       DosForm(r),
       {{'D', r + "/bbs/files"}}},
      {"relative folder with ..",
       {{"KORVANTX_DRIVE_D", "../other/."}},
       "bbs",
       'C',
       DosForm(r + "/bbs"),
       {{'D', r + "/other"}}},
      {"trailing slash and doubled slashes",
       {{"KORVANTX_DRIVE_Z", r + "//bbs/"}},
       "bbs",
       'Z',
       "",
       {{'Z', r + "/bbs"}}},
      {"same folder twice: the first letter",
       {{"KORVANTX_DRIVE_F", r + "/bbs"}, {"KORVANTX_DRIVE_E", r + "/bbs"}},
       "bbs/files",
       'E',
       "FILES",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // The current directory is handed over as text; the process itself stays where it is. A
    // relative drive folder is resolved against this text, so "../other/." seen from bbs gives the
    // folder other.
    auto fs = MakeFs(c.env, tree.Path(c.cwd), &error);
    ASSERT_NE(fs, nullptr) << error;
    EXPECT_EQ(fs->CurrentDrive(), c.drive);
    std::string dir = "?";
    EXPECT_TRUE(fs->CurrentDirectory(c.drive, &dir));
    EXPECT_EQ(dir, c.dir);
    for (const auto& [letter, folder] : c.folders) {
      EXPECT_EQ(fs->DriveExists(letter), !folder.empty()) << letter;
      EXPECT_EQ(fs->DriveFolder(letter), folder) << letter;
      // Only the current drive starts below its root; each other mapped drive must report an empty
      // directory.
      if (!folder.empty() && letter != c.drive) {
        EXPECT_TRUE(fs->CurrentDirectory(letter, &dir));
        EXPECT_EQ(dir, "") << "another drive's current directory is its root: " << letter;
      }
    }
    // No row maps Q, so asking for its directory must fail. '@' is the character just before 'A'
    // and checks the lower edge of the range of letters.
    EXPECT_FALSE(fs->CurrentDirectory('Q', &dir));
    EXPECT_FALSE(fs->DriveExists('@'));
  }
}

// Start-up must give no file system, rather than guess a drive, when the current directory lies in
// no mapped folder. C covers the whole host tree only while it is not set, so pointing it
// elsewhere leaves a directory outside it without a drive.
TEST(LinuxFileSystemTest, StartUpFailsWhenNoDriveHoldsTheCwd) {
  TempTree tree;
  tree.Dir("bbs");
  tree.Dir("other");
  static const struct {
    const char* name;
    Env env;
    std::string cwd;
  } errors[] = {
      {"C moved away from the cwd", {{"KORVANTX_DRIVE_C", "/nonexistent-korvantx"}}, "other"},
      {"only a sibling mapped", {{"KORVANTX_DRIVE_C", "../bbs"}}, "other"},
      {"relative cwd", {}, ""},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.name);
    std::string error;
    // An empty cwd in the table stands for a relative one, which must be refused even though C is
    // then the host root.
    const std::string cwd = e.cwd.empty() ? "relative/dir" : tree.Path(e.cwd);
    EXPECT_EQ(MakeFs(e.env, cwd, &error), nullptr);
    // The message has to name the directory that no drive holds, and has to fit on one line.
    EXPECT_NE(error.find(cwd), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line on standard error";
  }
}

// Uses the environment of the process itself, so the variable is set just around the call and
// taken away before the first ASSERT; a failure that returns early then leaves nothing behind for
// later tests.
TEST(LinuxFileSystemTest, FromProcessReadsTheRealEnvironment) {
  TempTree tree;
  ASSERT_EQ(::setenv("KORVANTX_DRIVE_K", tree.root().c_str(), 1), 0);
  std::string error;
  auto fs = LinuxFileSystem::FromProcess(&error);
  ::unsetenv("KORVANTX_DRIVE_K");
  ASSERT_NE(fs, nullptr) << error;
  EXPECT_EQ(fs->DriveFolder('K'), tree.root());
  // The current drive depends on where the tests are started, so the check is only that it is a
  // mapped one.
  EXPECT_TRUE(fs->DriveExists(fs->CurrentDrive()));
}

// Each file holds a word of its own, so the content read back tells which host file a DOS name was
// matched to.
TEST(LinuxFileSystemTest, NamesMatchIgnoringCase) {
  TempTree tree;
  tree.File("Bbs/fILES/advent.zip", "advent");
  tree.File("Bbs/fILES/MiXeD.Txt", "mixed");
  tree.File("Bbs/fILES/DUAL.TXT", "exact");
  tree.File("Bbs/fILES/dual.txt", "lower");
  // None of these three is spelt DUP.TXT, so byte order decides. 'D' sorts before 'd', which makes
  // Dup.txt the match, although it is not the one created first.
  tree.File("Bbs/fILES/dUP.txt", "dUP");
  tree.File("Bbs/fILES/Dup.txt", "Dup");
  tree.File("Bbs/fILES/duP.TXT", "duP");
  tree.File("Bbs/fILES/averyveryverylongname.archive", "long");
  tree.File("Bbs/fILES/a+b,c[1].zip", "odd");
  auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root());
  ASSERT_NE(fs, nullptr);
  static const struct {
    const char* dos_path;
    const char* content;
  } cases[] = {
      {"D:\\BBS\\FILES\\ADVENT.ZIP", "advent"},
      {"D:\\BBS\\FILES\\MIXED.TXT", "mixed"},
      {"D:\\BBS\\FILES\\DUAL.TXT", "exact"},  // the entry spelt exactly so first
      {"D:\\BBS\\FILES\\DUP.TXT", "Dup"},     // else the first in byte order
      {"D:\\BBS\\FILES\\AVERYVERYVERYLONGNAME.ARCHIVE", "long"},  // never cut to 8.3
      {"D:\\BBS\\FILES\\A+B,C[1].ZIP", "odd"},
      {"D:\\BBS\\FILES\\ADVENT", "<errno 2>"},
      {"D:\\BBS\\FILES\\ADVENT.ZI", "<errno 2>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadAll(*fs, c.dos_path), c.content) << c.dos_path;
  }
}

TEST(LinuxFileSystemTest, CreatedFileHasTheUpperCasedNameAndIsFoundAtOnce) {
  TempTree tree;
  tree.File("bbs/other.txt");
  auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.Path("bbs"));
  ASSERT_NE(fs, nullptr);
  OpenedFile f;
  // Cache the folder's listing first, then create in it.
  EXPECT_EQ(fs->OpenWrite("D:\\BBS\\MASTER.CAT", &f).err, ENOENT);
  // The folder BBS is there and only the file is missing, so the failure must not be blamed on the
  // folder.
  EXPECT_FALSE(fs->OpenWrite("D:\\BBS\\MASTER.CAT", &f).inFolder);
  // Taken once the listing of BBS is kept; from here on, creating, opening and finding the file by
  // its exact name must cost no further folder read.
  const size_t reads = fs->directory_reads();
  // The DOS name is given in lower case, yet the entry on disk must come out in upper case.
  ASSERT_TRUE(fs->Create("D:\\BBS\\master.cat", &f).ok());
  size_t wrote = 0;
  ASSERT_TRUE(fs->Write(f.handle, "line\r\n", 6, &wrote).ok());
  EXPECT_EQ(wrote, 6u);
  ASSERT_TRUE(fs->Close(f.handle).ok());
  EXPECT_EQ(tree.Names("bbs"), (std::vector<std::string>{"MASTER.CAT", "other.txt"}));

  EXPECT_EQ(ReadAll(*fs, "D:\\BBS\\MASTER.CAT"), "line\r\n");
  FoundEntry found;
  // A name without drive or folder is looked up in the current directory, which is BBS on D: here
  // because the tree's bbs folder was passed as the current directory.
  EXPECT_EQ(fs->FindFirst("MASTER.CAT", 0, &found), FindStatus::kFound);
  EXPECT_EQ(found.name, "MASTER.CAT");
  EXPECT_EQ(fs->directory_reads(), reads) << "the new name went into the cached listing";
  // The wildcard search comes after the count was compared: it must list the new file, but whether
  // it reads the folder again is left open.
  EXPECT_EQ(fs->FindFirst("*.CAT", 0, &found), FindStatus::kFound);
  EXPECT_EQ(found.name, "MASTER.CAT");
}

TEST(LinuxFileSystemTest, OpenWriteKeepsContentsUntilTruncateHere) {
  TempTree tree;
  tree.File("master.cat", "old contents of the catalogue");
  auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root());
  ASSERT_NE(fs, nullptr);
  OpenedFile f;
  ASSERT_TRUE(fs->OpenWrite("D:\\MASTER.CAT", &f).ok());
  EXPECT_FALSE(f.charDevice);
  EXPECT_EQ(tree.Content("master.cat"), "old contents of the catalogue");
  size_t wrote = 0;
  ASSERT_TRUE(fs->Write(f.handle, "NEW", 3, &wrote).ok());
  // Opening for writing starts at offset 0 and cuts nothing, so the three bytes replace "old" and
  // the rest stays until TruncateHere cuts the file at the current position, offset 3.
  EXPECT_EQ(tree.Content("master.cat"), "NEW contents of the catalogue");
  ASSERT_TRUE(fs->TruncateHere(f.handle).ok());
  ASSERT_TRUE(fs->Close(f.handle).ok());
  EXPECT_EQ(tree.Content("master.cat"), "NEW");
  EXPECT_EQ(tree.Names(""), std::vector<std::string>{"master.cat"}) << "no second file made";

  // Opened again with nothing written, the position is 0, so the same call leaves an empty file.
  ASSERT_TRUE(fs->OpenWrite("D:\\MASTER.CAT", &f).ok());
  ASSERT_TRUE(fs->TruncateHere(f.handle).ok());
  ASSERT_TRUE(fs->Close(f.handle).ok());
  EXPECT_EQ(tree.Content("master.cat"), "") << "cut at the start when nothing was written";
}

// Opens and searches for 500 names, 1000 lookups in all. Were a listing fetched for each lookup,
// the count would grow with the number of files; it must stay at two.
TEST(LinuxFileSystemTest, OneDirectoryReadPerFolder) {
  TempTree tree;
  constexpr int kFiles = 500;
  for (int i = 0; i < kFiles; ++i) tree.File("area/file" + std::to_string(i) + ".zip");
  auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root());
  ASSERT_NE(fs, nullptr);
  for (int i = 0; i < kFiles; ++i) {
    OpenedFile f;
    ASSERT_TRUE(fs->OpenRead("D:\\AREA\\FILE" + std::to_string(i) + ".ZIP", &f).ok()) << i;
    fs->Close(f.handle);
    FoundEntry found;
    ASSERT_EQ(fs->FindFirst("D:\\AREA\\FILE" + std::to_string(i) + ".ZIP", 0, &found),
              FindStatus::kFound);
  }
  EXPECT_EQ(fs->directory_reads(), 2u) << "the drive's folder and AREA, once each";
}

TEST(LinuxFileSystemTest, EntriesMadeOrRemovedByOthersAreSeen) {
  TempTree tree;
  tree.File("area/first.zip", "1");
  tree.File("area/gone.zip", "g");
  auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root());
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(ReadAll(*fs, "D:\\AREA\\FIRST.ZIP"), "1");  // AREA is read and kept
  // Both changes are made behind the file system's back, after the listing of AREA was kept. A
  // name missing from the kept listing must lead to a new look at the folder, and a name still in
  // it must not be reported once the file is gone.
  tree.File("area/Late.Zip", "late");
  ASSERT_EQ(::unlink(tree.Path("area/gone.zip").c_str()), 0);
  EXPECT_EQ(ReadAll(*fs, "D:\\AREA\\LATE.ZIP"), "late");
  EXPECT_EQ(ReadAll(*fs, "D:\\AREA\\GONE.ZIP"), "<errno 2>");
  FoundEntry e;
  EXPECT_EQ(fs->FindFirst("D:\\AREA\\GONE.ZIP", 0, &e), FindStatus::kFileNotFound);
  ASSERT_EQ(fs->FindFirst("D:\\AREA\\*.ZIP", 0, &e), FindStatus::kFound);
  // Results come in byte order of the names on disk, so "Late.Zip" is given before "first.zip".
  EXPECT_EQ(e.name, "Late.Zip");
  ASSERT_EQ(fs->FindNext(&e), FindStatus::kFound);
  EXPECT_EQ(e.name, "first.zip");
  EXPECT_EQ(fs->FindNext(&e), FindStatus::kNoMoreFiles);
}

TEST(LinuxFileSystemTest, ANameWhoseCaseChangedOnDiskIsOpenedAfterOneMoreRead) {
  // The kept listing still spells the file "b.zip" when an upload tool renames it to upper
  // case: the open of the old spelling fails, the folder is read again and the open made once
  // more under the new spelling.
  TempTree tree;
  tree.File("area/a.zip", "a");
  tree.File("area/b.zip", "b");
  auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root());
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(ReadAll(*fs, "D:\\AREA\\A.ZIP"), "a");
  // Counted after the first open, so the two checks further on count just the extra reads: one for
  // the renamed file and one more for the removed file.
  const size_t reads = fs->directory_reads();
  ASSERT_EQ(::rename(tree.Path("area/b.zip").c_str(), tree.Path("area/B.ZIP").c_str()), 0);
  EXPECT_EQ(ReadAll(*fs, "D:\\AREA\\B.ZIP"), "b");
  EXPECT_EQ(fs->directory_reads(), reads + 1) << "AREA once more, and only once";
  FoundEntry e;
  ASSERT_EQ(fs->FindFirst("D:\\AREA\\B.ZIP", 0, &e), FindStatus::kFound);
  // The search gives the new spelling, which shows that the second reading replaced the old
  // listing.
  EXPECT_EQ(e.name, "B.ZIP");
  // A file that is really gone is still reported missing, after the one reading.
  ASSERT_EQ(::unlink(tree.Path("area/a.zip").c_str()), 0);
  EXPECT_EQ(ReadAll(*fs, "D:\\AREA\\A.ZIP"), "<errno 2>");
  EXPECT_EQ(fs->directory_reads(), reads + 2);
}

TEST(LinuxFileSystemTest, AFolderIsReadAgainOnlyWhenItsStatusChanged) {
  // Whether a folder changed is told by its status now against its status when it was read,
  // never by the clock: a folder dated in the future (or far in the past) is read once for
  // any number of missing names, and once more after an entry is added.
  static const struct {
    const char* name;
    time_t offset;  // the folder's time against now
  } cases[] = {
      {"in the future", 86400},
      {"just now", 0},
      {"long ago", -86400 * 365},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.File("area/a.zip", "a");
    // Access and modification time get the same whole second. The array is used again after the
    // folder has changed, so its modification time is then exactly what it was before.
    const timespec times[2] = {{std::time(nullptr) + c.offset, 0},
                               {std::time(nullptr) + c.offset, 0}};
    // Set before the file system first reads the folder, so this time is part of the status kept
    // with the listing.
    ASSERT_EQ(::utimensat(AT_FDCWD, tree.Path("area").c_str(), times, 0), 0);
    auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root());
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(ReadAll(*fs, "D:\\AREA\\A.ZIP"), "a");
    const size_t reads = fs->directory_reads();
    // A hundred lookups that all fail, half by opening and half by searching. If each miss caused
    // a new reading, the count would rise by up to a hundred.
    for (int i = 0; i < 50; ++i) {
      EXPECT_EQ(ReadAll(*fs, "D:\\AREA\\MISSING" + std::to_string(i)), "<errno 2>");
      FoundEntry e;
      EXPECT_EQ(fs->FindFirst("D:\\AREA\\GONE" + std::to_string(i), 0, &e),
                FindStatus::kFileNotFound);
    }
    EXPECT_EQ(fs->directory_reads(), reads) << "missing names in an unchanged folder";
    tree.File("area/Late.Zip", "late");
    // Puts the modification time back, so it no longer gives the change away. The status change
    // time can't be set by a caller and moves on with this very call, so it is what must tell the
    // folder apart.
    ASSERT_EQ(::utimensat(AT_FDCWD, tree.Path("area").c_str(), times, 0), 0);
    EXPECT_EQ(ReadAll(*fs, "D:\\AREA\\LATE.ZIP"), "late") << "the change shows in the ctime";
    EXPECT_EQ(fs->directory_reads(), reads + 1);
  }
}

// Keeps at most two listings. Every path runs through the drive's root, which is therefore used
// again on each open and is not the oldest entry; the folder opened before is the one dropped.
// Opening A, B, A in turn reads A twice: root and A make 2, B makes 3, A again makes 4.
TEST(LinuxFileSystemTest, DirectoryIndexDropsTheLeastRecentlyUsedFolder) {
  TempTree tree;
  for (const char* d : {"a", "b", "c"}) tree.File(std::string(d) + "/x");
  auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root(), nullptr, 2);
  ASSERT_NE(fs, nullptr);
  static const struct {
    const char* dos_path;
    size_t reads;  // directory reads so far
  } steps[] = {
      {"D:\\A\\X", 2},                   // the root and A
      {"D:\\A\\X", 2}, {"D:\\B\\X", 3},  // the root was used after A: A goes
      {"D:\\B\\X", 3}, {"D:\\A\\X", 4},  // B goes
      {"D:\\C\\X", 5},                   // A goes
      {"D:\\C\\X", 5}, {"D:\\B\\X", 6},
  };
  for (const auto& s : steps) {
    OpenedFile f;
    ASSERT_TRUE(fs->OpenRead(s.dos_path, &f).ok()) << s.dos_path;
    fs->Close(f.handle);
    // The count is checked after every step, so a listing dropped too early or kept too long shows
    // at the step where it happens.
    EXPECT_EQ(fs->directory_reads(), s.reads) << s.dos_path;
    EXPECT_LE(fs->index().cached_folders(), 2u);
  }
}

TEST(LinuxFileSystemTest, DirectoryIndexKeepsBoundedNamesHoweverLargeTheFolders) {
  // Three folders that together hold more names than the index keeps: the older listings go,
  // the one in use stays, and memory does not grow with the size of the file base.
  TempTree tree;
  // Half the bound plus one: one folder fits on its own, but any two together exceed the bound, so
  // each new folder must push an older one out.
  const size_t perFolder = DirectoryIndex::kMaxKeptNames / 2 + 1;
  for (const char* d : {"a", "b", "c"}) {
    for (size_t i = 0; i < perFolder; ++i) tree.File(std::string(d) + "/f" + std::to_string(i));
  }
  auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root(), nullptr);
  ASSERT_NE(fs, nullptr);
  for (const char* path : {"D:\\A\\F1", "D:\\B\\F1", "D:\\C\\F1"}) {
    OpenedFile f;
    ASSERT_TRUE(fs->OpenRead(path, &f).ok()) << path;
    fs->Close(f.handle);
    // The extra 3 allows for the root's own listing, which holds the names a, b and c.
    EXPECT_LE(fs->index().kept_names(), DirectoryIndex::kMaxKeptNames + 3) << path;
  }
  // F2 was not opened before, yet C was the last folder used, so its listing must answer without
  // another reading.
  size_t reads = fs->directory_reads();
  OpenedFile f;
  ASSERT_TRUE(fs->OpenRead("D:\\C\\F2", &f).ok());
  fs->Close(f.handle);
  EXPECT_EQ(fs->directory_reads(), reads) << "the folder in use is still kept";
}

TEST(LinuxFileSystemTest, AFolderLargerThanTheBoundIsReadOnceBesideTheFoldersOnItsPath) {
  // One folder holds more names than the index keeps in all: it is kept whole, and the root
  // and the folder above it, which every path to it runs through, are never dropped for it,
  // so neither is read again for each name looked up in it.
  TempTree tree;
  // More names in one folder than the bound allows in all, so the listing can't be kept by
  // dropping others; it has to be let through whole.
  const size_t names = DirectoryIndex::kMaxKeptNames + 100;
  for (size_t i = 0; i < names; ++i) tree.File("files/big/f" + std::to_string(i));
  tree.File("files/other/x");
  auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root(), nullptr);
  ASSERT_NE(fs, nullptr);
  for (size_t i = 0; i < 40; ++i) {
    FoundEntry e;
    // Spreads the 40 lookups over the whole listing: the step is names / 40, and the highest
    // index, 39 steps, stays below `names`. A listing cut off at the bound would lose the names
    // that fall outside it.
    const std::string name = "D:\\FILES\\BIG\\F" + std::to_string(i * (names / 40));
    ASSERT_EQ(fs->FindFirst(name, 0, &e), FindStatus::kFound) << name;
    OpenedFile f;
    ASSERT_TRUE(fs->OpenRead(name, &f).ok()) << name;
    fs->Close(f.handle);
  }
  EXPECT_EQ(fs->directory_reads(), 3u) << "the root, FILES and BIG, once each";
  // A folder beside it may take the place of the big one, which is read again when it is
  // wanted again: once, not once per name.
  OpenedFile f;
  ASSERT_TRUE(fs->OpenRead("D:\\FILES\\OTHER\\X", &f).ok());
  fs->Close(f.handle);
  const size_t reads = fs->directory_reads();
  for (size_t i = 0; i < 10; ++i) {
    FoundEntry e;
    ASSERT_EQ(fs->FindFirst("D:\\FILES\\BIG\\F" + std::to_string(i), 0, &e), FindStatus::kFound);
  }
  // Allows both outcomes: the big listing survived the visit to OTHER and nothing is read, or it
  // was dropped and is read once for all ten names.
  EXPECT_LE(fs->directory_reads(), reads + 1);
}

TEST(LinuxFileSystemTest, OpenReadRefusesWhatIsNotAFile) {
  TempTree tree;
  tree.File("files/plain.txt", "x");
  ASSERT_EQ(::mkfifo(tree.Path("files/pipe").c_str(), 0644), 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = tree.Path("files/sock");
  // A socket address has room for a short path only, with its closing zero byte, hence the strict
  // comparison. With a long TMPDIR the socket can't be made and its row is skipped instead of
  // failing the test.
  bool have_socket = sock_path.size() < sizeof addr.sun_path;
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (have_socket) {
    std::strcpy(addr.sun_path, sock_path.c_str());
    // Binding the socket is what creates its entry in the folder.
    have_socket = ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root());
  ASSERT_NE(fs, nullptr);
  static const struct {
    const char* dos_path;
    // Reading and writing differ for a FIFO or a socket: to a reader it does not exist (ENOENT),
    // to a writer it is refused (EACCES). A folder gives EISDIR for both.
    int read_err;
    int write_err;
  } cases[] = {
      {"D:\\FILES\\PIPE", ENOENT, EACCES},  // never waits for a writer or a reader
      {"D:\\FILES\\SOCK", ENOENT, EACCES}, {"D:\\FILES", EISDIR, EISDIR},
      {"D:\\FILES\\", EISDIR, EISDIR},     {"D:\\", EISDIR, EISDIR},
      {"D:\\FILES\\PLAIN.TXT", 0, 0},
  };
  for (const auto& c : cases) {
    if (std::string(c.dos_path).ends_with("SOCK") && !have_socket) continue;
    OpenedFile f;
    HostStatus st = fs->OpenRead(c.dos_path, &f);
    EXPECT_EQ(st.err, c.read_err) << c.dos_path;
    // What stands at the end of the path is at fault here, not a folder on the way, so inFolder
    // must stay false.
    EXPECT_FALSE(st.inFolder) << c.dos_path;
    if (st.ok()) fs->Close(f.handle);
    st = fs->OpenWrite(c.dos_path, &f);
    EXPECT_EQ(st.err, c.write_err) << c.dos_path;
    if (st.ok()) fs->Close(f.handle);
  }
  ::close(sock);
}

TEST(LinuxFileSystemTest, MissingFolderOnTheWayIsToldFromAMissingFile) {
  TempTree tree;
  tree.File("files/advent.zip");
  // Mapping E onto a folder that does not exist is no start-up error; it shows only when a path on
  // E: is used, as a missing folder.
  auto fs =
      MakeFs({{"KORVANTX_DRIVE_D", tree.root()}, {"KORVANTX_DRIVE_E", tree.Path("not-there")}},
             tree.root());
  ASSERT_NE(fs, nullptr);
  static const struct {
    const char* dos_path;
    int err;
    // Tells whether the failure lies in a folder on the way. ENOENT alone can't say: NOPE.ZIP in
    // an existing folder and any file in a missing folder both give it.
    bool in_folder;
  } cases[] = {
      {"D:\\FILES\\NOPE.ZIP", ENOENT, false},
      {"D:\\NOPE\\ADVENT.ZIP", ENOENT, true},
      {"D:\\NOPE\\DEEPER\\ADVENT.ZIP", ENOENT, true},
      {"D:\\FILES\\ADVENT.ZIP\\X", ENOTDIR, true},
      {"D:\\FILES\\ADVENT.ZIP\\", ENOTDIR, true},  // a file asked for as a folder
      {"E:\\ADVENT.ZIP", ENOENT, true},            // a drive mapped onto a folder that is not there
      {"Q:\\ADVENT.ZIP", ENOENT, true},            // an unmapped drive
  };
  for (const auto& c : cases) {
    OpenedFile f;
    HostStatus read = fs->OpenRead(c.dos_path, &f);
    EXPECT_EQ(read.err, c.err) << c.dos_path;
    EXPECT_EQ(read.inFolder, c.in_folder) << c.dos_path;
    HostStatus write = fs->OpenWrite(c.dos_path, &f);
    EXPECT_EQ(write.err, c.err) << c.dos_path;
    EXPECT_EQ(write.inFolder, c.in_folder) << c.dos_path;
    // Create is tried only where the folder is at fault. In the first row the folder exists and
    // creating NOPE.ZIP would succeed, and the existing file must not be touched by the test.
    // Which error Create gives is left open.
    if (c.in_folder) {
      HostStatus create = fs->Create(c.dos_path, &f);
      EXPECT_NE(create.err, 0) << c.dos_path;
      EXPECT_TRUE(create.inFolder) << c.dos_path;
    }
  }
}

TEST(LinuxFileSystemTest, NulAndConAreDevicesInAnyFolder) {
  TempTree tree;
  // These names only begin like the device names NUL and CON, so they must still open as the plain
  // files they are.
  tree.File("files/null.txt", "not a device");
  tree.File("files/config.sys", "not a device");
  auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root());
  ASSERT_NE(fs, nullptr);
  // Finds out whether the process has a controlling terminal, which is often not so in automated
  // runs. The CON rows expect ENOENT without one.
  int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK);
  const bool have_tty = tty >= 0;
  if (have_tty) ::close(tty);
  static const struct {
    const char* dos_path;
    bool device;
    bool console;
  } cases[] = {
      {"D:\\NUL", true, false},
      {"D:\\FILES\\NUL.TXT", true, false},
      {"D:\\NO\\SUCH\\FOLDER\\NUL", true, false},
      {"D:\\FILES\\nul", true, false},
      {"D:\\CON", true, true},
      {"D:\\FILES\\CON.LST", true, true},
      {"D:\\FILES\\NULL.TXT", false, false},
      {"D:\\FILES\\CONFIG.SYS", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dos_path);
    OpenedFile f;
    HostStatus st = fs->OpenRead(c.dos_path, &f);
    if (c.console && !have_tty) {
      EXPECT_EQ(st.err, ENOENT) << "no controlling terminal";
      continue;
    }
    ASSERT_TRUE(st.ok()) << st.err;
    EXPECT_EQ(f.charDevice, c.device);
    // The null device gives the end of the file at once. `got` starts at 1, so the 0 must have
    // come from the call. The console is left out, since reading it would wait for a key.
    if (c.device && !c.console) {
      char b;
      size_t got = 1;
      EXPECT_TRUE(fs->Read(f.handle, &b, 1, &got).ok());
      EXPECT_EQ(got, 0u);
    }
    fs->Close(f.handle);
    // Writing is tried on the null device only; on the console it would print to the terminal of
    // whoever runs the tests.
    if (c.device && !c.console) {
      ASSERT_TRUE(fs->OpenWrite(c.dos_path, &f).ok());
      EXPECT_TRUE(f.charDevice);
      size_t wrote = 0;
      EXPECT_TRUE(fs->Write(f.handle, "abc", 3, &wrote).ok());
      EXPECT_EQ(wrote, 3u);
      EXPECT_TRUE(fs->TruncateHere(f.handle).ok()) << "nothing to cut on a device";
      fs->Close(f.handle);
      // Creating a device name opens the device again; the listing compared at the end shows that
      // no file NUL was left in the folder.
      ASSERT_TRUE(fs->Create(c.dos_path, &f).ok());
      EXPECT_TRUE(f.charDevice);
      fs->Close(f.handle);
    }
  }
  EXPECT_EQ(tree.Names("files"), (std::vector<std::string>{"config.sys", "null.txt"}))
      << "nothing created for a device";
}

// A terminal named by a path is read as a device: raw while it is open (a CR stays a CR, a
// read gives each key), its own 03h the break key, a pending break ending a read that waits,
// and its settings given back at the close.
TEST(LinuxFileSystemTest, TerminalDeviceIsReadRawAndGivenBack) {
  // A pseudo-terminal stands in for a real one: the test types by writing to the master side,
  // while the file system opens the other side. That side must be granted and unlocked before it
  // can be opened.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // The settings before the open, read through the master, which on Linux reports those of the
  // terminal side; they are compared again after the close.
  termios before{};
  ASSERT_EQ(::tcgetattr(master, &before), 0);
  TempTree tree;
  tree.Dir("files");
  // The link has an ordinary file name, so the terminal must be recognised by what the path opens
  // and not by its name.
  std::filesystem::create_symlink(::ptsname(master), tree.Path("files/tty.lst"));
  auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root());
  ASSERT_NE(fs, nullptr);
  OpenedFile f;
  ASSERT_TRUE(fs->OpenRead("D:\\FILES\\TTY.LST", &f).ok());
  EXPECT_TRUE(f.charDevice);
  termios raw{};
  ::tcgetattr(master, &raw);
  // ICANON would hold typed bytes back until a line end, and ISIG would turn 03h into a signal, so
  // both have to be off for the reads that follow. ICRNL would turn the CR into a line feed.
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);

  // Packs both results into one number: the count of bytes when the read went well, the negated
  // errno when it failed.
  const auto read_one = [&](char* byte) {
    size_t got = 0;
    HostStatus status = fs->Read(f.handle, byte, 1, &got);
    return status.ok() ? static_cast<int>(got) : -status.err;
  };
  ASSERT_EQ(::write(master, "a\r", 2), 2);
  char byte = 0;
  EXPECT_EQ(read_one(&byte), 1);
  EXPECT_EQ(byte, 'a');
  EXPECT_EQ(read_one(&byte), 1);
  EXPECT_EQ(byte, '\r') << "a CR stays a CR";

  // Nothing typed: the read waits until a break is noted (as the keyboard watcher notes it,
  // from another thread).
  std::thread watcher([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    KeyboardRequests().fetch_or(kBreakRequest);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_one(&byte), -EINTR) << "a break ends the wait";
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  watcher.join();
  // Clears the noted break. Left standing, it could end the next read by itself, and the check of
  // 03h would prove nothing.
  KeyboardRequests().store(0);
  ASSERT_EQ(::write(master, "\x03", 1), 1);
  EXPECT_EQ(read_one(&byte), -EINTR) << "03h breaks";
  // The typed 03h must set the same request the watcher thread set by hand, so both kinds of break
  // look alike to the rest of the program.
  EXPECT_EQ(KeyboardRequests().load(), uint32_t{kBreakRequest});
  // The requests are shared by the whole process, so a break left standing would reach later
  // tests.
  KeyboardRequests().store(0);

  EXPECT_TRUE(fs->Close(f.handle).ok());
  termios after{};
  ::tcgetattr(master, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
  ::close(master);
}

// A folder to search: files of both cases, a folder, a hidden file, a read-only file, a FIFO.
class FindTest : public ::testing::Test {
 protected:
  // Makes find the current directory of drive D, so patterns without a drive or folder search it.
  // A failing ASSERT in SetUp keeps the test body from running, so the tests can use fs_ without
  // checking it.
  void SetUp() override {
    tree_.File("find/Alpha.TXT", "alpha");
    tree_.File("find/beta.txt", "bb");
    tree_.File("find/gamma.dat", "ggg");
    tree_.File("find/README", "readme");
    tree_.File("find/ro.txt", "r");
    ::chmod(tree_.Path("find/ro.txt").c_str(), 0444);
    tree_.File("find/.hidden", "h");
    tree_.Dir("find/sub");
    ::mkfifo(tree_.Path("find/pipe").c_str(), 0644);
    fs_ = MakeFs({{"KORVANTX_DRIVE_D", tree_.root()}}, tree_.Path("find"));
    ASSERT_NE(fs_, nullptr);
    ASSERT_EQ(fs_->CurrentDrive(), 'D');
  }

  // Every name the search gives, FindFirst then FindNext until it fails; that last status.
  std::vector<std::string> Search(const std::string& pattern, uint16_t mask, FindStatus* last) {
    std::vector<std::string> names;
    FoundEntry e;
    // FindNext carries on the search that FindFirst started, with no handle passed between them;
    // the file system holds that one search as its state.
    FindStatus st = fs_->FindFirst(pattern, mask, &e);
    while (st == FindStatus::kFound) {
      names.push_back(e.name);
      st = fs_->FindNext(&e);
    }
    *last = st;
    return names;
  }

  // Members are destroyed in reverse order, so the file system goes first and the tree it works on
  // is removed after it.
  TempTree tree_;
  std::unique_ptr<LinuxFileSystem> fs_;
};

TEST_F(FindTest, PatternsAndMasks) {
  using V = std::vector<std::string>;
  // Byte order puts the names starting with upper case first. The hidden file, the folder and the
  // FIFO are missing because mask 0 asks for plain files only.
  const V all_files = {"Alpha.TXT", "README", "beta.txt", "gamma.dat", "ro.txt"};
  static const FindStatus kNoMore = FindStatus::kNoMoreFiles;
  // The mask adds to the plain files and does not filter them: 0x10 lets folders in, 0x02 hidden
  // files. The last status tells three failures apart: a wildcard that matches nothing ends with
  // kNoMoreFiles, an exact name that is missing or masked out with kFileNotFound, and a folder on
  // the way that can't be followed with kPathNotFound.
  const struct {
    const char* pattern;
    uint16_t mask;
    V names;
    FindStatus last;
  } cases[] = {
      {"D:\\FIND\\*.*", 0, all_files, kNoMore},
      {"D:\\FIND\\*", 0, all_files, kNoMore},
      {"D:\\FIND\\*.*",
       0x10,
       {"Alpha.TXT", "README", "beta.txt", "gamma.dat", "ro.txt", "sub"},
       kNoMore},
      {"D:\\FIND\\*.*",
       0x02,
       {".hidden", "Alpha.TXT", "README", "beta.txt", "gamma.dat", "ro.txt"},
       kNoMore},
      {"D:\\FIND\\*.TXT", 0, {"Alpha.TXT", "beta.txt", "ro.txt"}, kNoMore},
      {"D:\\FIND\\*.txt", 0, {"Alpha.TXT", "beta.txt", "ro.txt"}, kNoMore},
      {"D:\\FIND\\?ETA.TXT", 0, {"beta.txt"}, kNoMore},
      {"D:\\FIND\\??.TXT", 0, {"ro.txt"}, kNoMore},
      {"D:\\FIND\\*A.*", 0, {"Alpha.TXT", "beta.txt", "gamma.dat"}, kNoMore},
      {"D:\\FIND\\G*", 0, {"gamma.dat"}, kNoMore},
      {"D:\\FIND\\README.*", 0, {"README"}, kNoMore},
      {"D:\\FIND\\*.", 0x10, {"README", "sub"}, kNoMore},
      {"D:\\FIND\\*.XYZ", 0, {}, kNoMore},
      {"D:\\FIND\\P*", 0x16, {}, kNoMore},  // a FIFO is never matched
      {"D:\\FIND\\BETA.TXT", 0, {"beta.txt"}, kNoMore},
      {"D:\\FIND\\SUB", 0, {}, FindStatus::kFileNotFound},
      {"D:\\FIND\\SUB", 0x10, {"sub"}, kNoMore},
      {"D:\\FIND\\.HIDDEN", 0, {}, FindStatus::kFileNotFound},
      {"D:\\FIND\\.HIDDEN", 0x02, {".hidden"}, kNoMore},
      {"D:\\FIND\\PIPE", 0x16, {}, FindStatus::kFileNotFound},
      {"D:\\FIND\\NOPE.TXT", 0, {}, FindStatus::kFileNotFound},
      {"D:\\FIND\\", 0, {}, FindStatus::kFileNotFound},
      {"D:\\NOPE\\*.*", 0, {}, FindStatus::kPathNotFound},
      {"D:\\NOPE\\BETA.TXT", 0, {}, FindStatus::kPathNotFound},
      {"D:\\FIND\\BETA.TXT\\X", 0, {}, FindStatus::kPathNotFound},
      {"D:\\F*\\BETA.TXT", 0, {}, FindStatus::kPathNotFound},
      {"D:\\..\\BETA.TXT", 0, {}, FindStatus::kPathNotFound},
      {"Q:\\BETA.TXT", 0, {}, FindStatus::kPathNotFound},
      // Relative to D:'s current directory FIND, and other spellings of the same path.
      {"BETA.TXT", 0, {"beta.txt"}, kNoMore},
      {"*.DAT", 0, {"gamma.dat"}, kNoMore},
      {"D:BETA.TXT", 0, {"beta.txt"}, kNoMore},
      {"d:\\find\\beta.txt", 0, {"beta.txt"}, kNoMore},
      {"/find/./beta.txt", 0, {"beta.txt"}, kNoMore},
      {"..\\FIND\\SUB\\..\\BETA.TXT", 0, {"beta.txt"}, kNoMore},
      {"", 0, {}, FindStatus::kFileNotFound},
  };
  for (const auto& c : cases) {
    FindStatus last;
    // The names and the closing status are checked apart, because a search that finds nothing
    // gives the same empty list for each kind of failure.
    EXPECT_EQ(Search(c.pattern, c.mask, &last), c.names) << c.pattern << " mask " << c.mask;
    EXPECT_EQ(last, c.last) << c.pattern << " mask " << c.mask;
  }
}

TEST_F(FindTest, EntryDetails) {
  struct stat info;
  ASSERT_EQ(::stat(tree_.Path("find/gamma.dat").c_str(), &info), 0);
  // The attribute byte is a sum of bits: 0x20 for a file, 0x01 added for the one without write
  // permission (0x21), 0x02 added for a name that starts with a dot (0x22), and 0x10 alone for a
  // folder. A folder's size is reported as 0, whatever the host says.
  static const struct {
    const char* pattern;
    uint16_t mask;
    const char* name;
    int64_t size;
    uint8_t attributes;
  } cases[] = {
      {"GAMMA.DAT", 0, "gamma.dat", 3, 0x20},
      {"RO.TXT", 0, "ro.txt", 1, 0x21},
      {"SUB", 0x10, "sub", 0, 0x10},
      {".HIDDEN", 0x02, ".hidden", 1, 0x22},
  };
  for (const auto& c : cases) {
    FoundEntry e;
    ASSERT_EQ(fs_->FindFirst(c.pattern, c.mask, &e), FindStatus::kFound) << c.pattern;
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.size, c.size) << c.pattern;
    EXPECT_EQ(e.attributes, c.attributes) << c.pattern;
  }
  FoundEntry e;
  ASSERT_EQ(fs_->FindFirst("GAMMA.DAT", 0, &e), FindStatus::kFound);
  // The time is the host's modification time in seconds, passed on without conversion.
  EXPECT_EQ(e.modified, info.st_mtime);
}

TEST_F(FindTest, NewSearchEndsTheOldOneAndExactSearchReadsNoFolder) {
  FoundEntry e;
  EXPECT_EQ(fs_->FindNext(&e), FindStatus::kNoMoreFiles) << "no search under way";
  ASSERT_EQ(fs_->FindFirst("*.TXT", 0, &e), FindStatus::kFound);
  EXPECT_EQ(e.name, "Alpha.TXT");
  // The *.TXT search still had two names to give. Starting an exact search throws it away, so the
  // next FindNext must not return beta.txt.
  ASSERT_EQ(fs_->FindFirst("GAMMA.DAT", 0, &e), FindStatus::kFound);
  EXPECT_EQ(fs_->FindNext(&e), FindStatus::kNoMoreFiles);
  EXPECT_EQ(fs_->FindNext(&e), FindStatus::kNoMoreFiles);
  EXPECT_EQ(fs_->FindFirst("NOPE", 0, &e), FindStatus::kFileNotFound);
  EXPECT_EQ(fs_->FindNext(&e), FindStatus::kNoMoreFiles) << "a failed search leaves none";

  // The wildcard search has already read the folder, so fifty exact searches must all be answered
  // without reading it again.
  const size_t reads = fs_->directory_reads();
  for (int i = 0; i < 50; ++i) ASSERT_EQ(fs_->FindFirst("BETA.TXT", 0, &e), FindStatus::kFound);
  EXPECT_EQ(fs_->directory_reads(), reads);
}

// The fault wrapper forwards to the real file system until a fault is set.
TEST(FaultyFileSystemTest, FailsChosenCallsAndForwardsTheRest) {
  TempTree tree;
  tree.File("in.txt", "input");
  auto real = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root());
  ASSERT_NE(real, nullptr);
  // The wrapper works on a plain pointer, so `real` keeps ownership and has to outlive it.
  FaultyFileSystem faulty(real.get());
  EXPECT_EQ(faulty.CurrentDrive(), 'D');

  // The fault is limited to one call and to paths that name IN.TXT; 13 is EACCES on Linux.
  faulty.FailOpenRead(EACCES, false, "IN.TXT", 1);
  EXPECT_EQ(ReadAll(faulty, "D:\\IN.TXT"), "<errno 13>");
  EXPECT_EQ(ReadAll(faulty, "D:\\IN.TXT"), "input") << "the fault was for one call";

  OpenedFile out;
  // No fault is set for this name, so the ENOENT is the real file system's own answer passed
  // through.
  ASSERT_EQ(faulty.OpenWrite("D:\\OUT.CAT", &out).err, ENOENT);
  ASSERT_TRUE(faulty.Create("D:\\OUT.CAT", &out).ok());
  EXPECT_EQ(faulty.PathOf(out.handle), "D:\\OUT.CAT");
  EXPECT_EQ(faulty.open_handles(), 1u);
  // A budget of 10 bytes over all writes to the file. The first write takes 6; the second has room
  // for 4 of its 6 bytes and reports both the 4 and ENOSPC; the third gets nothing. The file ends
  // as "123456abcd", so the part that fitted really reached the disk.
  faulty.LimitWrites(10, ENOSPC, "OUT.CAT");
  size_t wrote = 0;
  EXPECT_TRUE(faulty.Write(out.handle, "123456", 6, &wrote).ok());
  EXPECT_EQ(wrote, 6u);
  HostStatus st = faulty.Write(out.handle, "abcdef", 6, &wrote);
  EXPECT_EQ(st.err, ENOSPC);
  EXPECT_EQ(wrote, 4u);
  st = faulty.Write(out.handle, "x", 1, &wrote);
  EXPECT_EQ(st.err, ENOSPC);
  EXPECT_EQ(wrote, 0u);
  // The cut fails without being made, and the failing close still has to release the handle, or it
  // would stay in the count of open handles.
  faulty.FailTruncate(EIO);
  EXPECT_EQ(faulty.TruncateHere(out.handle).err, EIO);
  faulty.FailClose(EIO, "OUT.CAT");
  EXPECT_EQ(faulty.Close(out.handle).err, EIO);
  EXPECT_EQ(faulty.open_handles(), 0u) << "the handle is closed all the same";
  EXPECT_EQ(tree.Content("OUT.CAT"), "123456abcd");

  // Removes every fault set so far, so that the search below fails for its own fault alone.
  faulty.Heal();
  faulty.FailFindFirst(FindStatus::kPathNotFound);
  FoundEntry e;
  EXPECT_EQ(faulty.FindFirst("IN.TXT", 0, &e), FindStatus::kPathNotFound);
  faulty.Heal();
  EXPECT_EQ(faulty.FindFirst("IN.TXT", 0, &e), FindStatus::kFound);
  // Calls are counted whether they fail or are passed on, and Heal does not reset the counts: two
  // searches, one of them failed, and three writes, two of them failed.
  EXPECT_EQ(faulty.calls().findFirst, 2);
  EXPECT_EQ(faulty.calls().write, 3);
}

}  // namespace
}  // namespace korvantx::host

namespace korvantx::host {
namespace {

// A signal caught while a read or a write waits (a handler without SA_RESTART, as a shell's
// job control or a monitoring tool installs) makes the system call fail with EINTR: the file
// system makes it again, and the caller sees the data, never a failure.
TEST(LinuxFileSystemInterruptTest, AReadOrWriteInterruptedBySignalsGoesOn) {
  struct sigaction caught {
  }, old{};
  // The handler does nothing but has to exist: an ignored signal would not interrupt a waiting
  // call. With no flags set, SA_RESTART is off and the kernel leaves it to the caller to repeat
  // the call.
  caught.sa_handler = [](int) {};
  sigemptyset(&caught.sa_mask);
  caught.sa_flags = 0;
  ASSERT_EQ(::sigaction(SIGUSR1, &caught, &old), 0);
  std::string why;
  // No variables and "/" as the current directory give a file system with the default drive. No
  // tree is needed, since the test hands pipe descriptors straight to Read and Write as handles.
  auto fs = LinuxFileSystem::Make([](const std::string&) { return std::optional<std::string>(); },
                                  "/", &why);
  ASSERT_TRUE(fs) << why;
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);

  // Signals the thread a few times while it waits, then lets it go on with `release`.
  auto interrupt = [](std::thread& waiting, const std::function<void()>& release) {
    // Five signals, 20 ms apart, so that several of them arrive while the thread waits in its
    // system call. The thread is joined only after the last signal, because its handle must still
    // be valid when it is signalled.
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::pthread_kill(waiting.native_handle(), SIGUSR1);
    }
    release();
    waiting.join();
  };

  char in[16] = {};
  size_t got = 0;
  // Starts as a failure, so that a read that never stored its result can't pass for a success.
  HostStatus readStatus{-1, false};
  std::thread reader([&] { readStatus = fs->Read(pipeFds[0], in, sizeof in, &got); });
  interrupt(reader, [&] { ASSERT_EQ(::write(pipeFds[1], "abc", 3), 3); });
  EXPECT_TRUE(readStatus.ok()) << readStatus.err;
  // The read asked for 16 bytes and must return with the 3 that came, not wait for the buffer to
  // fill.
  EXPECT_EQ(std::string(in, got), "abc");

  // Fill the pipe, so the next write waits until the pipe is drained.
  ::fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
  const std::string block(4096, 'x');
  size_t filled = 0;
  // Without blocking, the loop ends with a failing write as soon as no further block fits.
  // Blocking is then switched on again, so that the write under test has to wait. `filled` counts
  // the bytes that stand in the pipe ahead of its data.
  for (ssize_t n; (n = ::write(pipeFds[1], block.data(), block.size())) > 0;) filled += n;
  ::fcntl(pipeFds[1], F_SETFL, 0);
  const std::string out(10000, 'y');
  size_t wrote = 0;
  HostStatus writeStatus{-1, false};
  std::thread writer([&] { writeStatus = fs->Write(pipeFds[1], out.data(), out.size(), &wrote); });
  std::string drained;
  std::atomic<bool> writing{true};
  // Reads until a call gives nothing. This ends only once the reading side no longer blocks, which
  // is switched on before the first use.
  auto drain = [&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) {
      drained.append(buf, static_cast<size_t>(n));
    }
  };
  std::thread drainer;
  // The draining needs a thread of its own: interrupt joins the writer right after the release,
  // and the writer can't finish until somebody makes room in the pipe.
  interrupt(writer, [&] {
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    drainer = std::thread([&] {
      while (writing) {
        drain();
        std::this_thread::yield();
      }
    });
  });
  // The writer has been joined by now, so nothing more is coming. The drainer may have stopped
  // just before the last bytes, so the pipe is emptied once more after it ends.
  writing = false;
  drainer.join();
  drain();
  EXPECT_TRUE(writeStatus.ok()) << writeStatus.err;
  EXPECT_EQ(wrote, out.size());
  // Behind the filling, the 10000 bytes must stand exactly once: a write repeated from the wrong
  // place after a signal would lose some or send them twice.
  EXPECT_EQ(drained.substr(filled), out);

  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  ::sigaction(SIGUSR1, &old, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Files settled ahead by the read-ahead

// A tree with one area of `files` listed files File<n>.Zip (n bytes each) and its listing,
// opened and handed to the read-ahead as the run does it; waits until the threads are ahead.
struct SettledArea {
  explicit SettledArea(size_t files) {
    std::string listing;
    for (size_t i = 0; i < files; ++i) {
      std::string name = "File";
      name.append(std::to_string(i)).append(".Zip");
      // Sizes run from 0 to 96 and start again, so neighbouring files differ in size and empty
      // files are among them.
      tree.File("Area/" + name, std::string(i % 97, 'x'));
      std::string line = name;
      line.append("  listed  ' Up\r\n");
      listing.append(line);
    }
    tree.File("Area/Files.Lst", listing);
    fs = MakeFs({{"KORVANTX_DRIVE_C", tree.root()}, {"KORVANTX_READ_AHEAD", "4"}}, tree.root());
    // A constructor can't use the ASSERT macros, which return from the function, so failures here
    // are recorded and the set-up goes on.
    EXPECT_TRUE(fs->OpenRead("C:\\AREA\\FILES.LST", &listing_file).ok());
    EXPECT_TRUE(listing_file.statusKnown);
    // Hands over the open listing with its known status and the DOS folder its names are looked up
    // in. The handle stays open until the destructor closes it.
    fs->ReadAhead(listing_file.handle, &listing_file.status, "C:\\AREA");
    // A head start and no guarantee: how many files are settled by then depends on the machine, so
    // the tests ask for a share of them, not for all.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~SettledArea() {
    fs->Close(listing_file.handle);
    fs->StopReadAhead();
  }
  // The DOS path of the file numbered i, in upper case: 7 gives "C:\AREA\FILE7.ZIP", which must be
  // matched to File7.Zip on disk.
  static std::string Entry(size_t i) {
    std::string path = "C:\\AREA\\FILE";
    return path.append(std::to_string(i)).append(".ZIP");
  }

  // Declared before the file system, so it is destroyed after it and the folder outlasts
  // everything that works in it.
  TempTree tree;
  std::unique_ptr<LinuxFileSystem> fs;
  OpenedFile listing_file;
};

// A settled file behaves as the file opened: its status is the file's, it reads the file's
// bytes, refuses writing as a file opened for reading does, and closes once.
TEST(LinuxFileSystemSettledTest, ASettledFileBehavesAsTheOpenedFile) {
  SettledArea area(600);
  for (size_t i = 0; i < 600; ++i) {
    SCOPED_TRACE(i);
    OpenedFile file;
    ASSERT_TRUE(area.fs->OpenRead(SettledArea::Entry(i), &file).ok());
    ASSERT_TRUE(file.statusKnown);
    // The status carries the name as it is spelt on disk, not the upper-case DOS name that was
    // asked for.
    EXPECT_EQ(file.status.name, "File" + std::to_string(i) + ".Zip");
    EXPECT_EQ(file.status.size, static_cast<int64_t>(i % 97));
    EXPECT_EQ(file.status.attributes, 0x20);
    EXPECT_FALSE(file.charDevice);
    EXPECT_TRUE(area.fs->InputReady(file.handle));
    // Reads 12 of the 600 files in full: 7, 57 and so on up to 557. File 357 has 357 % 97 = 66
    // bytes, more than the 64-byte buffer, so a read that must go on from the right place is
    // covered too.
    if (i % 50 == 7) {
      std::string bytes;
      char buffer[64];
      size_t got = 0;
      while (area.fs->Read(file.handle, buffer, sizeof buffer, &got).ok() && got > 0) {
        bytes.append(buffer, got);
      }
      EXPECT_EQ(bytes, std::string(i % 97, 'x'));
      size_t wrote = 0;
      // EBADF is what the host gives for writing to a descriptor opened for reading, so a caller
      // can't tell a settled file from one opened on demand.
      EXPECT_EQ(area.fs->Write(file.handle, "y", 1, &wrote).err, EBADF);
    }
    EXPECT_TRUE(area.fs->Close(file.handle).ok());
    // The second close must fail instead of closing whatever might have taken over the handle.
    EXPECT_FALSE(area.fs->Close(file.handle).ok());  // closed once only
  }
  // Without this the test could pass with every file opened on demand. More than half must have
  // come from the read-ahead.
  EXPECT_GT(area.fs->settled_opens(), 300u);
}

// A process out of descriptors: the read-ahead gives its own back and ends, and the file that
// exists is opened, never turned into "Can't open".
TEST(LinuxFileSystemSettledTest, OutOfDescriptorsTheReadAheadGivesWay) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks need descriptors too (a pipe to probe memory): with none left
  // they report faults that are not there.
  GTEST_SKIP() << "no descriptors left for the sanitizers' runtime";
#endif
  SettledArea area(600);
  // Stands in a folder the listing does not name, so it can't have been settled ahead and needs a
  // descriptor when it is opened.
  area.tree.File("Other/Plain.Zip", "plain");
  std::vector<int> spent;
  // Copies descriptor 0 until the process has none left; the errno checked next is that of the
  // copy that failed.
  for (int fd; (fd = ::dup(0)) >= 0;) spent.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  OpenedFile file;
  const HostStatus status = area.fs->OpenRead("C:\\OTHER\\PLAIN.ZIP", &file);
  // Given back before anything is checked, since a failing ASSERT would return and leave the
  // process without descriptors for the tests after it.
  for (int fd : spent) ::close(fd);
  ASSERT_TRUE(status.ok()) << std::strerror(status.err);
  EXPECT_TRUE(area.fs->Close(file.handle).ok());
  // Ended for the rest of the run: every later entry is opened by the run itself.
  const uint64_t settled = area.fs->settled_opens();
  // The entry is in the listing and would once have been a candidate for settling. It must still
  // open and give its 150 % 97 = 53 bytes, while the count of settled opens stands still.
  EXPECT_EQ(ReadAll(*area.fs, SettledArea::Entry(150)), std::string(150 % 97, 'x'));
  EXPECT_EQ(area.fs->settled_opens(), settled);
}

}  // namespace
}  // namespace korvantx::host
