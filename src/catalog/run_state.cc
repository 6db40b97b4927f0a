/*
 * Makes the run's one state on first call and never frees it, so exit routines can still read it.
 */
#include "catalog/run_state.h"

namespace korvantx {

RunState& Run() {
  static RunState* state = new RunState();
  return *state;
}

}  // namespace korvantx
