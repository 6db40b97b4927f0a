// The reports at the end of the run: what became of MASTER.CAT, and the closing line.
#include "catalog/run_report_closing.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "catalog/run_report_end_reason.h"
#include "catalog/run_report_line.h"
#include "catalog/run_report_listing.h"
#include "catalog/run_state.h"
#include "runtime/channel_table.h"
#include "runtime/console.h"
#include "runtime/host_paths.h"
#include "runtime/platform_words.h"
#include "runtime/run_error.h"
#include "runtime/standard_error.h"
#include "runtime/trap.h"

namespace korvantx {
namespace {

// Whether a MASTER.CAT was there when the run began, as far as the opening of channel 1 told:
// a catalogue that was not there is said to be not written rather than left as it was.
bool CatalogueExisted() {
  if (const ClosedOutput& closed = Run().channels.lastClosed; !closed.path.empty()) {
    return closed.existedBefore;
  }
  if (const RefusedOutput& refused = Run().channels.refusedOutput; !refused.path.empty()) {
    return refused.existing;
  }
  // No catalogue was opened (no command line, or no memory for its channel): whether one
  // stands in the current folder. Where memory has run out, it is taken to be there.
  try {
    const std::string catalogue = FullPathOfDosPath("MASTER.CAT");
    if (catalogue.empty()) return true;
    const std::string hostPath = HostPathOf(catalogue);
    return hostPath.empty() || KindOf(hostPath, nullptr) != HostEntryKind::kMissing;
  } catch (const std::bad_alloc&) {
    return true;
  }
}

// "MASTER.CAT left as it was: ", or "no MASTER.CAT was written: " when there was none.
std::string_view CatalogueLeftWords() {
  return CatalogueExisted() ? "MASTER.CAT left as it was: " : "no MASTER.CAT was written: ";
}

// What to do about a catalogue the host refused to open for writing, after the reason: make
// the file writable, make room on its file system, or run korvantx where it may write. "" when
// the failure was not the host's refusal (memory, say): the failure is all there is.
std::string WhatToDoAboutCatalogue(const RefusedOutput& refused) {
  if (refused.err == 0) return "";
  if (refused.existing && (refused.err == EACCES || refused.err == EPERM)) {
    // The file is there and refuses writing: it is read-only.
    const std::string hostPath = HostPathOf(refused.path);
    std::string text = "; the file is read-only: make it writable (";
    text.append(MakeWritableCommand());
    text.push_back(' ');
    AppendShown(text, QuotedArgument(hostPath.empty() ? refused.path : hostPath));
    text.append(") and run korvantx again");
    return text;
  }
  if (refused.err == ENOSPC || IsQuotaSpent(refused.err)) {
    // No room for the lock file or the new catalogue: no inode or block is left (or the quota
    // is spent) on the file system of the catalogue's folder.
    const std::string hostPath = HostPathOf(refused.path);
    std::string text = "; the file system of ";
    AppendShown(text, FolderOf(hostPath.empty() ? refused.path : hostPath));
    text.append(
        " has no room for a new file (no free inode or block, or the quota is spent): make room"
        " there and run korvantx again");
    return text;
  }
  return "; run korvantx in a folder you may write to (copy the board there first if it"
         " is not yours)";
}

// A catalogue that cannot be created or opened for writing: where, why, and what to do.
void ReportCatalogueNotOpened() {
  const RefusedOutput& refused = Run().channels.refusedOutput;
  std::string text = "korvantx: MASTER.CAT cannot be written";
  if (!refused.path.empty()) {
    const std::string hostPath = HostPathOf(refused.path);
    text.append(" as ");
    AppendShown(text, hostPath.empty() ? refused.path : hostPath);
  }
  text.append(": ");
  text.append(refused.err != 0 ? SystemReason(refused.err)
                               : std::string(RunErrorMessage(Trap().pendingError)));
  text.append(WhatToDoAboutCatalogue(refused));
  WriteDiagnostic(std::move(text));
}

// The run ended because an opening found no file descriptor left, none of the program's own
// being left to give up: the file named is not missing, the process may open no more.
void ReportNoDescriptorLeft() {
  const RefusedOutput& lack = Run().channels.withoutDescriptor;
  if (lack.path.empty()) return;
  std::string text = "korvantx: no file descriptor was left to open ";
  AppendShown(text, lack.path);
  if (const std::string hostPath = HostPathOf(lack.path); !hostPath.empty()) {
    text.append(" (");
    AppendShown(text, hostPath);
    text.append(")");
  }
  text.append(": ");
  text.append(std::strerror(lack.err));
  text.append("; ");
  text.append(OpenFilesHint());
  WriteDiagnostic(std::move(text));
}

// The words before the reason where MASTER.CAT was written in place and holds a part only.
constexpr std::string_view kPartialCatalogueWords =
    "MASTER.CAT, which is written in place (a link, or a file with other names), holds only the"
    " lines this run wrote before it ended: ";

// Whether this run's catalogue took the place of the one before (nothing to say).
bool CatalogueReplaced() {
  return Run().channels.leftAsTheyWere.empty() && Run().channels.leftPartial.empty() &&
         (!Run().channels.replaced.empty() ||
          (Trap().pendingError == 0 && Run().plannedEndReason.empty()));
}

// A line for standard error composed in a buffer of its own, for a report that must need no
// memory: words past its room are cut off, and room for the line end is always kept.
class LineWithoutMemory {
 public:
  void Put(std::string_view words) {
    const size_t n = std::min(words.size(), sizeof line_ - 1 - used_);
    std::memcpy(line_ + used_, words.data(), n);
    used_ += n;
  }
  // Ends the line and writes it, after the console's bytes where both share a terminal.
  void Write() {
    line_[used_++] = '\n';
    if (StandardErrorSharesTerminal()) Console().Flush();
    WriteToStandardError(line_, used_);
  }

