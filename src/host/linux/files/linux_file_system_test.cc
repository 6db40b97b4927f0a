#include "host/linux/files/linux_file_system.h"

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
#include "support/linux/linux_file_system_peer.h"
#include "support/linux/temp_tree.h"

namespace korvantx::host {
namespace {

TEST(LinuxFileSystemTest, DriveTableFromEnvironment) {
  TempTree tree;
  tree.Dir("bbs/files/new");
  tree.Dir("other");
  const std::string r = tree.root();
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
    auto fs = MakeFs(c.env, tree.Path(c.cwd), &error);
    ASSERT_NE(fs, nullptr) << error;
    EXPECT_EQ(fs->CurrentDrive(), c.drive);
    std::string dir = "?";
    EXPECT_TRUE(fs->CurrentDirectory(c.drive, &dir));
    EXPECT_EQ(dir, c.dir);
    for (const auto& [letter, folder] : c.folders) {
      EXPECT_EQ(fs->DriveExists(letter), !folder.empty()) << letter;
      EXPECT_EQ(LinuxFileSystemPeer::DriveFolder(*fs, letter), folder) << letter;
      if (!folder.empty() && letter != c.drive) {
        EXPECT_TRUE(fs->CurrentDirectory(letter, &dir));
        EXPECT_EQ(dir, "") << "another drive's current directory is its root: " << letter;
      }
    }
    EXPECT_FALSE(fs->CurrentDirectory('Q', &dir));
    EXPECT_FALSE(fs->DriveExists('@'));
  }
}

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
    const std::string cwd = e.cwd.empty() ? "relative/dir" : tree.Path(e.cwd);
    EXPECT_EQ(MakeFs(e.env, cwd, &error), nullptr);
    EXPECT_NE(error.find(cwd), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line on standard error";
  }
}

TEST(LinuxFileSystemTest, FromProcessReadsTheRealEnvironment) {
  TempTree tree;
  ASSERT_EQ(::setenv("KORVANTX_DRIVE_K", tree.root().c_str(), 1), 0);
  std::string error;
  auto fs = LinuxFileSystem::FromProcess(&error);
  ::unsetenv("KORVANTX_DRIVE_K");
  ASSERT_NE(fs, nullptr) << error;
  EXPECT_EQ(LinuxFileSystemPeer::DriveFolder(*fs, 'K'), tree.root());
  EXPECT_TRUE(fs->DriveExists(fs->CurrentDrive()));
}

TEST(LinuxFileSystemTest, NamesMatchIgnoringCase) {
  TempTree tree;
  tree.File("Bbs/fILES/advent.zip", "advent");
  tree.File("Bbs/fILES/MiXeD.Txt", "mixed");
  tree.File("Bbs/fILES/DUAL.TXT", "exact");
  tree.File("Bbs/fILES/dual.txt", "lower");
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
  EXPECT_FALSE(fs->OpenWrite("D:\\BBS\\MASTER.CAT", &f).inFolder);
  const size_t reads = LinuxFileSystemPeer::DirectoryReads(*fs);
  ASSERT_TRUE(fs->Create("D:\\BBS\\master.cat", &f).ok());
  size_t wrote = 0;
  ASSERT_TRUE(fs->Write(f.handle, "line\r\n", 6, &wrote).ok());
  EXPECT_EQ(wrote, 6u);
  ASSERT_TRUE(fs->Close(f.handle).ok());
  EXPECT_EQ(tree.Names("bbs"), (std::vector<std::string>{"MASTER.CAT", "other.txt"}));

  EXPECT_EQ(ReadAll(*fs, "D:\\BBS\\MASTER.CAT"), "line\r\n");
  FoundEntry found;
  EXPECT_EQ(fs->FindFirst("MASTER.CAT", 0, &found), FindStatus::kFound);
  EXPECT_EQ(found.name, "MASTER.CAT");
  EXPECT_EQ(LinuxFileSystemPeer::DirectoryReads(*fs), reads)
      << "the new name went into the cached listing";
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
  EXPECT_EQ(tree.Content("master.cat"), "NEW contents of the catalogue");
  ASSERT_TRUE(fs->TruncateHere(f.handle).ok());
  ASSERT_TRUE(fs->Close(f.handle).ok());
  EXPECT_EQ(tree.Content("master.cat"), "NEW");
  EXPECT_EQ(tree.Names(""), std::vector<std::string>{"master.cat"}) << "no second file made";

  ASSERT_TRUE(fs->OpenWrite("D:\\MASTER.CAT", &f).ok());
  ASSERT_TRUE(fs->TruncateHere(f.handle).ok());
  ASSERT_TRUE(fs->Close(f.handle).ok());
  EXPECT_EQ(tree.Content("master.cat"), "") << "cut at the start when nothing was written";
}

