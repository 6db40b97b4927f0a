// The Windows host on a real folder: the catalogue replaced in one step, cut back, the folder a
// name ending in "\" asks for, and the host paths the diagnostics show.
#include "host/windows/files/windows_file_system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/windows/names/code_page.h"
#include "support/remove_folder.h"

namespace korvantx::host {
namespace {

// A fresh folder under the system's temporary folder, mapped as drive D: and the working
// directory; removed with its files at the end.
class WindowsFileSystemTest : public ::testing::Test {
 public:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    ASSERT_NE(::GetTempPathW(MAX_PATH + 1, temp), 0u);
    folder_ = std::wstring(temp) + L"korvantx-test-" + std::to_wstring(::GetCurrentProcessId());
    ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr)) << ::GetLastError();
    std::string error;
    fs_ = WindowsFileSystem::Make(
        [&](const std::wstring& name) -> std::optional<std::wstring> {
          if (name == L"KORVANTX_DRIVE_D") return folder_;
          return std::nullopt;
        },
        1u << 2, folder_, &error);
    ASSERT_NE(fs_, nullptr) << error;
  }

  void TearDown() override {
    fs_.reset();
    testing::RemoveFolder(folder_);
  }

  std::wstring At(const std::wstring& name) const { return folder_ + L"\\" + name; }

  void Put(const std::wstring& name, const std::string& bytes) {
    HANDLE file = ::CreateFileW(At(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD wrote = 0;
    ASSERT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr));
    ::CloseHandle(file);
  }

  // The file's bytes, or "<none>" when it cannot be opened.
  std::string Get(const std::wstring& name) const {
    HANDLE file = ::CreateFileW(At(name).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<none>";
    std::string bytes;
    char buf[4096];
    DWORD got = 0;
    while (::ReadFile(file, buf, sizeof buf, &got, nullptr) && got > 0) bytes.append(buf, got);
    ::CloseHandle(file);
    return bytes;
  }

  // The folder's entries as they are spelt on disk, "." and ".." left out.
  std::vector<std::wstring> Names() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW(At(L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return names;
  }

  void WriteAll(int handle, const std::string& bytes) {
    size_t wrote = 0;
    ASSERT_TRUE(fs_->Write(handle, bytes.data(), bytes.size(), &wrote).ok());
    ASSERT_EQ(wrote, bytes.size());
  }

  // Another file system on the same folder, as another run would have it.
  std::unique_ptr<WindowsFileSystem> Another() const {
    std::string error;
    const std::wstring folder = folder_;
    return WindowsFileSystem::Make(
        [folder](const std::wstring& name) -> std::optional<std::wstring> {
          if (name == L"KORVANTX_DRIVE_D") return folder;
          return std::nullopt;
        },
        1u << 2, folder_, &error);
  }

  std::wstring folder_;
  std::unique_ptr<WindowsFileSystem> fs_;
};

TEST_F(WindowsFileSystemTest, AReplacementTakesTheOldNameInOneStep) {
  static const struct {
    const char* name;
    const wchar_t* old_name;  // nullptr: no catalogue before
    const wchar_t* final_name;
  } cases[] = {
      {"over an old catalogue of other case", L"Master.Cat", L"Master.Cat"},
      {"no catalogue before", nullptr, L"MASTER.CAT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.old_name != nullptr) Put(c.old_name, "OLD\r\n");
    OpenedFile opened;
    ASSERT_TRUE(fs_->OpenReplacement("D:\\MASTER.CAT", &opened));
    WriteAll(opened.handle, "NEW\r\n");
    // Until the commit the old catalogue stands whole under its name.
    EXPECT_EQ(Get(c.final_name), c.old_name != nullptr ? "OLD\r\n" : "<none>");
    EXPECT_TRUE(fs_->CommitReplacement(opened.handle).ok());
    EXPECT_TRUE(fs_->Close(opened.handle).ok());
    EXPECT_EQ(Names(), std::vector<std::wstring>{c.final_name});
    EXPECT_EQ(Get(c.final_name), "NEW\r\n");
    const DWORD attributes = ::GetFileAttributesW(At(c.final_name).c_str());
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_HIDDEN, 0u) << "the catalogue stayed hidden";
    ASSERT_TRUE(::DeleteFileW(At(c.final_name).c_str()));
  }
}

TEST_F(WindowsFileSystemTest, AReplacementNeverCommittedLeavesTheOldFileAndNoTrace) {
  Put(L"MASTER.CAT", "OLD\r\n");
  OpenedFile opened;
  ASSERT_TRUE(fs_->OpenReplacement("D:\\MASTER.CAT", &opened));
  WriteAll(opened.handle, "HALF");
  EXPECT_TRUE(fs_->Close(opened.handle).ok());
  EXPECT_EQ(Names(), std::vector<std::wstring>{L"MASTER.CAT"});
  EXPECT_EQ(Get(L"MASTER.CAT"), "OLD\r\n");
}

// The old catalogue read by this run (as its pointer file) while it is replaced: the reader
// goes on with the old bytes, the name holds the new ones, and nothing is left behind.
TEST_F(WindowsFileSystemTest, AReplacementTakesTheNameOfAFileHeldOpen) {
  Put(L"MASTER.CAT", "OLD\r\n");
  OpenedFile reader;
  ASSERT_TRUE(fs_->OpenRead("D:\\MASTER.CAT", &reader).ok());
  OpenedFile opened;
  ASSERT_TRUE(fs_->OpenReplacement("D:\\MASTER.CAT", &opened));
  WriteAll(opened.handle, "NEW\r\n");
  EXPECT_TRUE(fs_->CommitReplacement(opened.handle).ok());
  EXPECT_TRUE(fs_->Close(opened.handle).ok());
  EXPECT_EQ(Get(L"MASTER.CAT"), "NEW\r\n");
  char buf[16];
  size_t got = 0;
  ASSERT_TRUE(fs_->Read(reader.handle, buf, sizeof buf, &got).ok());
  EXPECT_EQ(std::string(buf, got), "OLD\r\n");
  EXPECT_TRUE(fs_->Close(reader.handle).ok());
  EXPECT_EQ(Names(), std::vector<std::wstring>{L"MASTER.CAT"});
}

TEST_F(WindowsFileSystemTest, FilesThatMustBeWrittenInPlaceAreNotReplaced) {
  static const struct {
    const char* name;
    void (*make)(WindowsFileSystemTest&);
  } cases[] = {
      {"another hard link shares it",
       [](WindowsFileSystemTest& t) {
         ASSERT_TRUE(
             ::CreateHardLinkW(t.At(L"COPY.CAT").c_str(), t.At(L"MASTER.CAT").c_str(), nullptr));
       }},
      {"read-only",
       [](WindowsFileSystemTest& t) {
         ASSERT_TRUE(::SetFileAttributesW(t.At(L"MASTER.CAT").c_str(), FILE_ATTRIBUTE_READONLY));
       }},
      {"a folder",
       [](WindowsFileSystemTest& t) {
         ASSERT_TRUE(::DeleteFileW(t.At(L"MASTER.CAT").c_str()));
         ASSERT_TRUE(::CreateDirectoryW(t.At(L"MASTER.CAT").c_str(), nullptr));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Put(L"MASTER.CAT", "OLD\r\n");
    c.make(*this);
    OpenedFile opened;
    EXPECT_FALSE(fs_->OpenReplacement("D:\\MASTER.CAT", &opened));
    for (const std::wstring& name : Names()) {
      EXPECT_EQ(name.find(L"korvantx"), std::wstring::npos) << "a new file was left";
    }
  }
  OpenedFile opened;
  EXPECT_FALSE(fs_->OpenReplacement("D:\\NOPE\\MASTER.CAT", &opened)) << "missing folder";
  EXPECT_FALSE(fs_->OpenReplacement("D:\\NUL", &opened)) << "a device";
}

TEST_F(WindowsFileSystemTest, CutBackLeavesTheFirstBytesAndWritesOnAfterThem) {
  OpenedFile opened;
  ASSERT_TRUE(fs_->Create("D:\\CUT.TXT", &opened).ok());
  WriteAll(opened.handle, "LINE 1\r\nHALF A LI");
  ASSERT_TRUE(fs_->CutBack(opened.handle, 8).ok());
  WriteAll(opened.handle, "LINE 2\r\n");
  EXPECT_TRUE(fs_->Close(opened.handle).ok());
  EXPECT_EQ(Get(L"CUT.TXT"), "LINE 1\r\nLINE 2\r\n");
}

TEST_F(WindowsFileSystemTest, ANameEndingInASeparatorAsksForAFolder) {
  Put(L"Plain.txt", "x");
  ASSERT_TRUE(::CreateDirectoryW(At(L"Sub").c_str(), nullptr));
  static const struct {
    const char* path;
    int err;
    bool inFolder;
  } cases[] = {
      {"D:\\PLAIN.TXT\\", ENOTDIR, true},  // a file asked for as a folder
      {"D:\\SUB\\", EISDIR, false},
      {"D:\\NOPE\\", ENOENT, true},
      {"D:\\PLAIN.TXT", 0, false},
  };
  for (const auto& c : cases) {
    OpenedFile opened;
    const HostStatus status = fs_->OpenRead(c.path, &opened);
    EXPECT_EQ(status.err, c.err) << c.path;
    EXPECT_EQ(status.inFolder, c.inFolder) << c.path;
    if (status.ok()) fs_->Close(opened.handle);
  }
}

TEST_F(WindowsFileSystemTest, HostPathsAreSpeltAsOnDiskAndDrivesAsMapped) {
  ASSERT_TRUE(::CreateDirectoryW(At(L"Sub").c_str(), nullptr));
  Put(L"Sub\\File.Txt", "x");
  const std::string root = DosFromWide(folder_);
  static const struct {
    const char* dos;
    const char* host;  // below the drive's folder
  } cases[] = {
      {"D:\\SUB\\FILE.TXT", "\\Sub\\File.Txt"},
      {"D:\\SUB\\MISSING\\X.TXT", "\\Sub\\MISSING\\X.TXT"},
      {"D:\\SUB\\", "\\Sub\\"},
      {"D:\\", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fs_->HostPathOf(c.dos), root + c.host) << c.dos;
  }
  EXPECT_EQ(fs_->HostPathOf("Q:\\X.TXT"), "");
  EXPECT_EQ(fs_->DriveMappingOf('D'), "D: is " + root);
  EXPECT_EQ(fs_->DriveMappingOf('C'),
            "C: is C:\\ while it is not mapped: set KORVANTX_DRIVE_C to the board's folder");
  EXPECT_EQ(fs_->DriveMappingOf('E'), "E: is not mapped (set KORVANTX_DRIVE_E)");
  EXPECT_EQ(fs_->DriveMappingOf('1'), "1: is no drive");
}

// The lock file is there only while a run holds it: a lock file a killed run left is taken
// over, a second run is refused and told who holds it, and giving the lock up removes the
// file.
TEST_F(WindowsFileSystemTest, TheLockFileIsThereOnlyWhileARunHoldsIt) {
  static const struct {
    const char* name;
    const char* left;  // what the lock file holds before the run, nullptr for no file
  } cases[] = {
      {"no lock file", nullptr},
      {"a killed run's lock file", "korvantx process 99999 since 2026-12-24 20:51:03\r\n"},
  };
  const std::wstring lock_file = L".MASTER.CAT.korvantx-lock";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.left != nullptr) Put(lock_file, c.left);
    std::string holder;
    ASSERT_TRUE(fs_->LockForWriting("D:\\MASTER.CAT", &holder).ok());
    const std::string self = "korvantx process " + std::to_string(::GetCurrentProcessId());
    EXPECT_EQ(Get(lock_file).rfind(self, 0), 0u) << Get(lock_file);

    std::unique_ptr<WindowsFileSystem> second = Another();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->LockForWriting("D:\\MASTER.CAT", &holder).err, EAGAIN);
    EXPECT_EQ(holder.rfind(self + " since ", 0), 0u) << holder;
    second->GiveUpWriteLocks();
    EXPECT_NE(Get(lock_file), "<none>") << "the refused run took the lock file away";

    fs_->GiveUpWriteLocks();
    EXPECT_EQ(Get(lock_file), "<none>");
    EXPECT_TRUE(Names().empty());
  }
}

// Runs that take the lock and give it up over and over, side by side (the locks of two
// handles conflict within one process as between two): never do two hold it at once.
TEST_F(WindowsFileSystemTest, RunsThatComeAndGoNeverHoldTheLockTogether) {
  constexpr int kRuns = 3;
  constexpr int kTakes = 150;
  std::atomic<int> holders{0};
  std::atomic<int> most{0};
  std::atomic<int> taken{0};
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.emplace_back([&] {
      for (int take = 0; take < kTakes; ++take) {
        std::unique_ptr<WindowsFileSystem> run = Another();
        if (run == nullptr) continue;
        std::string holder;
        if (!run->LockForWriting("D:\\MASTER.CAT", &holder).ok()) continue;
        ++taken;
        const int now = ++holders;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        ::Sleep(0);
        --holders;
        run->GiveUpWriteLocks();
      }
    });
  }
  for (std::thread& run : runs) run.join();
  EXPECT_GT(taken.load(), 0);
  EXPECT_EQ(most.load(), 1) << "two runs held the lock at once";
  EXPECT_TRUE(Names().empty());
}

}  // namespace
}  // namespace korvantx::host
