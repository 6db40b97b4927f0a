// Helpers for unit tests that watch run errors being raised.
#ifndef KORVANTX_TESTS_SUPPORT_TRAP_TEST_UTIL_H_
#define KORVANTX_TESTS_SUPPORT_TRAP_TEST_UTIL_H_

#include <cstdint>
#include <functional>

#include "runtime/trap.h"
#include "support/run_frame.h"

namespace korvantx::testing {

// The target armed while a test body runs.
inline constexpr TrapScope kTestTarget = 0x7E57;

// Runs `body` with kTestTarget armed and nothing being handled. Returns the code of the run
// error it raised (the armed target took it), or 0 when it raised none. The trap state is
// clean again afterwards.
inline uint16_t RaisedCode(const std::function<void()>& body) {
  testing::ResetTrap();
  ArmTrap(kTestTarget);
  uint16_t code = 0;
  try {
    body();
  } catch (const TrapTaken&) {
    code = Trap().pendingError;
  }
  testing::ResetTrap();
  return code;
}

}  // namespace korvantx::testing

#endif  // KORVANTX_TESTS_SUPPORT_TRAP_TEST_UTIL_H_
