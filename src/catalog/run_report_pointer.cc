// The reports on the pointer file and its lines.
#include "catalog/run_report_pointer.h"

#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "catalog/run_report_host_notes.h"
#include "catalog/run_report_line.h"
#include "catalog/run_report_why_not_opened.h"
#include "catalog/run_state.h"
#include "runtime/channel_table.h"
#include "runtime/host_paths.h"
#include "runtime/platform_words.h"
#include "runtime/run_error.h"
#include "runtime/trap.h"

namespace korvantx {
namespace {

// The step of the run whose "Illegal function call" is a string that would pass 32767 bytes:
// the area's progress line, made of these words and the listing path.
constexpr uint16_t kProgressLineStep = 21;
constexpr std::string_view kProgressWords = "Working on pseudo-dir area :";

// Whether `name`, a DOS path as the sysop typed it, names a plain file that is there.
bool PlainFileIsThere(std::string_view name) {
  try {
    const std::string dosPath = FullPathOfDosName(name);
    if (dosPath.empty()) return false;
    const std::string hostPath = HostPathOf(dosPath);
    return !hostPath.empty() && KindOf(hostPath, nullptr) == HostEntryKind::kFile;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Whether the pointer line `line`, the first that is no comment, reads as a line of an area
// listing: a heading ("*" first, which begins no DOS path), or an entry, its first word a DOS
// file name and an uploader mark ("' ") in it.
bool ReadsAsListingLine(std::string_view line) {
  if (!line.empty() && line[0] == '*') return true;
  const size_t blank = line.find(' ');
  if (blank == 0 || blank == std::string_view::npos || line.find("' ") == std::string_view::npos) {
    return false;
  }
  const std::string_view word = line.substr(0, blank);
  if (word.find_first_of("\\:") != std::string_view::npos) return false;
  try {
    return IsDosFileName(word);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The pointer file named, as typed, is an area listing given in its place.
std::string ListingGivenAsPointerFileReason() {
  std::string text;
  AppendShown(text, Run().pointerFileTyped.view());
  // Kept whole in the program (an inlined copy of the literal leaves pieces of it that read as
  // misspelt words to the package checks).
  static const std::string kWords = " looks like an area listing, not a pointer file";
  text.append(kWords);
  return text;
}

// After "run stopped: ": the pointer file named is an area listing given in its place, and
// the line that shows it.
std::string ListingGivenAsPointerFile() {
  const RunState& run = Run();
  std::string text = ListingGivenAsPointerFileReason();
  text.append(": its line " + std::to_string(run.pointerLinesAsked) +
              " reads as a listing's line (");
  AppendShown(text, run.pointerLine.view());
  text.append(
      "); give korvantx the pointer file, whose lines name each area's listing by its DOS"
      " path, as in C:\\FILES\\GAMES.LST Games");
  return text;
}

// The command line held blanks only: no name, and how korvantx is used.
void ReportNoPointerFileName() {
  WriteDiagnostic(
      "korvantx: the command line holds blanks only, no pointer file name; usage: korvantx"
      " POINTERFILE (korvantx " +
      std::string(HelpOptionName()) + " tells more)");
}

// The pointer file name `typed` holds a blank at `blank`: korvantx reads one pointer file,
// named by the whole command line. The name before the blank is offered where a file of that
// name is there (`firstNameIsThere`).
void ReportBlankInPointerFileName(std::string_view typed, size_t blank, bool firstNameIsThere) {
  std::string text = "korvantx: the pointer file name ";
  AppendShown(text, typed);
  if (firstNameIsThere) {
    text.append(
        " holds a blank: korvantx reads one pointer file, named without a blank, as in"
        " korvantx ");
    AppendShown(text, QuotedArgument(typed.substr(0, blank)));
  } else {
    text.append(
        " holds a blank: korvantx takes the whole command line as the name of one pointer"
        " file");
  }
  WriteDiagnostic(std::move(text));
}

// A Linux path is a path from C:'s folder while C: is mapped: where the pointer file was named
// by one and a mapped drive holds the file, the DOS path that names it is the one to give.
void ReportLinuxPathWhileCIsMapped(std::string_view typed) {
  if (typed.empty() || typed[0] != '/' || !DriveExists('C')) return;
  const std::string dosPath = DosPathOf(std::string(typed));
  if (dosPath.empty() || DosPathOf("/") == "C:\\") return;
  std::string text = "korvantx: ";
  AppendShown(text, typed);
  text.append(
      " is taken as a DOS path on C:, whose folder is not /: name the file by its"
      " DOS path, korvantx ");
  AppendShown(text, QuotedArgument(dosPath));
  WriteDiagnostic(std::move(text));
}

// A name with a drive letter and no separator at all ("C:BBSFILES.FAR") where the shell takes
// away a "\" that is not quoted: the path is likely to have lost its backslashes there.
void ReportUnquotedBackslashes(std::string_view name) {
  const bool letterDrive =
      name.size() > 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (!ShellTakesBackslashes() || !letterDrive ||
      name.find_first_of("\\/") != std::string_view::npos) {
    return;
  }
  std::string text = "korvantx: the name ";
  AppendShown(text, name);
  text.append(
      " holds no \"\\\": if you typed one, quote the path (korvantx"
      " 'C:\\BBS\\FILES.FAR'), as the shell takes away a \"\\\" that is not quoted");
  WriteDiagnostic(std::move(text));
}

// After the pointer line's number: the listing it names could not be opened, why, and what to
// do about the line.
std::string ListingNotOpenedWords(uint16_t failure) {
  return ": the listing " +
         WhyNotOpened(Run().area.listingPath.view(), failure, NamedIn::kPointerLine) +
         MappingNote() + CaseTwinsNote() +
         "; fix the path in that line, or make the line a comment with a \";\" at its start";
}

// After the pointer line's number: its listing path is too long for the area's progress line,
// which is made as one string, the words before the path and the path.
std::string ProgressLineTooLongWords() {
  return " names a listing path of " + std::to_string(Run().area.listingPath.view().size()) +
         " bytes, and with the " + std::to_string(kProgressWords.size()) + " of \"" +
         std::string(kProgressWords) + "\" before it the area's progress line would" +
         " be longer than 32767 bytes, the most a string may hold; give the listing a" +
         " shorter path";
}

// After the pointer line's number: it names its listing by the Linux path `path`, and the DOS
// path to write instead, where a mapped drive holds it.
std::string LinuxListingPathWords(std::string_view path) {
  std::string text = " names its listing by a Linux path, ";
  AppendShown(text, path);
  text.append("; paths in the pointer file are DOS paths: ");
  if (const std::string dosPath = DosPathOf(std::string(path)); !dosPath.empty()) {
    text.append("write ");
    AppendShown(text, dosPath);
  } else {
    text.append(
        "map a drive onto the board's folder (KORVANTX_DRIVE_C) and write the DOS"
        " path, as in C:\\FILES\\GAMES.LST");
  }
  return text;
}

// After the pointer line's number: it names its listing, `path`, without a drive or folder.
std::string BareListingNameWords(std::string_view path) {
  std::string text = " names its listing without a drive or folder: ";
  AppendShown(text, path);
  text.append("; write its DOS path, as in C:\\FILES\\");
  AppendShown(text, path);
  text.append(" (or C:");
  AppendShown(text, path);
  text.append(" for the current folder)");
  return text;
}

}  // namespace

// An exit routine: when the pointer file could not be opened, the report on the console is
// followed by why, where it was looked for, and a hint where the likely cause is plain: a
// blank in the name, a Linux path while C: is mapped, a DOS path whose backslashes the shell
// took away ("C:BBSFILES.FAR").
void ReportPointerFileNotOpened() {
  RunState& run = Run();
  if (!run.openingPointerFile || Trap().pendingError == 0) return;
  run.openingPointerFile = false;
  // No descriptor was left: nothing is wrong with the name (ReportNoDescriptorLeft).
  if (!Run().channels.withoutDescriptor.path.empty()) return;
  const std::string_view name = run.pointerFileName.view();
  const std::string_view typed = run.pointerFileTyped.view();
  const uint16_t failure = Trap().pendingError;
  if (failure == kBadFileNameOrNumber && name.empty()) {
    ReportNoPointerFileName();
    return;
  }
  // Two names, or a name with a blank: where the name as given is not found, the blank is
  // the likely cause, and a name that is no DOS name needs no other word.
  const size_t blank = typed.find(' ');
  const bool notFound = failure == kBadFileName || LastOpeningFoundNothing();
  const bool blankHint = blank != std::string_view::npos && notFound;
  const bool firstNameIsThere = blankHint && PlainFileIsThere(typed.substr(0, blank));
  if (failure != kBadFileName || blank == std::string_view::npos) {
    WriteDiagnostic("korvantx: the pointer file " +
                    WhyNotOpened(typed, failure, NamedIn::kCommandLine) + MappingNote() +
                    CaseTwinsNote());
  }
  if (blankHint) ReportBlankInPointerFileName(typed, blank, firstNameIsThere);
  ReportLinuxPathWhileCIsMapped(typed);
  ReportUnquotedBackslashes(name);
}

// Shown when the run stops early for a failure other than the end of the pointer file. It
// always names the pointer line by its number and says in words what is wrong with it.
void ReportEarlyStop() {
  RunState& run = Run();
  run.stoppedEarly = true;
  const uint16_t failure = Trap().pendingError;
  const std::string number = std::to_string(run.pointerLinesAsked);
  const std::string_view line = run.pointerLine.view();
  std::string text = "korvantx: run stopped early: pointer line " + number;
  if (!run.pointerLineArrived) {
    text.append(ReadFailure(failure));
  } else if (line.empty()) {
    text.append(
        " is empty, and more lines follow it: remove it, or make it a comment with a \";\""
        " at its start");
  } else if (line.find(' ') == std::string_view::npos && run.areaCounter == 0 &&
             ReadsAsListingLine(line)) {
    text = "korvantx: run stopped early: " + ListingGivenAsPointerFile();
    run.plannedEndReason = ListingGivenAsPointerFileReason();
  } else if (line.find(' ') == std::string_view::npos) {
    text.append(" has no blank after its path: ");
    AppendShown(text, line);
    text.append("; write a blank and the area's name after the path");
  } else if (run.openingListing) {
    text.append(ListingNotOpenedWords(failure));
  } else if (failure == kOverflow) {
    text.append(" would be area 32768, and korvantx counts at most 32767 areas");
  } else if (failure == kIllegalFunctionCall && Trap().failingLine == kProgressLineStep) {
    text.append(ProgressLineTooLongWords());
  } else {
    text.append(": ");
    AppendShown(text, line);
    text.append(": ");
    text.append(FailureWords(failure));
  }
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
    text.append(LinuxListingPathWords(path));
  } else if (run.areaCounter == 1 && ReadsAsListingLine(run.pointerLine.view())) {
    text = "korvantx: run stopped: " + ListingGivenAsPointerFile();
    run.plannedEndReason = ListingGivenAsPointerFileReason();
  } else {
    text.append(BareListingNameWords(path));
  }
  WriteDiagnostic(std::move(text));
}

void ReportPointerLineHeldLf(long number) {
  RunState& run = Run();
  ++run.linesHeldLf;
  std::string text = "korvantx: pointer line " + std::to_string(number) + " of ";
  AppendShown(text, run.pointerFileTyped.view());
  text.append(kLineHeldLf);
  WriteDiagnostic(std::move(text));
}

}  // namespace korvantx
