// The Win32 calls a listed file costs on Windows, counted through the file system's seam
// (Win32Calls) while the catalogue builder runs in process over a real folder: one open, and
// the lookup answered from the open handle without a search, whatever the record holds.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "dosx/file_info.h"
#include "host/windows/calls/win32_calls.h"
#include "host/windows/files/windows_file_system.h"
#include "runtime/channel_table.h"
#include "runtime/run_end.h"
#include "runtime/trap.h"
#include "support/catalog_in_process.h"
#include "support/console_capture.h"
#include "support/remove_folder.h"
#include "support/run_frame.h"
#include "support/trap_test_util.h"

namespace korvantx::host {
namespace {

// Counts every call by name and forwards it to the system. `finalName`, when set, is the last
// part GetFinalPathNameByHandleW reports (as for a file opened by its short name or through a
// link to a file of another name); `finalFails` makes that call fail.
class CountingCalls : public Win32Calls {
 public:
  std::map<std::string, int> counts;
  std::wstring finalName;
  bool finalFails = false;

  HANDLE CreateFileW(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                     DWORD flags) override {
    ++counts["CreateFileW"];
    return Win32Calls::CreateFileW(path, access, share, disposition, flags);
  }
  BOOL CloseHandle(HANDLE handle) override {
    ++counts["CloseHandle"];
    return Win32Calls::CloseHandle(handle);
  }
  DWORD GetFileType(HANDLE file) override {
    ++counts["GetFileType"];
    return Win32Calls::GetFileType(file);
  }
  BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) override {
    ++counts["GetFileInformationByHandle"];
    return Win32Calls::GetFileInformationByHandle(file, info);
  }
  BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* info,
                                    DWORD size) override {
    ++counts["GetFileInformationByHandleEx"];
    return Win32Calls::GetFileInformationByHandleEx(file, kind, info, size);
  }
  DWORD GetFinalPathNameByHandleW(HANDLE file, wchar_t* path, DWORD length, DWORD flags) override {
    ++counts["GetFinalPathNameByHandleW"];
    if (finalFails) {
      ::SetLastError(ERROR_INVALID_FUNCTION);
      return 0;
    }
    if (finalName.empty()) return Win32Calls::GetFinalPathNameByHandleW(file, path, length, flags);
    const std::wstring given = L"\\BBS\\FILES\\" + finalName;
    if (length <= given.size()) return static_cast<DWORD>(given.size() + 1);
    std::memcpy(path, given.c_str(), (given.size() + 1) * sizeof(wchar_t));
    return static_cast<DWORD>(given.size());
  }
  DWORD GetFileAttributesW(const wchar_t* path) override {
    ++counts["GetFileAttributesW"];
    return Win32Calls::GetFileAttributesW(path);
  }
  HANDLE FindFirstFileExW(const wchar_t* pattern, WIN32_FIND_DATAW* data) override {
    ++counts["FindFirstFileExW"];
    return Win32Calls::FindFirstFileExW(pattern, data);
  }
  BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) override {
    ++counts["FindNextFileW"];
    return Win32Calls::FindNextFileW(find, data);
  }
  BOOL FindClose(HANDLE find) override {
    ++counts["FindClose"];
    return Win32Calls::FindClose(find);
  }
  BOOL ReadFile(HANDLE file, void* buf, DWORD length, DWORD* got, OVERLAPPED* at) override {
    ++counts["ReadFile"];
    return Win32Calls::ReadFile(file, buf, length, got, at);
  }
  BOOL WriteFile(HANDLE file, const void* buf, DWORD length, DWORD* wrote) override {
    ++counts["WriteFile"];
    return Win32Calls::WriteFile(file, buf, length, wrote);
  }
};

