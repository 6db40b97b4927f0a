// Standard error, where the run tells the sysop what went wrong beside its console output.
#ifndef KORVANTX_RUNTIME_STANDARD_ERROR_H_
#define KORVANTX_RUNTIME_STANDARD_ERROR_H_

#include <string_view>

namespace korvantx {

// Writes every byte of `text` to standard error, at once and unbuffered, as the host writes
// there; a failure to write is passed over (there is nowhere left to tell it).
void WriteStandardError(std::string_view text);

}  // namespace korvantx

#endif  // KORVANTX_RUNTIME_STANDARD_ERROR_H_
