// The catalogue builder.
//
// Every step belongs to a numbered line, and StatementCheck names it before the step runs, so
// a report can say where the run failed and a break is acted on between any two steps. The
// lines a report can name for a failure no target takes:
//    6  opening channel 1 on the catalogue file       (no target armed yet)
//    8  EndRun after "No command line. Aborting.."    (the ending is handling)
//   13  opening channel 2 on the pointer file         (no target armed yet)
//   23  EndRun after the two-line abort message       (the ending is handling)
//  100  closing channel 3 in the recovery of NextAreaTarget, before it resumes
//  500  EndRun in the recovery of EndRunTarget
// The banner is lines 2 to 5, the uploader mark line 7, the command tail lines 9 and 10, the
// two lines before the pointer file is opened line 12 and the counter's reset line 14. The
// pointer stage runs in lines 15 to 24, the listing and entry stages in lines 30 to 59, the
// recovery of SkipEntryTarget in lines 200 to 202.
#include "catalog/catalog_run.h"

#include <csignal>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/usage.h"
#include "dosx/char_search.h"
#include "dosx/command_tail.h"
#include "dosx/file_info.h"
#include "host/ascii.h"
#include "host/console_io.h"
#include "host/file_system.h"
#include "host/help_text.h"
#include "host/terminal.h"
#include "runtime/channel_table.h"
#include "runtime/console.h"
#include "runtime/line_input.h"
#include "runtime/run_end.h"
#include "runtime/run_error.h"
#include "runtime/text_output.h"

// Each use numbers a statement of its own, in program order: the first half of a report's
// address.
#define STEP(line) StatementCheck((line), static_cast<uint16_t>(__COUNTER__ + 1))

