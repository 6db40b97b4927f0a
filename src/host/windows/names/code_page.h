// DOS names in the Windows host's own text: DOS path bytes are taken in the OEM code page (the
// DOS code page of the system, 437 on most), as the listings written by DOS-era software spell
// them, and turned into UTF-16 for the Win32 calls; names found on disk come back the same way
// ("?" for a character the code page lacks).
#ifndef KORVANTX_HOST_WINDOWS_NAMES_CODE_PAGE_H_
#define KORVANTX_HOST_WINDOWS_NAMES_CODE_PAGE_H_

#include <string>
#include <string_view>

namespace korvantx::host {

// DOS bytes (OEM code page) to UTF-16 and back.
std::wstring WideFromDos(std::string_view bytes);
std::string DosFromWide(std::wstring_view text);

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_WINDOWS_NAMES_CODE_PAGE_H_
