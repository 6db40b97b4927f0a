#include "runtime/standard_error.h"

#include "host/console_io.h"

namespace korvantx {

void WriteStandardError(std::string_view text) {
  host::WriteAll(host::kStderrHandle, text.data(), text.size());
}

}  // namespace korvantx