namespace korvantx {
namespace {

constexpr int16_t kCatalogChannel = 1;
constexpr int16_t kPointerChannel = 2;
constexpr int16_t kListingChannel = 3;
constexpr int16_t kEntryChannel = 4;
constexpr int16_t kDefaultRecordLength = -1;
constexpr int16_t kUploaderLength = 40;

// Where the run goes on after a recovery.
enum CatalogPoint : ResumePoint {
  kPointerStage = 1,      // arm EndRunTarget, next area
  kSkipEntryMessage = 2,  // close channel 4, "Can't open", next listing line
};

// The run's state, held for the whole run.
struct RunState {
  ByteString pointerFileName;
  ByteString pointerFileTyped;  // the name as the command line gave it, before upper-casing
  ByteString uploaderMark;
  ByteString pointerLine;  // the pointer line being worked on
  // Pointer lines asked for so far, and whether the last one arrived: a failure while a line
  // is read names that line by its number, since its text never came.
  long pointerLinesAsked = 0;
  bool pointerLineArrived = false;
  // Lines of the current listing asked for so far: the line an area was cut short in.
  long listingLinesAsked = 0;
  // Set while the pointer file or a listing is being opened: a failure there is told with
  // the host path that was tried.
  bool openingPointerFile = false;
  bool openingListing = false;
  // Why a planned end came before the end of the pointer file, for the line that says the
  // catalogue was left as it was.
  std::string plannedEndReason;
  bool openingCatalogue = false;
  // The problems of the run, for the list on standard error and its closing line.
  long entriesCatalogued = 0;
  long filesNotOpened = 0;
  long linesSkipped = 0;
  long areasCutShort = 0;
  // The current entry's failure to open is on standard error already (its recovery may run
  // twice).
  bool entryReported = false;
  bool stoppedEarly = false;  // a pointer line stopped the run
  int16_t areaCounter = 0;
  AreaEntry area;
  ListingEntry entry;
  FileInfo fileInfo{};    // every byte zero when the run starts
  ByteString lookupPath;  // the entry's full path with the NUL the lookup takes at its end
};

RunState& Run() {
  static RunState* state = new RunState();
  return *state;
}

void PrintLine(const ByteString& text) { PrintItem(text, PrintSeparator::kLineEnd); }

// Diagnostics on standard error. Each is one line beginning "korvantx: "; standard output
// and the catalogue stay exactly as they are.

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

// An exit routine: when the pointer file could not be opened, the report on the console is
// followed by where it was looked for, and by a word on quoting when the name looks like a
// DOS path whose backslashes the shell took away ("C:BBSFILES.FAR").
void ReportPointerFileNotOpened() {
  RunState& run = Run();
  if (!run.openingPointerFile || Trap().pendingError == 0) return;
  run.openingPointerFile = false;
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

// An exit routine, run after the channels are closed: a catalogue that was not replaced is
// said to be as it was, with the reason, so a run from cron that failed is never taken for
// one that wrote a new catalogue. A run refused the lock names the run that holds it.
void ReportCatalogueLeft() {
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
    if (trap.pendingError != 0 && !OutputLockRefused(&holder)) ReportCatalogueNotOpened();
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

// Steps 1 to 7 of the run: no target is armed, so a failure here is reported.
void StartCatalogRun() {
  RunState& run = Run();
  run = RunState{};  // a run in a test process may follow another
  RegisterExitRoutine(&ReportPointerFileNotOpened);
  RegisterExitRoutine(&ReportCatalogueLeft);
  run.plannedEndReason.clear();
  RegisterExitRoutine(&ReportRunClosing);
  STEP(2);
  PrintItem(ByteString("KORVANTELIX  ver 2.0  - korvantx, the catalog maker for today's boards"),
            PrintSeparator::kLineEnd);
  PrintLine("----------------------------------------------------------------");
  STEP(3);
  PrintLine("             - KORVANTELIX catalog maker for 'FAR' type pseudo");
  PrintLine("               directories. Read KORVANTX.DOC for info!");
  STEP(4);
  PrintLine(" ");
  for (std::string_view line : host::BannerManualLines()) PrintLine(ByteString(line));
  STEP(5);
  PrintLine("   Usage and version: korvantx --help, korvantx --version.");
  PrintLine(" ");

  STEP(6);
  // Only a run that reaches the end of its pointer file puts its catalogue in place. A run
  // without a command line ends touching nothing: no catalogue is opened, so no lock is taken
  // and no file made.
  HoldOutputsUntilWhole();
  if (GetCommandTailLength() != 0) {
    run.openingCatalogue = true;
    OpenChannel("O", kCatalogChannel, "mastER.CAT", kDefaultRecordLength);
    run.openingCatalogue = false;
  }

  STEP(7);
  run.uploaderMark = "' ";

  STEP(8);
  if (GetCommandTailLength() == 0) {
    PrintLine("No command line. Aborting..");
    const std::string_view usage = UsageLine();
    host::WriteAll(host::kStderrHandle, usage.data(), usage.size());
    SetPlannedExitStatus(kExitNoCommandLine);
    run.plannedEndReason = "no pointer file was named";
    EndRun();
  }

  STEP(9);
  ByteString tail = GetCommandTail();
  STEP(10);
  run.pointerFileTyped = StrTrimLeft(StrTrimRight(tail));
  run.pointerFileName = StrUpper(StrTrimRight(tail));

  STEP(12);
  PrintLine("");
  PrintLine(StrConcat(StrConcat("Reading the .FAR pointer file ", run.pointerFileName), "....."));

  STEP(13);
  run.openingPointerFile = true;
  OpenChannel("i", kPointerChannel, run.pointerFileName, kDefaultRecordLength);
  run.openingPointerFile = false;

  STEP(14);
  run.areaCounter = 0;
}

// The pointer stage: reads pointer lines until one names an area, counts and announces the
// area, derives its directory prefix and opens its listing as channel 3.
void BeginNextArea() {
  RunState& run = Run();
  for (;;) {
    STEP(16);
    ++run.pointerLinesAsked;
    run.pointerLineArrived = false;
    run.pointerLine = ReadLine(kPointerChannel);
    run.pointerLineArrived = true;
    STEP(17);
    ByteString first = StrLeft(run.pointerLine, 1);
    if (StrEqual(first, ";")) continue;
    if (StrEqual(first, "!")) continue;
    break;
  }
  STEP(18);
  int16_t blank = StrFind(run.pointerLine, " ");
  run.area.listingPath = StrLeft(run.pointerLine, static_cast<int16_t>(blank - 1));

  STEP(19);
  if (run.areaCounter == INT16_MAX) RaiseRunError(kOverflow);
  ++run.areaCounter;
  run.area.areaNumber = run.areaCounter;
  STEP(20);
  run.area.areaLabel = AreaLabel(run.areaCounter);

  STEP(21);
  PrintItem(StrConcat("Working on pseudo-dir area :", run.area.listingPath),
            PrintSeparator::kNextZone);
  PrintItem(run.area.areaLabel, PrintSeparator::kLineEnd);

  STEP(22);
  int16_t cut = FindCharFromRight(run.area.listingPath, "\\", 1);
  if (cut == -1) cut = FindCharFromRight(run.area.listingPath, ":", 1);
  if (cut == -1) {
    PrintLine("Something is wrong with your entries in your .FAR file");
    PrintLine("Check pathing in statements. Aborting this program.");
    ReportNoFolderInPointerLine();
    STEP(23);
    SetPlannedExitStatus(kExitFailedRun);
    run.plannedEndReason =
        "pointer line " + std::to_string(run.pointerLinesAsked) + " names no folder of a listing";
    EndRun();
  }
  run.area.directoryPrefix = StrLeft(run.area.listingPath, cut);

  STEP(24);
  // The areas after this one are named by the pointer lines that follow: the host may read
  // them beside the run.
  if (const LineReader* pointer = FindInputChannel(kPointerChannel);
      pointer != nullptr && !pointer->device) {
    host::FileSystem::AreaHint hint;
    hint.pointerHandle = pointer->file;
    hint.nextLineAt = pointer->bytesRead - (pointer->fill - pointer->position);
    hint.unixLines = pointer->lineEnds == LineEnds::kUnix;
    hint.listing = run.area.listingPath.view();
    host::Files().ReadAheadAreas(hint);
  }
  run.openingListing = true;
  OpenChannel("I", kListingChannel, run.area.listingPath, kDefaultRecordLength);
  run.openingListing = false;
  run.listingLinesAsked = 0;
  // The entries of this listing are opened next, in its order, from the area's folder: the
  // host may bring them into its cache beside the run.
  if (const LineReader* listing = FindInputChannel(kListingChannel);
      listing != nullptr && !listing->device) {
    host::Files().ReadAhead(listing->file, StatusAtOpen(*listing), run.area.directoryPrefix.view());
  }
}

// One catalogue line on channel 1: name, date at 14, size at 24, uploader at 32, label at 76.
// A failure of the catalogue file here is no failure of the listed file: no target is armed
// while the line is written, so it is reported and ends the run with every channel closed.
void WriteCatalogLine(const ListingEntry& entry, const ByteString& dateText,
                      const ByteString& sizeText, const ByteString& areaLabel) {
  ArmTrap(kNoTarget);
  STEP(52);
  SelectOutputChannel(kCatalogChannel);
  PrintItem(entry.fileName, PrintSeparator::kNoSeparator);
  TabTo(14);
  PrintItem(dateText, PrintSeparator::kNoSeparator);
  TabTo(24);
  PrintItem(sizeText, PrintSeparator::kNoSeparator);
  TabTo(32);
  PrintItem(entry.uploader, PrintSeparator::kNoSeparator);
  TabTo(76);
  PrintItem(areaLabel, PrintSeparator::kLineEnd);
  ArmTrap(kSkipEntryTarget);
}

void EnterSkipEntryRecovery();
void SkipEntryMessage();
void NextAreaRecovery();

// The listing and entry stages. Returns when the listing is over and the recovery of
// NextAreaTarget has run in place; every other way out is through the dispatcher.
void ScanListing() {
  RunState& run = Run();
  ListingEntry& entry = run.entry;
  for (;;) {
    STEP(30);
    ArmTrap(kNextAreaTarget);
    STEP(31);
    ++run.listingLinesAsked;
    if (TrapScope taken = kNoTarget; !ReadLineOrTakeEnd(kListingChannel, &entry.line, &taken)) {
      // The end of the listing, which every listing reaches: NextAreaTarget took it, and its
      // recovery runs here as the dispatcher would run it, and the run goes on with the next
      // pointer line, without the two exceptions of a recovery.
      if (taken != kNextAreaTarget) throw TrapTaken{taken};
      NextAreaRecovery();
      EndHandling();
      return;
    }
    STEP(32);
    // The line's first byte, told without making a string of it.
    const std::string_view line = entry.line.view();
    if (line.empty() || line[0] == ' ' || line[0] == '*' || line[0] == ';' || line[0] == '!') {
      continue;
    }
    STEP(33);
    int16_t blank = StrFind(entry.line, " ");
    int16_t mark = StrFind(entry.line, run.uploaderMark);
    STEP(34);
    if (mark == 0) {
      PrintItem("Item below, in area ", PrintSeparator::kNoSeparator);
      PrintItem(run.area.listingPath, PrintSeparator::kNoSeparator);
      PrintItem(" has no uploader name, skipped:", PrintSeparator::kLineEnd);
      STEP(35);
      PrintLine(entry.line);
      PrintLine("");
      ReportLineSkipped();
      continue;
    }
    STEP(36);
    {
      // The uploader: up to 40 bytes after the mark, without the blanks at their end,
      // upper-cased, made in its own room.
      std::string_view uploader = line.substr(static_cast<size_t>(mark), kUploaderLength);
      const size_t last = uploader.find_last_not_of(' ');
      uploader = last == std::string_view::npos ? std::string_view() : uploader.substr(0, last + 1);
      entry.uploader.AssignJoined(uploader, std::string_view(), true);
    }
    STEP(37);
    entry.fileName = StrMid(entry.line, 1, static_cast<int16_t>(blank - 1));
    entry.fullPath.AssignJoined(run.area.directoryPrefix.view(), entry.fileName.view(), true);

    STEP(40);
    run.entryReported = false;
    ArmTrap(kSkipEntryTarget);
    STEP(41);
    if (!OpenInputChannel(kEntryChannel, entry.fullPath)) {
      // The file is missing (or refused): SkipEntryTarget took the failure, and its recovery
      // runs here, as the dispatcher would run it after an exception, without the cost of one.
      EnterSkipEntryRecovery();
      EndHandling();
      SkipEntryMessage();
      continue;
    }
    STEP(42);
    run.lookupPath.AssignJoined(entry.fullPath.view(), std::string_view("\0", 1), false);
    int16_t status = LookupFileInfo(run.fileInfo, run.lookupPath, 0);
    // A file the search does not match although it could be opened has no date and size of
    // its own; writing the last file's would be wrong, so it is a failure of this entry.
    if (status != 0) RaiseRunError(kFileNotFound);
    STEP(43);
    // The record's size field wraps at 2 GiB; the catalogue shows the file's true size.
    ByteString sizeText = StrFromInt64(LastFoundFileSize());
    STEP(44);
    ByteString dateText = StrFromFixed(run.fileInfo.dateText, sizeof run.fileInfo.dateText);
    STEP(45);
    WriteCatalogLine(entry, dateText, sizeText, run.area.areaLabel);
    ++run.entriesCatalogued;
    STEP(46);
    CloseChannel(kEntryChannel);
  }
}

// The recovery of SkipEntryTarget, after its ResumeAt: SkipEntryTarget is still armed, so a
// failure here is taken again, and the second pass finds channel 4 closed.
void SkipEntryMessage() {
  RunState& run = Run();
  STEP(201);
  CloseChannel(kEntryChannel);
  STEP(202);
  PrintItem("Can't open ", PrintSeparator::kNoSeparator);
  PrintItem(run.entry.fullPath, PrintSeparator::kNoSeparator);
  PrintItem(", this pseudo-dir needs to be cleaned !, skipping.", PrintSeparator::kLineEnd);
}

// Runs the recovery of the target that took a failure. Never returns normally: each ends in
// ResumeAt or EndRun.
[[noreturn]] void Recover(TrapScope target) {
  switch (target) {
    case kEndRunTarget:
      STEP(500);
      if (Trap().pendingError != kInputPastEndOfFile) {
        ReportEarlyStop();
        SetPlannedExitStatus(kExitFailedRun);
        Run().plannedEndReason = "the run stopped before the end of the pointer file";
      } else {
        // The end of the pointer file: the catalogue is whole, and takes the old one's place.
        CommitOutputsOnClose();
      }
      EndRun();
    case kNextAreaTarget:
      NextAreaRecovery();
      ResumeAt(kPointerStage);
    case kSkipEntryTarget:
    default:
      EnterSkipEntryRecovery();
      ResumeAt(kSkipEntryMessage);
  }
}

// The recovery of NextAreaTarget up to its ResumeAt, wherever it runs: the listing is over or
// cut short, and it is closed.
void NextAreaRecovery() {
  STEP(100);
  if (Trap().pendingError != kInputPastEndOfFile) {
    ++Run().areasCutShort;
    ReportAreaCutShort();
    SetPlannedExitStatus(kExitFailedRun);
  }
  CloseChannel(kListingChannel);
  STEP(101);
}

// The first step of the recovery of SkipEntryTarget, wherever it runs.
void EnterSkipEntryRecovery() {
  STEP(200);
  ReportEntryNotOpened();
}

}  // namespace

ByteString AreaLabel(int16_t areaNumber) {
  ByteString digits = StrTrimLeft(StrFromInt(areaNumber));
  if (StrLen(digits) == 1) return StrConcat("  ", digits);
  if (StrLen(digits) == 2) return StrConcat(" ", digits);
  return digits;
}

void CatalogRun() {
  StartCatalogRun();
  // The dispatcher. A failure that the armed target takes arrives here as TrapTaken and its
  // recovery runs next; a ResumeAt arrives as Resumed and names where the run goes on. Which
  // recovery runs is decided by RaiseRunError from the armed target alone.
  std::optional<TrapScope> recovery;
  ResumePoint point = kPointerStage;
  for (;;) {
    try {
      if (recovery) {
        TrapScope target = *recovery;
        recovery.reset();
        Recover(target);
      }
      if (point == kSkipEntryMessage) {
        SkipEntryMessage();
      } else {
        STEP(15);
        ArmTrap(kEndRunTarget);
        BeginNextArea();
      }
      ScanListing();
      point = kPointerStage;  // the listing is over: the next pointer line
    } catch (const TrapTaken& taken) {
      recovery = taken.target;
    } catch (const Resumed& resumed) {
      point = resumed.point;
    } catch (const std::bad_alloc&) {
      // Memory that cannot be had, in a run service or the host below it: the designed
      // report of 7 "Out of memory", never a skipped entry or area.
      ReportRunFailure(kOutOfMemory);
    }
  }
}

}  // namespace korvantx
