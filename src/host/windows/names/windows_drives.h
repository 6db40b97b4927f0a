// The drive table's Windows part (drive_table.h): C:\ is C:\, D:\ is D:\, for every drive the
// system has, unless KORVANTX_DRIVE_<letter> maps the letter onto another folder (a board
// copied from an old machine). Folders end in "\", relative ones are taken from the working
// directory, and a folder holds the working directory ignoring case, as the system compares
// names.
#ifndef KORVANTX_HOST_WINDOWS_NAMES_WINDOWS_DRIVES_H_
#define KORVANTX_HOST_WINDOWS_NAMES_WINDOWS_DRIVES_H_

#include <string>

namespace korvantx::host {

struct WindowsDrives {
  using String = std::wstring;
  static std::wstring Variable(char letter) {
    return std::wstring(L"KORVANTX_DRIVE_") + static_cast<wchar_t>(letter);
  }
  static std::wstring Absolute(const std::wstring& value, const std::wstring& work);
  static std::wstring Comparable(const std::wstring& folder) { return folder; }
  static bool Holds(const std::wstring& folder, const std::wstring& work);
  static std::string DosRest(const std::wstring& folder, const std::wstring& work);
  static bool Separates(char c) { return c == '\\' || c == '/'; }
  static std::string Shown(std::wstring folder);
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_WINDOWS_NAMES_WINDOWS_DRIVES_H_
