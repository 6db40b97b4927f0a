// The run's reports on standard error: the sysop's list of problems and its closing line,
// and the lines that say why a run ended before its catalogue was whole.
#include "catalog/run_report.h"

#include <csignal>
#include <cstring>
#include <string>
#include <string_view>

#include "catalog/run_state.h"
#include "host/ascii.h"
#include "host/console_io.h"
#include "host/file_system.h"
#include "host/help_text.h"
#include "host/terminal.h"
#include "runtime/channel_table.h"
#include "runtime/console.h"
#include "runtime/run_end.h"
#include "runtime/run_error.h"
#include "runtime/trap.h"

namespace korvantx {
namespace {

// Text from a pointer or listing line, a name or a host path, for a line on standard error:
// control bytes are shown escaped (a tab as \t, the others as \xNN), so a line cannot send
// sequences to the sysop's terminal and every byte can still be told.
void AppendShown(std::string& text, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\t') {
      text.append("\\t");
    } else if (b < 0x20 || b == 0x7F) {
      text.append("\\x");
      text.push_back(kHex[b >> 4]);
      text.push_back(kHex[b & 0x0F]);
    } else {
      text.push_back(c);
    }
  }
}

// "1 file", "2 files".
std::string Counted(long count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The listing line a problem lies in: "area 7, line 12 of C:\BBS\FILES\AREA7.LST: ".
std::string WhereInListing() {
  const RunState& run = Run();
  std::string text = "korvantx: area " + std::to_string(run.area.areaNumber) + ", line " +
                     std::to_string(run.listingLinesAsked) + " of ";
  AppendShown(text, run.area.listingPath.view());
  text.append(": ");
  return text;
}

void WriteDiagnostic(std::string text) {
  text.push_back('\n');
  host::WriteAll(host::kStderrHandle, text.data(), text.size());
}

// After the pointer file or a listing (`what`, named `name` as written) failed to open: the
// host path that was tried and how its drive is mapped, or the mapping of a drive that does
// not exist.
void ReportNotOpened(std::string_view what, std::string_view name) {
  host::FileSystem& fs = host::Files();
  const std::string& dosPath = LastRefusedInputPath();
  std::string text = "korvantx: ";
  if (!dosPath.empty()) {
    text.append(what);
    text.push_back(' ');
    AppendShown(text, dosPath);
    const std::string hostPath = fs.HostPathOf(dosPath);
    if (!hostPath.empty()) {
      text.append(" was looked for as ");
      AppendShown(text, hostPath);
    } else {
      text.append(" cannot be opened");
    }
    const std::string mapping = fs.DriveMappingOf(dosPath[0]);
    if (!mapping.empty()) text.append(" (" + mapping + ")");
  } else if (Trap().pendingError == kDeviceUnavailable && name.size() >= 2 && name[1] == ':') {
    text.append(what);
    text.append(" names drive ");
    AppendShown(text, std::string{UpperAscii(name[0]), ':'});
    const std::string mapping = fs.DriveMappingOf(UpperAscii(name[0]));
    if (!mapping.empty()) {
      text.append(", and ");
      AppendShown(text, mapping);
    }
  } else {
    return;
  }
  WriteDiagnostic(std::move(text));
}

// Why the run ended before its catalogue was whole, in words for standard error.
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
  if (trap.pendingError != 0) {
    return std::string(RunErrorMessage(trap.pendingError)) + " in line " +
           std::to_string(trap.failingLine);
  }
  if (!Run().plannedEndReason.empty()) return Run().plannedEndReason;
  return "the run did not reach the end of the pointer file";
}

// A line on standard error after the console was left inside a line ("*Break*"): on a screen
// that both share it begins on a line of its own.
std::string LineEndBeforeDiagnostic() {
  ConsoleChannel& console = Console();
  console.Flush();
  return console.mode() == ConsoleMode::kScreen && console.column() != 0 ? "\n" : "";
}

