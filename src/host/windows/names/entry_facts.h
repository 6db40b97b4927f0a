// What the Windows host finds of an entry, from a search of its folder or from a handle open on
// it, and how that becomes what a DOS directory search finds of it.
#ifndef KORVANTX_HOST_WINDOWS_NAMES_ENTRY_FACTS_H_
#define KORVANTX_HOST_WINDOWS_NAMES_ENTRY_FACTS_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "host/file_system.h"
#include "host/windows/calls/win32_calls.h"

namespace korvantx::host {

// Fills *out from the entry `data` that a search of host folder `folder` found, when it matches
// `mask` by the DOS rules: hidden (02h), system (04h) and directory (10h) entries only when the
// mask holds their bits; devices, "." and ".." never. A symbolic link gives its target's
// attributes, size and date (links are followed, as on POSIX); a link to nothing matches
// nothing.
bool MatchEntry(Win32Calls& calls, const std::wstring& folder, const WIN32_FIND_DATAW& data,
                uint16_t mask, FoundEntry* out);

// The entry a search for exactly the path opened would find, for the regular file open as
// `file` under a path whose last part is `dos_name`: attributes, size and date from the handle
// (its basic and standard information, which need no question to the volume), the name as the
// folder spells it. False when the handle cannot tell it; the caller then leaves the lookup to
// a search.
bool EntryOfOpenedFile(Win32Calls& calls, HANDLE file, std::string_view dos_name, FoundEntry* out);

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_WINDOWS_NAMES_ENTRY_FACTS_H_
