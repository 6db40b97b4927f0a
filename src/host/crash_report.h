// The report a crash below the run services ends with, the same on every platform: each
// platform tells which kind of crash its signal or exception is, and writes this text on
// standard output before the process ends with kCrashExitStatus.
#ifndef KORVANTX_HOST_CRASH_REPORT_H_
#define KORVANTX_HOST_CRASH_REPORT_H_

#include <cstddef>
#include <string_view>

namespace korvantx::host {

enum class CrashKind {
  kDivideByZero,         // an integer divided by 0 (or overflowing in a division)
  kUnexpectedInterrupt,  // an instruction the processor refuses
  kStackOverflow,
  kFarPointer,   // a misaligned or unmapped access by address (a bus error)
  kNearPointer,  // any other bad access to memory
};

// The report's bytes; constant text, safe to write from a signal handler.
constexpr std::string_view CrashReportText(CrashKind kind) {
  switch (kind) {
    case CrashKind::kDivideByZero:
      return "\r\nrun-time error R6003\r\n- integer divide by 0\r\n";
    case CrashKind::kUnexpectedInterrupt:
      return "\r\nrun-time error R6015\r\n- unexpected interrupt\r\n";
    case CrashKind::kStackOverflow:
      return "\r\nrun-time error R6000\r\n- stack overflow\r\n";
    case CrashKind::kFarPointer:
      return "\r\nrun-time error R6013\r\n- illegal far pointer use\r\n";
    case CrashKind::kNearPointer:
    default:
      return "\r\nrun-time error R6012\r\n- illegal near pointer use\r\n";
  }
}

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_CRASH_REPORT_H_
