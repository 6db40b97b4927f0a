// Standard error beside the console, through the host's console writes.
#include "runtime/standard_error.h"

#include "host/console_io.h"
#include "host/terminal.h"

namespace korvantx {

void WriteToStandardError(const char* bytes, size_t n) {
  host::WriteAll(host::kStderrHandle, bytes, n);
}

bool StandardErrorSharesTerminal() { return host::StderrSharesStdoutTerminal(); }

}  // namespace korvantx
