// The run's frame made anew between runs in one test process: the trap state and the end
// state (exit routines, requests, planned status) as a new run has them.
#ifndef KORVANTX_TESTS_SUPPORT_RUN_FRAME_H_
#define KORVANTX_TESTS_SUPPORT_RUN_FRAME_H_

#include "runtime/run_end.h"
#include "runtime/trap.h"

namespace korvantx::testing {

// The tests' way to the run's end state, which the product keeps to itself.
class RunEndPeer {
 public:
  static void Reset() { RunEndState::Reset(); }
};

// Puts the trap state back as a new run has it: no target armed, nothing being handled, no
// step under way.
inline void ResetTrap() {
  Trap() = TrapState{};
  Step() = CurrentStep{};
}

// Puts the run's end state back as at start: no exit routine, no request, a good status.
inline void ResetRunEnd() { RunEndPeer::Reset(); }

}  // namespace korvantx::testing

#endif  // KORVANTX_TESTS_SUPPORT_RUN_FRAME_H_