TEST(LinuxFileSystemTest, OpenReadRefusesWhatIsNotAFile) {
  TempTree tree;
  tree.File("files/plain.txt", "x");
  ASSERT_EQ(::mkfifo(tree.Path("files/pipe").c_str(), 0644), 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = tree.Path("files/sock");
  bool have_socket = sock_path.size() < sizeof addr.sun_path;
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (have_socket) {
    std::strcpy(addr.sun_path, sock_path.c_str());
    have_socket = ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root());
  ASSERT_NE(fs, nullptr);
  static const struct {
    const char* dos_path;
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
  auto fs =
      MakeFs({{"KORVANTX_DRIVE_D", tree.root()}, {"KORVANTX_DRIVE_E", tree.Path("not-there")}},
             tree.root());
  ASSERT_NE(fs, nullptr);
  static const struct {
    const char* dos_path;
    int err;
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
    if (c.in_folder) {
      HostStatus create = fs->Create(c.dos_path, &f);
      EXPECT_NE(create.err, 0) << c.dos_path;
      EXPECT_TRUE(create.inFolder) << c.dos_path;
    }
  }
}

// A folder on the way renamed in case only, the file's own or one above it (relative to the
// tree's root).
const struct {
  const char* name;
  const char* from;
  const char* to;
} kRenamesInCase[] = {
    {"the file's folder", "files/two", "files/TWO"},
    {"a folder above it", "files", "Files"},
};

// A folder on the way renamed after its name was kept (its case changed on disk) is looked
// for once more before its failure stands; a folder that stays missing, or a link to nothing,
// costs no folder reading at every opening.
TEST(LinuxFileSystemTest, AFolderRenamedOnTheWayIsFoundAgain) {
  for (const auto& c : kRenamesInCase) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.File("files/one/a.zip", "a");
    tree.File("files/two/b.zip", "b");
    ASSERT_EQ(::symlink(tree.Path("not-there").c_str(), tree.Path("files/link").c_str()), 0);
    auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root());
    ASSERT_NE(fs, nullptr);
    // The names of the root and of FILES are kept, TWO's folder is not read yet.
    EXPECT_EQ(ReadAll(*fs, "D:\\FILES\\ONE\\A.ZIP"), "a");
    std::filesystem::rename(tree.Path(c.from), tree.Path(c.to));
    EXPECT_EQ(ReadAll(*fs, "D:\\FILES\\TWO\\B.ZIP"), "b");
    EXPECT_EQ(ReadAll(*fs, "D:\\FILES\\ONE\\A.ZIP"), "a");
    for (const char* missing : {"D:\\FILES\\NOPE\\X.ZIP", "D:\\FILES\\LINK\\X.ZIP"}) {
      SCOPED_TRACE(missing);
      OpenedFile f;
      HostStatus first = fs->OpenRead(missing, &f);
      EXPECT_EQ(first.err, ENOENT);
      EXPECT_TRUE(first.inFolder);
      const size_t reads = LinuxFileSystemPeer::DirectoryReads(*fs);
      for (int i = 0; i < 20; ++i) EXPECT_EQ(fs->OpenRead(missing, &f).err, ENOENT);
      EXPECT_EQ(LinuxFileSystemPeer::DirectoryReads(*fs), reads);
    }
  }
}

// The search after an open sees what the open saw: a folder renamed after its file was
// opened through the descriptor kept of it is entered again by its new name, with the file's
// own size; a file that is missing in a folder that is there costs no folder reading.
TEST(LinuxFileSystemTest, TheSearchAfterAnOpenFindsAFolderRenamedOnTheWay) {
  for (const auto& c : kRenamesInCase) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.File("files/one/a.zip", "a");
    tree.File("files/two/b.zip", "bbb");
    auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root());
    ASSERT_NE(fs, nullptr);
    // The names of the root, of FILES and of TWO are kept.
    EXPECT_EQ(ReadAll(*fs, "D:\\FILES\\TWO\\B.ZIP"), "bbb");
    std::filesystem::rename(tree.Path(c.from), tree.Path(c.to));
    EXPECT_EQ(ReadAll(*fs, "D:\\FILES\\ONE\\..\\TWO\\B.ZIP"), "bbb");
    FoundEntry entry;
    ASSERT_EQ(fs->FindFirst("D:\\FILES\\ONE\\..\\TWO\\B.ZIP", 0, &entry), FindStatus::kFound);
    EXPECT_EQ(entry.size, 3);
    EXPECT_EQ(fs->FindFirst("D:\\FILES\\TWO\\B.ZIP", 0, &entry), FindStatus::kFound);
    const size_t reads = LinuxFileSystemPeer::DirectoryReads(*fs);
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(fs->FindFirst("D:\\FILES\\TWO\\NOPE.ZIP", 0, &entry), FindStatus::kFileNotFound);
      EXPECT_EQ(fs->FindFirst("D:\\FILES\\NOPE\\X.ZIP", 0, &entry), FindStatus::kPathNotFound);
    }
    EXPECT_EQ(LinuxFileSystemPeer::DirectoryReads(*fs), reads);
  }
}