// A catalogue that cannot be created or opened for writing: where, why, and what to do.
void ReportCatalogueNotOpened() {
  const RefusedOutput& refused = LastRefusedOutput();
  std::string text = "korvantx: MASTER.CAT cannot be written";
  if (!refused.path.empty()) {
    const std::string hostPath = host::Files().HostPathOf(refused.path);
    text.append(" as ");
    AppendShown(text, hostPath.empty() ? refused.path : hostPath);
  }
  text.append(": ");
  text.append(refused.err != 0 ? std::string(std::strerror(refused.err))
                               : std::string(RunErrorMessage(Trap().pendingError)));
  text.append(
      "; run korvantx in a folder you may write to (copy the board there first if it"
      " is not yours)");
  WriteDiagnostic(std::move(text));
}

}  // namespace

// An exit routine: when the pointer file could not be opened, the report on the console is
// followed by where it was looked for, and by a word on quoting when the name looks like a
// DOS path whose backslashes the shell took away ("C:BBSFILES.FAR").
void ReportPointerFileNotOpened() {
  RunState& run = Run();
  if (!run.openingPointerFile || Trap().pendingError == 0) return;
  run.openingPointerFile = false;
  // No descriptor was left: nothing is wrong with the name (ReportNoDescriptorLeft).
  if (!OpeningWithoutDescriptor().path.empty()) return;
  const std::string_view name = run.pointerFileName.view();
  const uint16_t failure = Trap().pendingError;
  if (failure == kBadFileNameOrNumber && name.empty()) {
    WriteDiagnostic(
        "korvantx: the command line holds blanks only, no pointer file name;"
        " usage: korvantx POINTERFILE (korvantx --help tells more)");
    return;
  }
  if (failure == kBadFileName) {
    std::string text = "korvantx: the pointer file name ";
    AppendShown(text, name);
    text.append(
        " is no DOS file name (Bad file name): a DOS name holds none of"
        " * ? \" + , ; < = > [ ] | and no byte below 20h, has at most one \".\" in"
        " each part and none at a part's start, and its full path holds at most 129"
        " characters");
    WriteDiagnostic(std::move(text));
    return;
  }
  ReportNotOpened("the pointer file", name);
  // A Linux path is a path from C:'s folder while C: is mapped: the DOS path that names the
  // file is the one to give.
  const std::string_view typed = run.pointerFileTyped.view();
  if (!typed.empty() && typed[0] == '/' && host::Files().DriveExists('C')) {
    const std::string dosPath = host::Files().DosPathOf(std::string(typed));
    if (!dosPath.empty() && host::Files().DosPathOf("/") != "C:\\") {
      std::string text = "korvantx: ";
      AppendShown(text, typed);
      text.append(
          " is taken as a DOS path on C:, whose folder is not /: name the file by its"
          " DOS path, korvantx ");
      AppendShown(text, host::QuotedArgument(dosPath));
      WriteDiagnostic(std::move(text));
    }
  }
  const bool letterDrive =
      name.size() > 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (host::ShellTakesBackslashes() && letterDrive &&
      name.find_first_of("\\/") == std::string_view::npos) {
    std::string text = "korvantx: the name ";
    AppendShown(text, name);
    text.append(
        " holds no \"\\\": if you typed one, quote the path (korvantx"
        " 'C:\\BBS\\FILES.FAR'), as the shell takes away a \"\\\" that is not quoted");
    WriteDiagnostic(std::move(text));
  }
}

// Shown when the run stops early for a failure other than the end of the pointer file. It
// always names the pointer line by its number, and says in words what is wrong with a line
// that is empty or holds no blank.
void ReportEarlyStop() {
  RunState& run = Run();
  run.stoppedEarly = true;
  const std::string number = std::to_string(run.pointerLinesAsked);
  const std::string_view failure = RunErrorMessage(Trap().pendingError);
  const std::string_view line = run.pointerLine.view();
  std::string text = "korvantx: run stopped early: ";
  if (!run.pointerLineArrived) {
    text.append(failure);
    text.append(" while pointer line " + number + " was read");
  } else if (line.empty()) {
    text.append("pointer line " + number + " is empty (");
    text.append(failure);
    text.append(")");
  } else if (line.find(' ') == std::string_view::npos) {
    text.append("pointer line " + number + " has no blank after its path: ");
    AppendShown(text, line);
    text.append(" (");
    text.append(failure);
    text.append(")");
  } else {
    text.append(failure);
    text.append(" in pointer line " + number + ": ");
    AppendShown(text, line);
  }
  WriteDiagnostic(std::move(text));
  if (run.openingListing) ReportNotOpened("the listing", run.area.listingPath.view());
}

