// TempDrive's file system on Windows: the system's drives, and the drives the test maps.
#include <windows.h>

#include "host/windows/files/windows_file_system.h"
#include "support/temp_drive.h"

namespace korvantx::testing {

namespace {

// Turns UTF-8 into UTF-16 with backslashes, so "C:/é" becomes "C:\é". Empty text returns early
// because MultiByteToWideChar fails on a zero length.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  // The first call only measures. Passing an explicit length leaves the terminator out of the
  // count, so the string is sized exactly.
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

}  // namespace

std::unique_ptr<host::FileSystem> MakeHostFileSystem(const std::map<std::string, std::string>& env,
                                                     const std::string& cwd, std::string* error) {
  // The lambda below captures this map by value, so lookups still work after this function
  // returns.
  std::map<std::wstring, std::wstring> wide_env;
  for (const auto& [name, value] : env) wide_env[Wide(name)] = Wide(value);
  // The drive mask, bit 0 for A:, is read once here; drives mapped later are not in it.
  return host::WindowsFileSystem::Make(
      [wide_env](const std::wstring& name) -> std::optional<std::wstring> {
        auto it = wide_env.find(name);
        if (it == wide_env.end()) return std::nullopt;
        return it->second;
      },
      static_cast<uint32_t>(::GetLogicalDrives()), Wide(cwd), error);
}

// Empty means no count, as distinct from zero reads.
std::optional<size_t> FolderReadsOf(const host::FileSystem&) { return std::nullopt; }

uint64_t SettledOpensOf(const host::FileSystem&) { return 0; }

bool HostReadsAhead() { return false; }

uint64_t AreasReadAheadOf(const host::FileSystem&) { return 0; }

}  // namespace korvantx::testing
