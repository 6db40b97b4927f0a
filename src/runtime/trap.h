// Raising run errors and the one armed recovery target.
//
// A failure of the run services is raised with RaiseRunError and never returned. When the
// failure is ordinary (code 1 to 255), a target is armed and no earlier failure is being
// handled, RaiseRunError throws TrapTaken carrying the armed target; the catalogue builder's
// dispatcher catches it and runs that target's recovery. It is the armed target, kept in
// TrapState, that decides where the failure goes, not the try block that happens to surround
// the failing step. Every other failure is reported (ReportUnhandledError) and ends the run
// through FinishRun; it never unwinds to a caller.
#ifndef KORVANTX_RUNTIME_TRAP_H_
#define KORVANTX_RUNTIME_TRAP_H_

#include <cstdint>

namespace korvantx {

// A recovery point of the catalogue builder. 0 means none; the builder numbers its targets.
using TrapScope = uint16_t;
inline constexpr TrapScope kNoTarget = 0;

// A place in the catalogue builder where the run goes on after ResumeAt.
using ResumePoint = uint16_t;

// Run-service operations, named in the second half of a report's address.
enum ServiceOp : uint16_t {
  kOpNone = 0,  // the builder's step itself (arithmetic, a string operation)
  kOpOpenChannel = 1,
  kOpCloseChannel = 2,
  kOpReadLine = 3,
  kOpPrintItem = 4,
  kOpTabTo = 5,
  kOpSelectOutput = 6,
  kOpCloseAll = 7,
  kOpResume = 8,
  kOpString = 9,
};

struct TrapState {
  TrapScope armedTarget = kNoTarget;
  bool handling = false;
  uint16_t pendingError = 0;
  uint16_t failingLine = 0;
  // High 16 bits: the number of the builder's statement that failed (unique per statement).
  // Low 16 bits: the run-service operation that raised the failure (ServiceOp).
  uint32_t failingLocation = 0;
};

// Where the run stands: the line and the statement number of the step now running, and the
// outermost run service that step has entered. Written by StatementCheck and ServiceScope.
struct CurrentStep {
  uint16_t line = 0;
  uint16_t statement = 0;
  uint16_t service = kOpNone;
};

inline TrapState g_trapState;
inline CurrentStep g_currentStep;
inline TrapState& Trap() { return g_trapState; }
inline CurrentStep& Step() { return g_currentStep; }

// Thrown by RaiseRunError when the armed target takes the failure.
struct TrapTaken {
  TrapScope target;
};

// Thrown by ResumeAt: the recovery is over and the run goes on at `point`.
struct Resumed {
  ResumePoint point;
};

// Raises the failure `code` from the step now running. Never returns: throws TrapTaken when
// the armed target takes it, otherwise reports it and ends the run through FinishRun.
[[noreturn]] void RaiseRunError(uint16_t code);

// RaiseRunError without the throw, for a caller that runs the recovery itself: when the armed
// target takes the failure, notes it as RaiseRunError does (the failure is being handled from
// here on) and returns that target; every other failure is reported and ends the run, as
// there. A missing listed file is common, and this spares it the cost of an exception.
TrapScope TakeRunError(uint16_t code);

// Reports the failure `code` from the step now running whatever target is armed, and ends
// the run through FinishRun: for memory that cannot be had (7 "Out of memory"), which no
// recovery may take for a failure of the entry or the area it came in.
[[noreturn]] void ReportRunFailure(uint16_t code);

// Makes `target` the armed target, replacing the one before. Touches nothing else.
void ArmTrap(TrapScope target);

// Ends the handling of a failure and goes on at `point` (throws Resumed). With nothing being
// handled it raises 20 "RESUME without error" instead.
[[noreturn]] void ResumeAt(ResumePoint point);

// ResumeAt without the throw, for a recovery that goes on in place: ends the handling, or
// raises 20 when nothing is being handled.
void EndHandling();

// Writes the unhandled-error report for Trap().pendingError on the console, straight to
// standard output without the fit test or print zones:
//   CR LF, message, [" in line N of "] ["module KORVANTM at address SSSS:OOOO"], CR LF.
void ReportUnhandledError();

// Marks the run service an outer operation is running, so a failure raised deep inside it
// (a string made while reading a line) names the operation the builder called.
class ServiceScope {
 public:
  explicit ServiceScope(ServiceOp op) : saved_(Step().service) {
    if (saved_ == kOpNone) Step().service = op;
  }
  ~ServiceScope() { Step().service = saved_; }
  ServiceScope(const ServiceScope&) = delete;
  ServiceScope& operator=(const ServiceScope&) = delete;

 private:
  uint16_t saved_;
};

// Hook run by RaiseRunError before it transfers control: the output target and the input
// selection return to the console. The text-output layer installs it.
using RaiseHook = void (*)();
void SetRaiseHook(RaiseHook hook);

}  // namespace korvantx

#endif  // KORVANTX_RUNTIME_TRAP_H_