TEST(LinuxFileSystemTest, NulAndConAreDevicesInAnyFolder) {
  TempTree tree;
  tree.File("files/null.txt", "not a device");
  tree.File("files/config.sys", "not a device");
  auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root());
  ASSERT_NE(fs, nullptr);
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
    if (c.device && !c.console) {
      char b;
      size_t got = 1;
      EXPECT_TRUE(fs->Read(f.handle, &b, 1, &got).ok());
      EXPECT_EQ(got, 0u);
    }
    fs->Close(f.handle);
    if (c.device && !c.console) {
      ASSERT_TRUE(fs->OpenWrite(c.dos_path, &f).ok());
      EXPECT_TRUE(f.charDevice);
      size_t wrote = 0;
      EXPECT_TRUE(fs->Write(f.handle, "abc", 3, &wrote).ok());
      EXPECT_EQ(wrote, 3u);
      EXPECT_TRUE(fs->TruncateHere(f.handle).ok()) << "nothing to cut on a device";
      fs->Close(f.handle);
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
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(master, &before), 0);
  TempTree tree;
  tree.Dir("files");
  std::filesystem::create_symlink(::ptsname(master), tree.Path("files/tty.lst"));
  auto fs = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root());
  ASSERT_NE(fs, nullptr);
  OpenedFile f;
  ASSERT_TRUE(fs->OpenRead("D:\\FILES\\TTY.LST", &f).ok());
  EXPECT_TRUE(f.charDevice);
  termios raw{};
  ::tcgetattr(master, &raw);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);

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
  // The clock starts before the watcher does, so its 100 ms sleep lies wholly inside the wait.
  const auto start = std::chrono::steady_clock::now();
  std::thread watcher([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    KeyboardRequests().fetch_or(kBreakRequest);
  });
  EXPECT_EQ(read_one(&byte), -EINTR) << "a break ends the wait";
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  watcher.join();
  KeyboardRequests().store(0);
  ASSERT_EQ(::write(master, "\x03", 1), 1);
  EXPECT_EQ(read_one(&byte), -EINTR) << "03h breaks";
  EXPECT_EQ(KeyboardRequests().load(), uint32_t{kBreakRequest});
  KeyboardRequests().store(0);

  EXPECT_TRUE(fs->Close(f.handle).ok());
  termios after{};
  ::tcgetattr(master, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
  ::close(master);
}

