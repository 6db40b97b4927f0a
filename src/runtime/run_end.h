// The start and the end of the run, and the check made before every statement.
#ifndef KORVANTX_RUNTIME_RUN_END_H_
#define KORVANTX_RUNTIME_RUN_END_H_

#include <atomic>
#include <cstdint>

#include "runtime/trap.h"

namespace korvantx {

// Exit statuses returned to the system: 0 only for a run that reached the end of the pointer
// file, so a script can tell a failed run from a good one.
enum ExitStatus : int {
  kExitGoodRun = 0,
  kExitFailedRun = 1,
  kExitNoCommandLine = 2,
  kExitBreak = 130,             // the break key
  kExitBreakSignalBase = 128,   // plus the number of the signal that asked for the break
  kExitBelowRunServices = 255,  // the host's crash report ends the process with it
};

// The keyboard request word, where the host notes what the user asked for (a break, a pause,
// the printer echo; its bits in host/keyboard_requests.h): the run only reads and clears it.
extern std::atomic<uint32_t> g_keyboardRequests;

// Acts on whatever requests are pending (pause, printer echo, break). Out of line: the
// common path of StatementCheck never calls it.
void ActOnKeyboardRequests();

// Ends the run through BreakRun when a break request is pending; otherwise returns, leaving
// every other request (a pause, the printer echo) to the next statement. A read that may not
// end on its own calls it, so no input can keep a run from stopping.
void ActOnPendingBreak();

// Called before every statement of the catalogue builder, with the statement's line number
// and its statement number. With nothing pending it costs one test of the request word.
inline void StatementCheck(uint16_t line, uint16_t statement) {
  CurrentStep& step = Step();
  step.line = line;
  step.statement = statement;
  if (g_keyboardRequests.load(std::memory_order_relaxed) != 0) ActOnKeyboardRequests();
}

// Registers a routine FinishRun runs at every end of the run, in registration order.
using ExitRoutine = void (*)();
void RegisterExitRoutine(ExitRoutine routine);

// Start-up after the machine and display set-up: notes whether standard input and output are
// terminals (the closing prompt needs both), takes the terminal for the run (break checking
// off, keyboard watcher on) and starts the trap state with no target armed.
void StartUp();
bool ConsoleInteractive();

// The status a planned end (EndRun) returns. The builder sets it before it ends the run.
void SetPlannedExitStatus(int status);
int PlannedExitStatus();

// The planned end: pendingError = 0, then FinishRun.
[[noreturn]] void EndRun();

// The common ending: sets `handling`, runs the exit routines, shows the closing prompt after a
// failure or break when the console is interactive, gives the terminal back and returns to the
// system. A failure raised by an exit routine is reported and FinishRun starts again; routines
// that completed are not run again, the one that failed carries on where it stopped.
[[noreturn]] void FinishRun();

// Ends the run after a break request: "*Break*" where the cursor stands, then FinishRun.
[[noreturn]] void BreakRun();

// A start-up failure (9800h and up): its message on a line of its own, no prompt, status 1.
[[noreturn]] void FailStartUp(uint16_t code);

// How the process finally ends. The default flushes the console and calls std::exit; tests
// install one that throws RunEnded so a whole ending can be watched in process.
struct RunEnded {
  int status;
};
using ReturnToSystemFn = void (*)(int status);
void SetReturnToSystem(ReturnToSystemFn fn);
[[noreturn]] void ReturnToSystem(int status);

namespace testing {
class RunEndPeer;
}  // namespace testing

// The run's end state (exit routines, requests, status) belongs to the one run of the process.
// Only the test peer (tests/support) puts it back as at start, so that runs can follow each
// other in one test process.
class RunEndState {
 private:
  friend class testing::RunEndPeer;
  static void Reset();
};

}  // namespace korvantx

#endif  // KORVANTX_RUNTIME_RUN_END_H_
