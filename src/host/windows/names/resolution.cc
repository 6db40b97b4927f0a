// Joining host paths, and the long-path prefix where a path needs it (resolution.h).
#include "host/windows/names/resolution.h"

namespace korvantx::host {

namespace {

// Whether the last part of `path` is one of the DOS device names that Win32 takes for a
// device in any folder and with any extension (AUX, PRN, COM1 to COM9, LPT1 to LPT9). Only
// NUL and CON are devices to this program: the others are plain names of files.
bool EndsInOtherDeviceName(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/:");
  std::wstring base = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
  base = base.substr(0, base.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (wchar_t& c : base) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  if (base == L"AUX" || base == L"PRN") return true;
  return base.size() == 4 && (base.rfind(L"COM", 0) == 0 || base.rfind(L"LPT", 0) == 0) &&
         base[3] >= L'1' && base[3] <= L'9';
}

}  // namespace

std::wstring Win32Path(const std::wstring& path) {
  if (path.rfind(L"\\\\", 0) == 0) return path;
  const bool absolute = path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
  if (!absolute || (path.size() < 248 && !EndsInOtherDeviceName(path))) return path;
  return L"\\\\?\\" + path;
}

std::wstring JoinHost(const std::wstring& folder, std::wstring_view name) {
  std::wstring path = folder;
  if (path.empty() || path.back() != L'\\') path.push_back(L'\\');
  path.append(name);
  return path;
}

}  // namespace korvantx::host