// A fresh folder under the system's temporary folder as drive C:, the working directory its
// BBS; removed with its files at the end.
class WindowsLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ResetTrap();
    testing::ResetRunEnd();
    ASSERT_TRUE(console_.ok());
    SetReturnToSystem([](int status) { throw RunEnded{status}; });
    wchar_t temp[MAX_PATH + 1];
    ASSERT_NE(::GetTempPathW(MAX_PATH + 1, temp), 0u);
    folder_ = std::wstring(temp) + L"korvantx-lookup-" + std::to_wstring(::GetCurrentProcessId());
    ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr)) << ::GetLastError();
    ASSERT_TRUE(::CreateDirectoryW((folder_ + L"\\BBS").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW((folder_ + L"\\BBS\\Files").c_str(), nullptr));
    std::string error;
    fs_ = WindowsFileSystem::Make(
        [&](const std::wstring& name) -> std::optional<std::wstring> {
          if (name == L"KORVANTX_DRIVE_C") return folder_;
          return std::nullopt;
        },
        1u << 2, folder_ + L"\\BBS", &error, &calls_);
    ASSERT_NE(fs_, nullptr) << error;
    SetFiles(fs_.get());
    RegisterChannelTable();
  }

  void TearDown() override {
    SetReturnToSystem(nullptr);
    testing::ResetTrap();
    testing::ResetRunEnd();
    // No file system left set that is gone: a later test's run end would give up its locks.
    SetFiles(nullptr);
    fs_.reset();
    testing::RemoveFolder(folder_);
  }

  void Put(const std::wstring& relative, const std::string& bytes) {
    HANDLE file = ::CreateFileW((folder_ + L"\\" + relative).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD wrote = 0;
    ASSERT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr));
    ::CloseHandle(file);
  }

  std::string Get(const std::wstring& relative) const {
    HANDLE file = ::CreateFileW((folder_ + L"\\" + relative).c_str(), GENERIC_READ,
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

  // A board of one area listing `entries` files, in mixed case on disk and lower case in the
  // listing; returns the calls its run made.
  std::map<std::string, int> CallsOfARunOver(int entries) {
    std::string listing;
    for (int i = 0; i < entries; ++i) {
      Put(L"BBS\\Files\\Mixed" + std::to_wstring(i) + L".Zip",
          std::string(static_cast<size_t>(i % 7), 'x'));
      listing += "mixed" + std::to_string(i) + ".zip  a file  ' Uploader\r\n";
    }
    Put(L"BBS\\Files\\area1.lst", listing);
    Put(L"BBS\\ptr.far", "C:\\BBS\\FILES\\AREA1.LST x\r\n");
    calls_.counts.clear();
    EXPECT_EQ(testing::RunCatalogInProcess(*fs_, "ptr.far", *fs_), kExitGoodRun);
    EXPECT_EQ(Get(L"BBS\\MASTER.CAT").size(), static_cast<size_t>(entries) * 80);
    return calls_.counts;
  }

  CountingCalls calls_;
  std::wstring folder_;
  std::unique_ptr<WindowsFileSystem> fs_;
  testing::ConsoleCapture console_;
};

TEST_F(WindowsLookupTest, AListedFileCostsOneOpenAndNoSearch) {
  // The calls of a run over 20 more files, per file: what the run's own files cost (the pointer
  // file, the listing, the catalogue and its lock) is the same in both runs and drops out.
  const int kFew = 10;
  const int kMore = 30;
  const std::map<std::string, int> few = CallsOfARunOver(kFew);
  TearDown();
  SetUp();
  const std::map<std::string, int> more = CallsOfARunOver(kMore);
  std::map<std::string, double> perFile;
  for (const auto& [call, count] : more) {
    const auto before = few.find(call);
    perFile[call] =
        (count - (before == few.end() ? 0 : before->second)) / static_cast<double>(kMore - kFew);
  }
  std::string shown;
  for (const auto& [call, count] : perFile) shown += call + " " + std::to_string(count) + "\n";
  static const struct {
    const char* call;
    double perFile;
  } cases[] = {
      // The open, and the entry's facts from its handle.
      {"CreateFileW", 1},
      {"GetFileType", 1},
      {"GetFileInformationByHandleEx", 2},
      {"GetFinalPathNameByHandleW", 1},
      {"CloseHandle", 1},
      // No second walk to the file, no search of its folder.
      {"GetFileInformationByHandle", 0},
      {"GetFileAttributesW", 0},
      {"FindFirstFileExW", 0},
      {"FindNextFileW", 0},
      {"FindClose", 0},
  };
  // Reading the listing and writing the catalogue grow with the listing, a buffer at a time.
  for (const auto& c : cases) EXPECT_EQ(perFile[c.call], c.perFile) << c.call << "\n" << shown;
}

// What the opening learnt answers the lookup only where the record is the one a search gives;
// where the handle cannot tell the name the folder lists the file under, the lookup searches.
TEST_F(WindowsLookupTest, TheRecordFromTheHandleIsTheSearchRecord) {
  Put(L"BBS\\Files\\Advent.Zip", std::string(45123, 'a'));
  static const struct {
    const char* name;
    std::wstring finalName;  // empty: as the system gives it
    bool finalFails;
    int searches;
  } cases[] = {
      {"the name opened, in another case", L"", false, 0},
      {"a final path longer than MAX_PATH", std::wstring(300, L'x') + L"\\advent.zip", false, 0},
      {"the handle cannot say its name", L"", true, 1},
      // Opened by its short name, or through a link to a file of another name.
      {"another name than the one opened", L"ADVENT~1.ZIP", false, 1},
  };
  FileInfo searched;
  std::memset(&searched, 0x55, sizeof searched);
  FileSearch search;
  ASSERT_EQ(LookupFileInfo(searched, ByteString(std::string("C:\\BBS\\FILES\\ADVENT.ZIP\0", 24)), 0,
                           search),
            0);
  EXPECT_EQ(std::string(searched.fileName, 12), "ADVENT.ZIP  ");
  for (const auto& c : cases) {
    calls_.finalName = c.finalName;
    calls_.finalFails = c.finalFails;
    ASSERT_EQ(testing::RaisedCode([] { OpenChannel("I", 4, "C:\\BBS\\FILES\\ADVENT.ZIP", -1); }), 0)
        << c.name;
    calls_.counts.clear();
    FileInfo record;
    std::memset(&record, 0xAA, sizeof record);
    EXPECT_EQ(
        LookupOpenedFileInfo(record, ByteString(std::string("C:\\BBS\\FILES\\ADVENT.ZIP\0", 24)),
                             *FindInputChannel(4), search)
            .status,
        0)
        << c.name;
    EXPECT_EQ(calls_.counts["FindFirstFileExW"], c.searches) << c.name;
    EXPECT_EQ(std::memcmp(&record, &searched, sizeof record), 0) << c.name;
    ASSERT_EQ(testing::RaisedCode([] { CloseChannel(4); }), 0) << c.name;
  }
}

}  // namespace
}  // namespace korvantx::host
