// Why the run ended before its catalogue was whole.
#include "catalog/run_report_end_reason.h"

#include <cerrno>
#include <csignal>

#include "catalog/run_report_line.h"
#include "catalog/run_state.h"
#include "runtime/channel_table.h"
#include "runtime/host_paths.h"
#include "runtime/platform_words.h"
#include "runtime/run_error.h"
#include "runtime/trap.h"

namespace korvantx {

std::string_view StepWords(int failing_line) {
  switch (failing_line) {
    case 6:
      return " while MASTER.CAT was opened";
    case 13:
      return " while the pointer file was opened";
    case 8:
    case 23:
    case 500:
      return " while the run was ending";
    case 16:
      return " while a pointer line was read";
    case 24:
      return " while a listing was opened";
    case 31:
      return " while a listing line was read";
    case 41:
    case 42:
      return " while a listed file was opened";
    case 100:
      return " while a listing was closed";
    case 45:
    case 52:
      return " while a catalogue line was written";
    default:
      return "";
  }
}

namespace {

// How far the run had come: "3 entries catalogued in 1 area".
std::string HowFar() {
  const RunState& run = Run();
  return Counted(run.entriesCatalogued, "entry", "entries") + " catalogued in " +
         Counted(run.areaCounter, "area", "areas");
}

// A break: the break key, or the signal that asked for it.
std::string BreakReason() {
  const int signal_number = BreakSignal();
  // On the controlling terminal the break key itself may come as SIGINT.
  if (signal_number == 0 || signal_number == SIGINT) {
    return "a break (Ctrl+C or SIGINT) stopped the run";
  }
  char room[16];
  return std::string(SignalName(signal_number, room)) + " stopped the run";
}

// A full disk: where it is full, and how far the run had come. A file that may grow no larger
// (EFBIG) is no full disk: the limit is said instead, with what to do.
std::string DiskFullReason() {
  if (const HostFailure& failed = Run().channels.hostFailure;
      failed.code == kDiskFull && failed.err == EFBIG) {
    return std::string(FileTooLargeReason()) + " (" + SystemReason(EFBIG) + ") after " + HowFar() +
           "; " + std::string(FileTooLargeHint());
  }
  std::string folder;
  if (const std::string& path = Run().channels.lastClosed.path; !path.empty()) {
    folder = std::string(FolderOf(HostPathOf(path)));
  }
  std::string text = "the disk ";
  if (!folder.empty()) {
    text.append("of ");
    AppendShown(text, folder);
    text.append(" ");
  }
  return text + "is full" + FailureWords(kDiskFull).substr(RunErrorMessage(kDiskFull).size()) +
         " after " + HowFar();
}

// A failure no target takes, other than a break or a full disk: the failure in words and the
// step of the run it came in.
std::string FailureReason(const TrapState& trap) {
  // No descriptor left, said on a line of its own with what to do.
  if (trap.pendingError == kTooManyFiles && !Run().channels.withoutDescriptor.path.empty()) {
    return "no file descriptor was left (" + SystemReason(Run().channels.withoutDescriptor.err) +
           ")";
  }
  // A file that cannot be opened is said on a line of its own already.
  if (trap.pendingError != kOutOfMemory) {
    if (trap.failingLine == 6) return "this run could not open it for writing";
    if (trap.failingLine == 13) return "the pointer file cannot be opened";
  }
  const std::string_view step = StepWords(trap.failingLine);
  if (step.empty()) {
    return FailureWords(trap.pendingError) + " (in step " + std::to_string(trap.failingLine) +
           " of the run)";
  }
  return FailureWords(trap.pendingError) + std::string(step);
}

}  // namespace

std::string EndReason() {
  const TrapState& trap = Trap();
  if (trap.pendingError == kTextBreak) return BreakReason();
  if (trap.pendingError == kDiskFull) return DiskFullReason();
  if (trap.pendingError != 0) return FailureReason(trap);
  if (!Run().plannedEndReason.empty()) return Run().plannedEndReason;
  return "the run did not reach the end of the pointer file";
}

}  // namespace korvantx