// Shown when an area's listing ended on a failure other than its end (a read error, a line
// too long): the run goes on with the next area, but the rest of this one is missing from
// the catalogue.
void ReportAreaCutShort() {
  const RunState& run = Run();
  std::string text = "korvantx: area " + std::to_string(run.area.areaNumber) + " cut short: ";
  text.append(RunErrorMessage(Trap().pendingError));
  text.append(" in line " + std::to_string(run.listingLinesAsked) + " of ");
  AppendShown(text, run.area.listingPath.view());
  text.append("; the rest of its listing is not in MASTER.CAT");
  WriteDiagnostic(std::move(text));
}

namespace {

// The run ended because an opening found no file descriptor left, none of the program's own
// being left to give up: the file named is not missing, the process may open no more.
void ReportNoDescriptorLeft() {
  const RefusedOutput& lack = OpeningWithoutDescriptor();
  if (lack.path.empty()) return;
  std::string text = "korvantx: no file descriptor was left to open ";
  AppendShown(text, lack.path);
  if (const std::string hostPath = host::Files().HostPathOf(lack.path); !hostPath.empty()) {
    text.append(" (");
    AppendShown(text, hostPath);
    text.append(")");
  }
  text.append(": ");
  text.append(std::strerror(lack.err));
  text.append("; ");
  text.append(host::OpenFilesHint());
  WriteDiagnostic(std::move(text));
}

}  // namespace

// An exit routine, run after the channels are closed: a catalogue that was not replaced is
// said to be as it was, with the reason, so a run from cron that failed is never taken for
// one that wrote a new catalogue. A run refused the lock names the run that holds it.
void ReportCatalogueLeft() {
  ReportNoDescriptorLeft();
  std::string holder;
  if (OutputLockRefused(&holder)) {
    std::string text = "korvantx: MASTER.CAT left as it was: another run is writing it (";
    AppendShown(text, holder.empty() ? std::string_view("a process that has not said which")
                                     : std::string_view(holder));
    text.append("); this run touched nothing, try again when that one has ended");
    WriteDiagnostic(std::move(text));
    return;
  }
  const std::vector<std::string>& left = OutputsLeftAsTheyWere();
  const std::vector<std::string>& partial = OutputsLeftPartial();
  const bool replaced =
      left.empty() && partial.empty() &&
      (!OutputsReplaced().empty() || (Trap().pendingError == 0 && Run().plannedEndReason.empty()));
  if (replaced) return;
  if (!partial.empty()) {
    WriteDiagnostic(
        "korvantx: MASTER.CAT, which is written in place (a link, or a file with"
        " other names), holds only the lines this run wrote before it ended: " +
        EndReason());
    return;
  }
  WriteDiagnostic(LineEndBeforeDiagnostic() +
                  "korvantx: MASTER.CAT left as it was: " + EndReason());
}

// A listed file that could not be opened (or looked up): its DOS path as the console shows
// it, the failure, and the host path that was tried.
void ReportEntryNotOpened() {
  RunState& run = Run();
  if (run.entryReported) return;
  run.entryReported = true;
  ++run.filesNotOpened;
  const uint16_t failure = Trap().pendingError;
  std::string text = WhereInListing();
  AppendShown(text, run.entry.fullPath.view());
  text.append(" cannot be opened (");
  text.append(RunErrorMessage(failure));
  text.append(")");
  // A name the rules refuse never reached the host.
  if (failure != kBadFileName && failure != kBadFileNameOrNumber && failure != kDeviceUnavailable) {
    const std::string& refused = LastRefusedInputPath();
    const std::string hostPath = host::Files().HostPathOf(
        refused.empty() ? std::string(run.entry.fullPath.view()) : refused);
    if (!hostPath.empty()) {
      text.append(", looked for as ");
      AppendShown(text, hostPath);
    }
  }
  WriteDiagnostic(std::move(text));
}

