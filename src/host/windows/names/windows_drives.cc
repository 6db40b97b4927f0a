// The drive table's Windows part (windows_drives.h).
#include "host/windows/names/windows_drives.h"

#include <windows.h>

#include "host/windows/names/code_page.h"
#include "host/windows/names/resolution.h"

namespace korvantx::host {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A mapped folder as it stands in the variable, made absolute: relative folders are taken
// from `cwd`.
std::wstring JoinedFolder(const std::wstring& folder, const std::wstring& cwd) {
  const bool has_drive = folder.size() >= 2 && folder[1] == L':';
  if ((has_drive && folder.size() >= 3 && IsSeparator(folder[2])) ||
      (folder.size() >= 2 && IsSeparator(folder[0]) && IsSeparator(folder[1]))) {
    return folder;  // C:\BBS or \\server\share
  }
  if (!folder.empty() && IsSeparator(folder[0])) {
    return cwd.substr(0, 2) + folder;  // \BBS: on the working directory's drive
  }
  if (has_drive) return folder.substr(0, 2) + L"\\" + folder.substr(2);  // D:BBS, from D:'s root
  return JoinHost(cwd, folder);
}

// The full form of a path as the system makes it ("." and ".." gone), or the path itself
// when the system cannot say.
std::wstring FullPath(const std::wstring& path) {
  DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  size = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  full.resize(size);
  return full;
}

}  // namespace

// The absolute form of a folder, with "\" at its end.
std::wstring WindowsDrives::Absolute(const std::wstring& value, const std::wstring& work) {
  std::wstring full = FullPath(JoinedFolder(value, work));
  if (full.empty() || full.back() != L'\\') full.push_back(L'\\');
  return full;
}

// Whether `folder` (ending in "\") holds `work`, ignoring case as the system does.
bool WindowsDrives::Holds(const std::wstring& folder, const std::wstring& work) {
  std::wstring path = work;
  if (path.empty() || path.back() != L'\\') path.push_back(L'\\');
  if (path.size() < folder.size()) return false;
  return ::CompareStringOrdinal(folder.data(), static_cast<int>(folder.size()), path.data(),
                                static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

std::string WindowsDrives::DosRest(const std::wstring& folder, const std::wstring& work) {
  return DosFromWide(work.size() > folder.size() ? work.substr(folder.size()) : std::wstring());
}

std::string WindowsDrives::Shown(std::wstring folder) {
  if (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  return DosFromWide(folder);
}

}  // namespace korvantx::host
