#include "runtime/run_end.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "host/file_system.h"
#include "host/keyboard_requests.h"
#include "host/terminal.h"
#include "runtime/console.h"
#include "runtime/run_error.h"
#include "runtime/trap.h"

namespace korvantx {

static_assert(kExitBelowRunServices == host::kCrashExitStatus,
              "a crash below the run services ends the process as the host's crash report does");

namespace {

struct EndState {
  std::vector<ExitRoutine> routines;
  // The routine FinishRun runs next. A routine that fails is entered again by the next pass,
  // so it can finish its work (the channel table closes what is still open); routines that
  // completed are never run twice.
  size_t nextRoutine = 0;
  // How often the routine at nextRoutine has been entered; past kMaxEntries it is given up,
  // so a routine that fails every time cannot hold the end of the run forever.
  unsigned entries = 0;
  int plannedStatus = kExitGoodRun;
  bool stdinTerminal = false;
  bool stdoutTerminal = false;
};

constexpr unsigned kMaxEntries = 300;

EndState& State() {
  static EndState state;
  return state;
}

[[noreturn]] void DefaultReturnToSystem(int status) {
  Console().Flush();
  std::fflush(nullptr);
  std::exit(status);
}

ReturnToSystemFn g_returnToSystem = DefaultReturnToSystem;

int ExitStatusFor(uint16_t pendingError) {
  if (pendingError == 0) return State().plannedStatus;
  if (pendingError == kTextBreak) {
    // As a shell reports a process a signal ended: 128 plus its number; the break key as
    // SIGINT would be.
    const int signal_number = host::BreakSignal();
    return signal_number != 0 ? kExitBreakSignalBase + signal_number : kExitBreak;
  }
  return kExitFailedRun;
}

}  // namespace

void ActOnKeyboardRequests() {
  std::atomic<uint32_t>& requests = KeyboardRequests();
  for (;;) {
    uint32_t r = requests.load();
    if (r & kEchoToggle) {
      if (requests.fetch_and(~kEchoToggle) & kEchoToggle) Console().ToggleEcho();
      continue;
    }
    if ((r & kPauseInForce) && !(r & kBreakRequest)) {
      // Held until the watcher lifts the pause; everything printed so far is on the screen.
      Console().Flush();
      requests.wait(r);
      continue;
    }
    if (r & kBreakRequest) {
      requests.fetch_and(~(kBreakRequest | kPauseInForce));
      BreakRun();
    }
    return;
  }
}

void ActOnPendingBreak() {
  std::atomic<uint32_t>& requests = KeyboardRequests();
  if ((requests.load() & kBreakRequest) == 0) return;
  requests.fetch_and(~(kBreakRequest | kPauseInForce));
  BreakRun();
}

void RegisterExitRoutine(ExitRoutine routine) { State().routines.push_back(routine); }

void SetPlannedExitStatus(int status) { State().plannedStatus = status; }

int PlannedExitStatus() { return State().plannedStatus; }

void StartUp() {
  EndState& state = State();
  state.stdinTerminal = host::StdinIsTerminal();
  state.stdoutTerminal = host::StdoutIsTerminal();
  host::TakeTerminal();
  Trap() = TrapState{};
}

bool ConsoleInteractive() { return State().stdinTerminal && State().stdoutTerminal; }

void EndRun() {
  Trap().pendingError = 0;
  FinishRun();
}

void FinishRun() {
  EndState& state = State();
  TrapState& trap = Trap();
  trap.handling = true;
  Step().service = kOpNone;
  // The host's read-ahead ends with the run, whatever ends it: its threads are stopped and
  // waited for, and what they held is closed; only a thread held in one call (a hung mount)
  // is left, holding what it shares with the pool and nothing the run still uses.
  host::StopReadAheadOfFiles();
  while (state.nextRoutine < state.routines.size()) {
    if (++state.entries > kMaxEntries) {
      ++state.nextRoutine;
      state.entries = 0;
      continue;
    }
    try {
      state.routines[state.nextRoutine]();
    } catch (const std::bad_alloc&) {
      // No memory for what the routine had left to do: it did what it could, and the ones
      // after it still run (an exception out of here would end the process unreported).
    }
    ++state.nextRoutine;
    state.entries = 0;
  }
  // The outputs are closed (a catalogue put in place, or its new file gone): the lock on them
  // goes, and its file with it, before the prompt can keep the run waiting for a key.
  host::GiveUpWriteLocksOfFiles();
  ConsoleChannel& console = Console();
  if (trap.pendingError != 0 && trap.pendingError < 0x9800 && ConsoleInteractive()) {
    console.LineEnd();
    console.Write(RunErrorMessage(kTextHitAnyKey));
    console.Flush();
    host::PauseBriefly();
    host::DiscardTypeAhead();
    host::WaitForKey();
    console.LineEnd();
  }
  console.Flush();
  host::GiveTerminalBack();
  ReturnToSystem(ExitStatusFor(trap.pendingError));
}

void BreakRun() {
  if (State().stdinTerminal) host::DiscardTypeAhead();
  Trap().pendingError = kTextBreak;
  Console().Write(RunErrorMessage(kTextBreak));
  FinishRun();
}

void FailStartUp(uint16_t code) {
  Trap().pendingError = code;
  ReportUnhandledError();
  FinishRun();
}

void SetReturnToSystem(ReturnToSystemFn fn) {
  g_returnToSystem = fn != nullptr ? fn : DefaultReturnToSystem;
}

void ReturnToSystem(int status) {
  g_returnToSystem(status);
  // A replacement must not come back; if one does, end the process all the same.
  std::exit(status);
}

void RunEndState::Reset() {
  EndState& state = State();
  state.routines.clear();
  state.nextRoutine = 0;
  state.entries = 0;
  state.plannedStatus = kExitGoodRun;
  KeyboardRequests().store(0);
}

}  // namespace korvantx