// A listing line without the uploader mark, skipped.
void ReportLineSkipped() {
  RunState& run = Run();
  ++run.linesSkipped;
  std::string text = WhereInListing();
  text.append("no uploader name (no \"' \"), skipped: ");
  AppendShown(text, run.entry.line.view());
  WriteDiagnostic(std::move(text));
}

// The pointer line names its listing without a folder: a Linux path, a bare name or nothing.
void ReportNoFolderInPointerLine() {
  RunState& run = Run();
  run.stoppedEarly = true;
  const std::string_view path = run.area.listingPath.view();
  std::string text = "korvantx: run stopped: pointer line " + std::to_string(run.pointerLinesAsked);
  if (path.empty()) {
    text.append(
        " begins with a blank, so it names no listing; write the listing's DOS path"
        " first, then a blank and the area's name");
  } else if (path[0] == '/') {
    text.append(" names its listing by a Linux path, ");
    AppendShown(text, path);
    text.append("; paths in the pointer file are DOS paths: ");
    const std::string dosPath = host::Files().DosPathOf(std::string(path));
    if (!dosPath.empty()) {
      text.append("write ");
      AppendShown(text, dosPath);
    } else {
      text.append(
          "map a drive onto the board's folder (KORVANTX_DRIVE_C) and write the DOS"
          " path, as in C:\\FILES\\GAMES.LST");
    }
  } else {
    text.append(" names its listing without a drive or folder: ");
    AppendShown(text, path);
    text.append("; write its DOS path, as in C:\\FILES\\");
    AppendShown(text, path);
    text.append(" (or C:");
    AppendShown(text, path);
    text.append(" for the current folder)");
  }
  WriteDiagnostic(std::move(text));
}

// An exit routine, after the channels are closed: the catalogue's own failure to open, or,
// when the run had any problem, the closing line of the list on standard error with the
// counts and the catalogue written or left as it was.
void ReportRunClosing() {
  RunState& run = Run();
  const TrapState& trap = Trap();
  if (run.openingCatalogue) {
    run.openingCatalogue = false;
    // Refused the lock: the line that names the run holding it says all there is.
    std::string holder;
    if (trap.pendingError != 0 && !OutputLockRefused(&holder) &&
        OpeningWithoutDescriptor().path.empty()) {
      ReportCatalogueNotOpened();
    }
    return;
  }
  const ClosedOutput& catalogue = LastClosedOutput();
  if (catalogue.path.empty()) return;  // no catalogue was opened
  // The problems of the list; the other ends that leave the catalogue as it was say so
  // themselves.
  if (run.filesNotOpened == 0 && run.linesSkipped == 0 && run.areasCutShort == 0 &&
      !run.stoppedEarly) {
    return;
  }
  std::string text =
      "korvantx: " + Counted(run.entriesCatalogued, "entry catalogued", "entries catalogued") +
      " in " + Counted(run.areaCounter, "area", "areas") + "; " +
      Counted(run.filesNotOpened, "file", "files") + " could not be opened; " +
      Counted(run.linesSkipped, "line", "lines") + " skipped";
  if (run.areasCutShort > 0)
    text.append("; " + Counted(run.areasCutShort, "area", "areas") + " cut short");
  const std::string hostPath = host::Files().HostPathOf(catalogue.path);
  text.append("; catalogue ");
  AppendShown(text, hostPath.empty() ? catalogue.path : hostPath);
  text.append(catalogue.wroteFile ? " written" : " left as it was");
  WriteDiagnostic(std::move(text));
}

}  // namespace korvantx
