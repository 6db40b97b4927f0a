// The whole catalogue builder run in the test program's own process, as a run of its own.
#ifndef KORVANTX_TESTS_SUPPORT_CATALOG_IN_PROCESS_H_
#define KORVANTX_TESTS_SUPPORT_CATALOG_IN_PROCESS_H_

#include "host/file_system.h"

namespace korvantx::testing {

// Runs the catalogue builder on the pointer file `pointer` (the command tail), through `files`,
// the run frame made anew before and after it and its end caught; `after` is the host's file
// system again once it has ended. Returns the exit status, -1 when the run returned instead.
// What it prints is the caller's to capture.
int RunCatalogInProcess(host::FileSystem& files, const char* pointer, host::FileSystem& after);

}  // namespace korvantx::testing

#endif  // KORVANTX_TESTS_SUPPORT_CATALOG_IN_PROCESS_H_
