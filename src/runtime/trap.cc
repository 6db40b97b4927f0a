/*
 * Decides what becomes of a raised run error. NoteFailure runs the hook and copies the current
 * step into the trap state; TakeRunError then either returns the armed target, marking the failure
 * as being handled, or reports it and ends the run. Until EndHandling clears that mark, a further
 * failure goes to no target, not even a newly armed one. RaiseRunError and ResumeAt are the
 * throwing forms of TakeRunError and EndHandling.
 */
#include "runtime/trap.h"

#include <cstdio>
#include <string_view>

#include "runtime/console.h"
#include "runtime/run_end.h"
#include "runtime/run_error.h"

namespace korvantx {
namespace {

RaiseHook g_raiseHook = nullptr;

constexpr std::string_view kModuleName = "KORVANTM";

// Notes a failure as pending, with the line and the service that were under way.
TrapState& NoteFailure(uint16_t code) {
  if (g_raiseHook != nullptr) g_raiseHook();
  TrapState& trap = Trap();
  const CurrentStep& step = Step();
  trap.pendingError = code;
  trap.failingLine = step.line;
  // Statement 12 failing in kOpOpenChannel gives 000C:0001. The cast comes first because a large
  // statement number shifted as an int could overflow.
  trap.failingLocation = (static_cast<uint32_t>(step.statement) << 16) | step.service;
  return trap;
}

}  // namespace

void SetRaiseHook(RaiseHook hook) { g_raiseHook = hook; }

void RaiseRunError(uint16_t code) { throw TrapTaken{TakeRunError(code)}; }

TrapScope TakeRunError(uint16_t code) {
  TrapState& trap = NoteFailure(code);
  if (code <= 0xFF && trap.armedTarget != kNoTarget && !trap.handling) {
    trap.handling = true;
    return trap.armedTarget;
  }
  trap.handling = false;
  ReportUnhandledError();
  FinishRun();
}

void ReportRunFailure(uint16_t code) {
  TrapState& trap = NoteFailure(code);
  trap.handling = false;
  ReportUnhandledError();
  FinishRun();
}

void ArmTrap(TrapScope target) { Trap().armedTarget = target; }

void ResumeAt(ResumePoint point) {
  EndHandling();
  throw Resumed{point};
}

void EndHandling() {
  TrapState& trap = Trap();
  if (!trap.handling) {
    // Names the resume in the report's address unless an outer service is running. The raise does
    // not return, so the resets below are skipped.
    ServiceScope scope(kOpResume);
    RaiseRunError(kResumeWithoutError);
  }
  trap.pendingError = 0;
  trap.handling = false;
}

void ReportUnhandledError() {
  const TrapState& trap = Trap();
  ConsoleChannel& console = Console();
  console.LineEnd();
  console.Write(RunErrorMessage(trap.pendingError));
  // Codes from 0x9800 up get the message alone; those from 0x9400 to 0x97FF add module and address
  // but no line number.
  if (trap.pendingError < 0x9800) {
    if (trap.pendingError < 0x9400) {
      console.Write(RunErrorMessage(kTextIn));
      console.Write(RunErrorMessage(kTextLine));
      char number[8];
      int n = std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(trap.failingLine));
      console.Write(std::string_view(number, static_cast<size_t>(n)));
      console.Write(RunErrorMessage(kTextOf));
    }
    console.Write(RunErrorMessage(kTextModule));
    console.Write(kModuleName);
    console.Write(RunErrorMessage(kTextAtAddress));
    char location[16];
    int n = std::snprintf(location, sizeof location, "%04X:%04X",
                          static_cast<unsigned>(trap.failingLocation >> 16),
                          static_cast<unsigned>(trap.failingLocation & 0xFFFF));
    console.Write(std::string_view(location, static_cast<size_t>(n)));
  }
  console.LineEnd();
}

}  // namespace korvantx
