// Why a file that the sysop named could not be opened, in words for a line on standard error:
// the rule a name breaks, a drive that does not exist, a file or folder that is not there, a
// link to nothing, a folder or a pipe in a file's place, or the system's own reason, with the
// host path that was tried.
#ifndef KORVANTX_CATALOG_RUN_REPORT_WHY_NOT_OPENED_H_
#define KORVANTX_CATALOG_RUN_REPORT_WHY_NOT_OPENED_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace korvantx {

// Where a name that did not open was written: what to mend besides the file itself.
enum class NamedIn { kCommandLine, kPointerLine, kListingLine };

// Why a file, named `name` as the sysop wrote it in `where`, did not open with the run error
// `failure`: `name` as shown on standard error, then plainly why, with the system's reason and
// the host path or folder that was tried (the opening refused last, the run's
// channels.refusedInput, is the one of this name).
std::string WhyNotOpened(std::string_view name, uint16_t failure, NamedIn where);

}  // namespace korvantx

#endif  // KORVANTX_CATALOG_RUN_REPORT_WHY_NOT_OPENED_H_
