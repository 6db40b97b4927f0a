// DOS bytes and UTF-16 through the OEM code page (code_page.h).
#include "host/windows/names/code_page.h"

#include <windows.h>

namespace korvantx::host {

// The empty case returns early because the system call treats a length of 0 as an error.
std::wstring WideFromDos(std::string_view bytes) {
  if (bytes.empty()) return {};
  // With no buffer the call only returns the UTF-16 units needed. The length is passed explicitly,
  // so no closing NUL is counted or written.
  const int size =
      ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                        size);
  return text;
}

std::string DosFromWide(std::wstring_view text) {
  if (text.empty()) return {};
  // The size is asked for because a double-byte code page can take two bytes for one character.
  const int size = ::WideCharToMultiByte(CP_OEMCP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_OEMCP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
  return bytes;
}

}  // namespace korvantx::host
