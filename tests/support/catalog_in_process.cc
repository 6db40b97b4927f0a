/*
 * Turns a whole catalogue run into an ordinary call: process-wide hooks are set first, the run's
 * end is thrown as an exception, and the catch makes it a status again.
 */
#include "support/catalog_in_process.h"

#include "catalog/catalog_run.h"
#include "dosx/command_tail.h"
#include "runtime/channel_table.h"
#include "runtime/run_end.h"
#include "runtime/trap.h"
#include "support/run_frame.h"

namespace korvantx::testing {

int RunCatalogInProcess(host::FileSystem& files, const char* pointer, host::FileSystem& after) {
  testing::ResetTrap();
  testing::ResetRunEnd();
  SetReturnToSystem([](int status) { throw RunEnded{status}; });
  host::SetFiles(&files);
  RegisterChannelTable();
  const char* argv[] = {"korvantx", pointer};
  SetCommandTail(2, argv);
  int status = -1;
  try {
    CatalogRun();
  } catch (const RunEnded& end) {
    status = end.status;
  }
  // The hook throws, so it goes before a later end could throw with no catch around it.
  SetReturnToSystem(nullptr);
  host::SetFiles(&after);
  testing::ResetTrap();
  testing::ResetRunEnd();
  return status;
}

}  // namespace korvantx::testing
