// How a host entry's status becomes what a DOS directory search finds of it.
#ifndef KORVANTX_HOST_LINUX_NAMES_SEARCH_H_
#define KORVANTX_HOST_LINUX_NAMES_SEARCH_H_

#include <sys/stat.h>

#include <cstdint>
#include <string_view>

#include "host/file_system.h"

namespace korvantx::host {

// Fills *out from the status of the entry `name` when it matches `mask`, as a DOS search
// would: a regular file is 20h (and 01h when its owner may not write it), a folder 10h, a name
// beginning with "." hidden (02h); hidden and folder entries only when the mask asks for them;
// FIFOs, sockets and devices never.
bool EntryFromStatus(const struct stat& info, std::string_view name, uint16_t mask,
                     FoundEntry* out);

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_NAMES_SEARCH_H_
