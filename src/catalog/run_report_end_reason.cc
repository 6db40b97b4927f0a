// Why the run ended before its catalogue was whole.
#include "catalog/run_report_end_reason.h"

#include <cerrno>
#include <csignal>

#include "catalog/run_report_line.h"
#include "catalog/run_state.h"
#include "host/file_system.h"
#include "host/help_text.h"
#include "host/terminal.h"
#include "runtime/channel_table.h"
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

std::string EndReason() {
  const TrapState& trap = Trap();
  if (trap.pendingError == kTextBreak) {
    const int signal_number = host::BreakSignal();
    // On the controlling terminal the break key itself may come as SIGINT.
    if (signal_number == 0 || signal_number == SIGINT) {
      return "a break (Ctrl+C or SIGINT) stopped the run";
    }
    char room[16];
    return std::string(host::SignalName(signal_number, room)) + " stopped the run";
  }
  if (trap.pendingError == kDiskFull) {
    // Where the disk is full, and how far the run had come.
    const RunState& run = Run();
    if (const HostFailure& failed = LastHostFailure();
        failed.code == kDiskFull && failed.err == EFBIG) {
      // No disk is full: the file may grow no larger.
      return std::string(host::FileTooLargeReason()) + " (" + SystemReason(EFBIG) + ") after " +
             Counted(run.entriesCatalogued, "entry", "entries") + " catalogued in " +
             Counted(run.areaCounter, "area", "areas") + "; " +
             std::string(host::FileTooLargeHint());
    }
    std::string folder;
    if (const std::string& path = LastClosedOutput().path; !path.empty()) {
      folder = std::string(FolderOf(host::Files().HostPathOf(path)));
    }
    std::string text = "the disk ";
    if (!folder.empty()) {
      text.append("of ");
      AppendShown(text, folder);
      text.append(" ");
    }
    return text + "is full" + FailureWords(kDiskFull).substr(RunErrorMessage(kDiskFull).size()) +
           " after " + Counted(run.entriesCatalogued, "entry", "entries") + " catalogued in " +
           Counted(run.areaCounter, "area", "areas");
  }
  if (trap.pendingError != 0) {
    // The steps where a failure no target takes can come, in words.
    // No descriptor left, said on a line of its own with what to do.
    if (trap.pendingError == kTooManyFiles && !OpeningWithoutDescriptor().path.empty()) {
      return "no file descriptor was left (" + SystemReason(OpeningWithoutDescriptor().err) + ")";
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
  if (!Run().plannedEndReason.empty()) return Run().plannedEndReason;
  return "the run did not reach the end of the pointer file";
}

}  // namespace korvantx