// The fault wrapper forwards to the real file system until a fault is set.
TEST(FaultyFileSystemTest, FailsChosenCallsAndForwardsTheRest) {
  TempTree tree;
  tree.File("in.txt", "input");
  auto real = MakeFs({{"KORVANTX_DRIVE_D", tree.root()}}, tree.root());
  ASSERT_NE(real, nullptr);
  FaultyFileSystem faulty(real.get());
  EXPECT_EQ(faulty.CurrentDrive(), 'D');

  faulty.FailOpenRead(EACCES, false, "IN.TXT", 1);
  EXPECT_EQ(ReadAll(faulty, "D:\\IN.TXT"), "<errno 13>");
  EXPECT_EQ(ReadAll(faulty, "D:\\IN.TXT"), "input") << "the fault was for one call";

  OpenedFile out;
  ASSERT_EQ(faulty.OpenWrite("D:\\OUT.CAT", &out).err, ENOENT);
  ASSERT_TRUE(faulty.Create("D:\\OUT.CAT", &out).ok());
  EXPECT_EQ(faulty.PathOf(out.handle), "D:\\OUT.CAT");
  EXPECT_EQ(faulty.open_handles(), 1u);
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
  faulty.FailTruncate(EIO);
  EXPECT_EQ(faulty.TruncateHere(out.handle).err, EIO);
  faulty.FailClose(EIO, "OUT.CAT");
  EXPECT_EQ(faulty.Close(out.handle).err, EIO);
  EXPECT_EQ(faulty.open_handles(), 0u) << "the handle is closed all the same";
  EXPECT_EQ(tree.Content("OUT.CAT"), "123456abcd");

  faulty.Heal();
  faulty.FailFindFirst(FindStatus::kPathNotFound);
  FoundEntry e;
  EXPECT_EQ(faulty.FindFirst("IN.TXT", 0, &e), FindStatus::kPathNotFound);
  faulty.Heal();
  EXPECT_EQ(faulty.FindFirst("IN.TXT", 0, &e), FindStatus::kFound);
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
  caught.sa_handler = [](int) {};
  sigemptyset(&caught.sa_mask);
  caught.sa_flags = 0;
  ASSERT_EQ(::sigaction(SIGUSR1, &caught, &old), 0);
  std::string why;
  auto fs = LinuxFileSystem::Make([](const std::string&) { return std::optional<std::string>(); },
                                  "/", &why);
  ASSERT_TRUE(fs) << why;
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);

  // Signals the thread a few times while it waits, then lets it go on with `release`.
  auto interrupt = [](std::thread& waiting, const std::function<void()>& release) {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::pthread_kill(waiting.native_handle(), SIGUSR1);
    }
    release();
    waiting.join();
  };

  char in[16] = {};
  size_t got = 0;
  HostStatus readStatus{-1, false};
  std::thread reader([&] { readStatus = fs->Read(pipeFds[0], in, sizeof in, &got); });
  interrupt(reader, [&] { ASSERT_EQ(::write(pipeFds[1], "abc", 3), 3); });
  EXPECT_TRUE(readStatus.ok()) << readStatus.err;
  EXPECT_EQ(std::string(in, got), "abc");

  // Fill the pipe, so the next write waits until the pipe is drained.
  ::fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
  const std::string block(4096, 'x');
  size_t filled = 0;
  for (ssize_t n; (n = ::write(pipeFds[1], block.data(), block.size())) > 0;) filled += n;
  ::fcntl(pipeFds[1], F_SETFL, 0);
  const std::string out(10000, 'y');
  size_t wrote = 0;
  HostStatus writeStatus{-1, false};
  std::thread writer([&] { writeStatus = fs->Write(pipeFds[1], out.data(), out.size(), &wrote); });
  std::string drained;
  std::atomic<bool> writing{true};
  auto drain = [&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) {
      drained.append(buf, static_cast<size_t>(n));
    }
  };
  std::thread drainer;
  interrupt(writer, [&] {
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    drainer = std::thread([&] {
      while (writing) {
        drain();
        std::this_thread::yield();
      }
    });
  });
  writing = false;
  drainer.join();
  drain();
  EXPECT_TRUE(writeStatus.ok()) << writeStatus.err;
  EXPECT_EQ(wrote, out.size());
  EXPECT_EQ(drained.substr(filled), out);

  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  ::sigaction(SIGUSR1, &old, nullptr);
}

// Descriptors used up, as by a small limit of open files: what the file system keeps for
// itself (its folders' descriptors) is given up and the opening made again, so a file that
// exists is never reported missing for want of a descriptor.
TEST(LinuxFileSystemTest, OwnDescriptorsGiveWayWhenNoneIsLeft) {
  TempTree tree;
  for (int i = 0; i < 6; ++i) tree.File("area" + std::to_string(i) + "/file.zip", "x");
  auto fs = MakeFs({{"KORVANTX_DRIVE_C", tree.root()}}, tree.root());
  ASSERT_NE(fs, nullptr);
  // Every folder read keeps a descriptor of its own.
  for (int i = 0; i < 5; ++i) {
    OpenedFile opened;
    ASSERT_TRUE(fs->OpenRead("C:\\AREA" + std::to_string(i) + "\\FILE.ZIP", &opened).ok()) << i;
    ASSERT_TRUE(fs->Close(opened.handle).ok());
  }
  // Every other descriptor taken but one: the next opening needs two (to read the folder,
  // then the file).
  std::vector<int> taken;
  for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
  ASSERT_TRUE(errno == EMFILE || errno == ENFILE);
  ::close(taken.back());
  taken.pop_back();
  OpenedFile opened;
  const HostStatus status = fs->OpenRead("C:\\AREA5\\FILE.ZIP", &opened);
  for (const int fd : taken) ::close(fd);
  EXPECT_TRUE(status.ok()) << std::strerror(status.err);
  if (status.ok()) {
    EXPECT_TRUE(fs->Close(opened.handle).ok());
  }
}

}  // namespace
}  // namespace korvantx::host
