// Standard error beside the console: the lines the run writes there, and whether they show on
// the terminal the console's bytes show on.
#ifndef KORVANTX_RUNTIME_STANDARD_ERROR_H_
#define KORVANTX_RUNTIME_STANDARD_ERROR_H_

#include <cstddef>

namespace korvantx {

// Writes all `n` bytes to standard error, as the console writes its own: retried when a signal
// interrupts the call, the rest dropped on any other failure (a report never fails the run).
// The console's collected bytes are not flushed first: the caller does that where the order
// of the two matters.
void WriteToStandardError(const char* bytes, size_t n);

// Standard error shows on the same terminal as standard output: a line there shares the screen
// with the console's.
bool StandardErrorSharesTerminal();

}  // namespace korvantx

#endif  // KORVANTX_RUNTIME_STANDARD_ERROR_H_
