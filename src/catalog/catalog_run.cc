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

#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/run_report.h"
#include "catalog/run_state.h"
#include "catalog/usage.h"
#include "dosx/char_search.h"
#include "dosx/command_tail.h"
#include "dosx/file_info.h"
#include "runtime/channel_table.h"
#include "runtime/line_input.h"
#include "runtime/listing_rules.h"
#include "runtime/platform_words.h"
#include "runtime/read_ahead_hints.h"
#include "runtime/run_end.h"
#include "runtime/run_error.h"
#include "runtime/standard_error.h"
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

void PrintLine(const ByteString& text) { PrintItem(text, PrintSeparator::kLineEnd); }

// The banner the run opens with: the program's name, what it is for, where its manual lies and
// how to ask for its usage.
void PrintBanner() {
  STEP(2);
  PrintItem(ByteString("KORVANTELIX  ver 2.0  - korvantx, the catalog maker for today's boards"),
            PrintSeparator::kLineEnd);
  PrintLine("----------------------------------------------------------------");
  STEP(3);
  PrintLine("             - KORVANTELIX catalog maker for 'FAR' type pseudo");
  PrintLine("               directories. Read KORVANTX.DOC for info!");
  STEP(4);
  PrintLine(" ");
  for (std::string_view line : BannerManualLines()) PrintLine(ByteString(line));
  STEP(5);
  PrintLine("   Usage and version: korvantx --help, korvantx --version.");
  PrintLine(" ");
}

