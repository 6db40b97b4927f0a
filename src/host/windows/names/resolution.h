// Host paths on a Windows host: how the parts of a DOS path are joined into one, and how a path
// is handed to the Win32 calls.
#ifndef KORVANTX_HOST_WINDOWS_NAMES_RESOLUTION_H_
#define KORVANTX_HOST_WINDOWS_NAMES_RESOLUTION_H_

#include <string>
#include <string_view>

namespace korvantx::host {

// `folder` and `name` joined by one "\".
std::wstring JoinHost(const std::wstring& folder, std::wstring_view name);

// Win32 refuses paths of MAX_PATH characters or more unless they carry the "\\?\" prefix,
// which also turns off the system's own rewriting of names, device names among them. Our
// paths are already absolute and free of "." and "..", so the prefix is safe on a long one
// and on one that ends in a device name other than NUL and CON; other paths go without it,
// so that the system's DOS rules (a final "." dropped, say) hold for them.
std::wstring Win32Path(const std::wstring& path);

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_WINDOWS_NAMES_RESOLUTION_H_