 private:
  char line_[512];
  size_t used_ = 0;
};

// EndReason's words for a failure or a planned end, put without memory: the failure's own
// words, the system's reason and the step.
void PutEndReasonWithoutMemory(LineWithoutMemory& line) {
  const TrapState& trap = Trap();
  if (trap.pendingError == 0) {
    line.Put(Run().plannedEndReason.empty() ? "the run did not reach the end of the pointer file"
                                            : std::string_view(Run().plannedEndReason));
    return;
  }
  line.Put(RunErrorMessage(trap.pendingError));
  if (const HostFailure& host = Run().channels.hostFailure;
      host.code == trap.pendingError && host.err != 0) {
    line.Put(" (");
    line.Put(std::strerror(host.err));
    line.Put(")");
  }
  if (const std::string_view step = StepWords(trap.failingLine); !step.empty()) {
    line.Put(step);
    return;
  }
  char number[48];
  const int n = std::snprintf(number, sizeof number, " (in step %d of the run)", trap.failingLine);
  if (n > 0)
    line.Put(std::string_view(number, std::min(static_cast<size_t>(n), sizeof number - 1)));
}

// ReportCatalogueLeft's line where memory ran out while it was being put together: the
// line is composed in a buffer of its own and written at once, so the report of memory that
// cannot be had needs none. The reason is said as EndReason says it.
void ReportCatalogueLeftWithoutMemory() noexcept {
  LineWithoutMemory line;
  if (Run().channels.leftPartial.empty()) {
    if (ConsoleMode mode = Console().mode();
        mode == ConsoleMode::kScreen && Console().column() != 0 && StandardErrorSharesTerminal()) {
      line.Put("\n");
    }
    line.Put("korvantx: ");
    line.Put(CatalogueLeftWords());
  } else {
    line.Put("korvantx: ");
    line.Put(kPartialCatalogueWords);
  }
  PutEndReasonWithoutMemory(line);
  line.Write();
}

// Another run holds the catalogue's lock (`holder` names it, "" when it cannot be told): this
// run touched nothing.
void ReportLockHeldElsewhere(std::string_view holder) {
  std::string text = "korvantx: MASTER.CAT left as it was: another run is writing it (";
  AppendShown(text,
              holder.empty() ? std::string_view("a process that has not said which") : holder);
  text.append("); this run touched nothing, try again when that one has ended");
  WriteDiagnostic(std::move(text));
}

// Whether the run had a problem to count on the closing line: one of the list, or an end before
// the end of the pointer file once the run read it (a break, a signal, a failure), whose counts
// tell how far it came. A run that ended before it could read its pointer file counted
// nothing, and out of memory no line is built that need not be.
bool HadProblemToCount(const RunState& run) {
  const TrapState& trap = Trap();
  const bool endedEarly =
      run.pointerFileOpened && ((trap.pendingError != 0 && trap.pendingError != kOutOfMemory) ||
                                !run.plannedEndReason.empty());
  return run.filesNotOpened != 0 || run.linesSkipped != 0 || run.areasCutShort != 0 ||
         run.linesHeldLf != 0 || run.stoppedEarly || endedEarly;
}

}  // namespace

// An exit routine, run after the channels are closed: a catalogue that was not replaced is
// said to be as it was, with the reason, so a run from cron that failed is never taken for
// one that wrote a new catalogue. A run refused the lock names the run that holds it. Where
// the run ended for want of memory, the report may find none either: it is then said in
// words that need none.
void ReportCatalogueLeft() {
  try {
    ReportEntryLinesPending();
    ReportNoDescriptorLeft();
    if (Run().channels.lockRefused) {
      ReportLockHeldElsewhere(Run().channels.lockHolder);
      return;
    }
    // A catalogue that could not be opened: the cause comes first, then what it left.
    if (Run().openingCatalogue && Trap().pendingError != 0 &&
        Run().channels.withoutDescriptor.path.empty()) {
      ReportCatalogueNotOpened();
    }
    if (CatalogueReplaced()) return;
    if (!Run().channels.leftPartial.empty()) {
      WriteDiagnostic("korvantx: " + std::string(kPartialCatalogueWords) + EndReason());
      return;
    }
    WriteDiagnostic(LineEndBeforeDiagnostic() + "korvantx: " + std::string(CatalogueLeftWords()) +
                    EndReason());
  } catch (const std::bad_alloc&) {
    if (!CatalogueReplaced()) ReportCatalogueLeftWithoutMemory();
  }
}

// An exit routine, after the channels are closed: the catalogue's own failure to open, or,
// when the run had any problem, the closing line of the list on standard error with the
// counts and the catalogue written or left as it was.
void ReportRunClosing() {
  RunState& run = Run();
  if (run.openingCatalogue) {
    // The catalogue could not be opened: ReportCatalogueLeft said why; there is nothing to count.
    run.openingCatalogue = false;
    return;
  }
  const ClosedOutput& catalogue = Run().channels.lastClosed;
  if (catalogue.path.empty()) return;  // no catalogue was opened
  if (!HadProblemToCount(run)) return;
  // Entries whose files were proven are catalogued only when a catalogue was written.
  std::string text = "korvantx: " +
                     (catalogue.wroteFile
                          ? Counted(run.entriesCatalogued, "entry catalogued", "entries catalogued")
                          : Counted(run.entriesCatalogued, "entry checked", "entries checked")) +
                     " in " + Counted(run.areaCounter, "area", "areas") + "; " +
                     Counted(run.filesNotOpened, "file", "files") + " could not be opened; " +
                     Counted(run.linesSkipped, "line", "lines") + " skipped";
  if (run.areasCutShort > 0)
    text.append("; " + Counted(run.areasCutShort, "area", "areas") + " cut short");
  if (run.linesHeldLf > 0) {
    text.append("; " + Counted(run.linesHeldLf, "line holds", "lines hold") + " an LF line end");
  }
  const std::string hostPath = HostPathOf(catalogue.path);
  text.append("; catalogue ");
  AppendShown(text, hostPath.empty() ? catalogue.path : hostPath);
  text.append(catalogue.wroteFile       ? " written"
              : catalogue.existedBefore ? " left as it was"
                                        : " not written (there was none)");
  WriteDiagnostic(std::move(text));
}

}  // namespace korvantx