// Steps 1 to 7 of the run: no target is armed, so a failure here is reported.
void StartCatalogRun() {
  RunState& run = Run();
  run = RunState{};  // a run in a test process may follow another
  RegisterExitRoutine(&ReportPointerFileNotOpened);
  RegisterExitRoutine(&ReportCatalogueLeft);
  run.plannedEndReason.clear();
  RegisterExitRoutine(&ReportRunClosing);
  PrintBanner();

  STEP(6);
  // Only a run that reaches the end of its pointer file puts its catalogue in place. A run
  // without a command line ends touching nothing: no catalogue is opened, so no lock is taken
  // and no file made.
  HoldOutputsUntilWhole();
  if (GetCommandTailLength() != 0) {
    run.openingCatalogue = true;
    OpenChannel("O", kCatalogChannel, "mastER.CAT", kDefaultRecordLength, &run.channels);
    run.openingCatalogue = false;
  }

  STEP(7);
  run.uploaderMark = UploaderMark();

  STEP(8);
  if (GetCommandTailLength() == 0) {
    PrintLine("No command line. Aborting..");
    const std::string usage = UsageLine();
    WriteToStandardError(usage.data(), usage.size());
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
  OpenChannel("i", kPointerChannel, run.pointerFileName, kDefaultRecordLength, &run.channels);
  run.openingPointerFile = false;
  run.pointerFileOpened = true;

  STEP(14);
  run.areaCounter = 0;
}

// Whether the line just read from input channel `number`, a disk file read by the DOS rules,
// holds an LF: the text after it was joined to the line, which is said on standard error.
bool LineHeldLf(int16_t number) {
  const LineReader* reader = FindInputChannel(number);
  return reader != nullptr && reader->lineHeldLf && !reader->device;
}

// A pointer line of blanks and tabs only, or an empty one: where nothing else follows, an
// editor's last line.
bool BlankPointerLine(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// A blank pointer line followed by nothing but blank and comment lines is where the pointer
// file ends (an editor's blank line at the end): the lines after it are read, and the end of
// the data is taken by EndRunTarget as the end of the pointer file. Returns when another line
// follows: the blank line then stops the run as it always has. It stays the pointer line, so
// an early stop names it.
void EndPointerFileAtBlankLines() {
  long number = Run().pointerLinesAsked;
  for (;;) {
    STEP(18);
    const ByteString next = ReadLine(kPointerChannel);
    ++number;
    if (LineHeldLf(kPointerChannel)) ReportPointerLineHeldLf(number);
    const std::string_view line = next.view();
    if (!BlankPointerLine(line) && !IsPointerRemark(line)) return;
  }
}

// Reads pointer lines until one is no remark: the pointer line of the next area.
void ReadAreaLine() {
  RunState& run = Run();
  for (;;) {
    STEP(16);
    ++run.pointerLinesAsked;
    run.pointerLineArrived = false;
    run.pointerLine = ReadLine(kPointerChannel);
    run.pointerLineArrived = true;
    if (LineHeldLf(kPointerChannel)) ReportPointerLineHeldLf(run.pointerLinesAsked);
    STEP(17);
    ByteString first = StrLeft(run.pointerLine, 1);
    if (StrEqual(first, ";")) continue;
    if (StrEqual(first, "!")) continue;
    return;
  }
}

// The listing path of the area, the pointer line's text before its first blank. A blank line
// of a pointer file may be where it ends.
void TakeListingPath() {
  RunState& run = Run();
  STEP(18);
  int16_t blank = StrFind(run.pointerLine, " ");
  // Only a file has an end to look for; a blank line typed at the console stops the run.
  if (const LineReader* pointer = FindInputChannel(kPointerChannel);
      BlankPointerLine(run.pointerLine.view()) && pointer != nullptr && !pointer->device) {
    EndPointerFileAtBlankLines();
  }
  run.area.listingPath = StrLeft(run.pointerLine, static_cast<int16_t>(blank - 1));
}

// Counts the area and says on the console that the run works on it.
void AnnounceArea() {
  RunState& run = Run();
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
}

// The area's directory prefix, the listing path up to its last "\" (else its last ":"). A
// listing path with neither ends the run.
void TakeDirectoryPrefix() {
  RunState& run = Run();
  STEP(22);
  int16_t cut = FindCharFromRight(run.area.listingPath, "\\", 1);
  if (cut == -1) cut = FindCharFromRight(run.area.listingPath, ":", 1);
  if (cut == -1) {
    PrintLine("Something is wrong with your entries in your .FAR file");
    PrintLine("Check pathing in statements. Aborting this program.");
    // The report may put a truer reason in place of this one.
    run.plannedEndReason =
        "pointer line " + std::to_string(run.pointerLinesAsked) + " names no folder of a listing";
    ReportNoFolderInPointerLine();
    STEP(23);
    SetPlannedExitStatus(kExitFailedRun);
    EndRun();
  }
  run.area.directoryPrefix = StrLeft(run.area.listingPath, cut);
}

// Opens the area's listing as channel 3.
void OpenListing() {
  RunState& run = Run();
  STEP(24);
  // The areas after this one are named by the pointer lines that follow: the host may read
  // them beside the run.
  HintAreasAfter(kPointerChannel, run.area.listingPath.view());
  run.openingListing = true;
  OpenChannel("I", kListingChannel, run.area.listingPath, kDefaultRecordLength, &run.channels);
  run.openingListing = false;
  run.listingLinesAsked = 0;
  // The entries of this listing are opened next, in its order, from the area's folder: the
  // host may bring them into its cache beside the run.
  HintEntriesOf(kListingChannel, run.area.directoryPrefix.view());
}

// The pointer stage: reads pointer lines until one names an area, counts and announces the
// area, derives its directory prefix and opens its listing as channel 3.
void BeginNextArea() {
  ReadAreaLine();
  TakeListingPath();
  AnnounceArea();
  TakeDirectoryPrefix();
  OpenListing();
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

// Reads the next listing line into the entry. False when the listing is over and the recovery
// of NextAreaTarget has run in place, as the dispatcher would run it, without the two
// exceptions of a recovery; every other way out is through the dispatcher.
bool ReadListingLine(ListingEntry& entry) {
  RunState& run = Run();
  STEP(30);
  ArmTrap(kNextAreaTarget);
  STEP(31);
  ++run.listingLinesAsked;
  if (TrapScope taken = kNoTarget; !ReadLineOrTakeEnd(kListingChannel, &entry.line, &taken)) {
    // The end of the listing, which every listing reaches: NextAreaTarget took it.
    if (taken != kNextAreaTarget) throw TrapTaken{taken};
    NextAreaRecovery();
    EndHandling();
    return false;
  }
  if (LineHeldLf(kListingChannel)) ReportListingLineHeldLf();
  return true;
}

// Whether the listing line is passed over: a remark, or a line without an uploader, which is
// said on the console. Otherwise *blank and *mark are where its first blank and the uploader
// mark stand (1-based).
bool PassOverLine(const ListingEntry& entry, int16_t* blank, int16_t* mark) {
  RunState& run = Run();
  STEP(32);
  // The line's first byte, told without making a string of it.
  if (IsListingRemark(entry.line.view())) return true;
  STEP(33);
  *blank = StrFind(entry.line, " ");
  *mark = StrFind(entry.line, run.uploaderMark);
  STEP(34);
  if (*mark == 0) {
    PrintItem("Item below, in area ", PrintSeparator::kNoSeparator);
    PrintItem(run.area.listingPath, PrintSeparator::kNoSeparator);
    PrintItem(" has no uploader name, skipped:", PrintSeparator::kLineEnd);
    STEP(35);
    PrintLine(entry.line);
    PrintLine("");
    ReportLineSkipped();
    return true;
  }
  return false;
}

// The entry's uploader, file name and full path from its listing line, whose first blank and
// uploader mark stand at `blank` and `mark`.
void TakeEntry(ListingEntry& entry, int16_t blank, int16_t mark) {
  STEP(36);
  // The uploader: up to 40 bytes after the mark, without the blanks at their end, upper-cased,
  // made in its own room.
  std::string_view uploader = entry.line.view().substr(static_cast<size_t>(mark), kUploaderLength);
  const size_t last = uploader.find_last_not_of(' ');
  uploader = last == std::string_view::npos ? std::string_view() : uploader.substr(0, last + 1);
  entry.uploader.AssignJoined(uploader, std::string_view(), true);
  STEP(37);
  entry.fileName = StrMid(entry.line, 1, static_cast<int16_t>(blank - 1));
  entry.fullPath.AssignJoined(Run().area.directoryPrefix.view(), entry.fileName.view(), true);
}

// Opens the entry's file as channel 4, the proof that it is there. Null when it is missing (or
// refused): SkipEntryTarget took the failure, and its recovery has run in place, as the
// dispatcher would run it after an exception, without the cost of one.
const LineReader* OpenEntry(const ListingEntry& entry) {
  RunState& run = Run();
  STEP(40);
  run.entryReported = false;
  ArmTrap(kSkipEntryTarget);
  STEP(41);
  HintEntryLine(run.listingLinesAsked);
  const LineReader* opened = OpenInputChannel(kEntryChannel, entry.fullPath, &run.channels);
  if (opened == nullptr) {
    EnterSkipEntryRecovery();
    EndHandling();
    SkipEntryMessage();
  }
  return opened;
}

// Looks up the date and size of the entry's file just opened on `opened`, writes its
// catalogue line and closes the file.
void CatalogueEntry(const ListingEntry& entry, const LineReader& opened) {
  RunState& run = Run();
  STEP(42);
  run.lookupPath.AssignJoined(entry.fullPath.view(), std::string_view("\0", 1), false);
  FileSearch search;
  const FileLookup found = LookupOpenedFileInfo(run.fileInfo, run.lookupPath, opened, search);
  // A file the search does not match although it could be opened has no date and size of
  // its own; writing the last file's would be wrong, so it is a failure of this entry.
  if (found.status != 0) RaiseRunError(kFileNotFound);
  STEP(43);
  // The record's size field wraps at 2 GiB; the catalogue shows the file's true size.
  ByteString sizeText = StrFromInt64(found.size);
  STEP(44);
  ByteString dateText = StrFromFixed(run.fileInfo.dateText, sizeof run.fileInfo.dateText);
  STEP(45);
  WriteCatalogLine(entry, dateText, sizeText, run.area.areaLabel);
  ++run.entriesCatalogued;
  STEP(46);
  CloseChannel(kEntryChannel);
}

// The listing and entry stages. Returns when the listing is over and the recovery of
// NextAreaTarget has run in place; every other way out is through the dispatcher.
void ScanListing() {
  ListingEntry& entry = Run().entry;
  while (ReadListingLine(entry)) {
    int16_t blank = 0;
    int16_t mark = 0;
    if (PassOverLine(entry, &blank, &mark)) continue;
    TakeEntry(entry, blank, mark);
    if (const LineReader* opened = OpenEntry(entry)) CatalogueEntry(entry, *opened);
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
  ReportEntryLinesPending();
}

// Runs the recovery of the target that took a failure. Never returns normally: each ends in
// ResumeAt or EndRun.
[[noreturn]] void Recover(TrapScope target) {
  switch (target) {
    case kEndRunTarget:
      STEP(500);
      if (Trap().pendingError != kInputPastEndOfFile) {
        // The report may put a truer reason in place of this one.
        Run().plannedEndReason = "the run stopped before the end of the pointer file";
        ReportEarlyStop();
        SetPlannedExitStatus(kExitFailedRun);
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
