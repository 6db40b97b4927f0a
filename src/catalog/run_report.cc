// The run's reports on standard error: the sysop's list of problems and its closing line,
// and the lines that say why a run ended before its catalogue was whole.
#include "catalog/run_report.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/run_state.h"
#include "host/ascii.h"
#include "host/console_io.h"
#include "host/dos_path.h"
#include "host/file_system.h"
#include "host/help_text.h"
#include "host/host_errno.h"
#include "host/terminal.h"
#include "runtime/channel_table.h"
#include "runtime/console.h"
#include "runtime/run_end.h"
#include "runtime/run_error.h"
#include "runtime/trap.h"

namespace korvantx {
namespace {

// How many bytes the UTF-8 character at the start of `bytes` takes, 0 when they begin no
// valid one: no overlong form, no surrogate, nothing above U+10FFFF, and none of the C1
// controls U+0080 to U+009F, which some terminals take for control sequences as they do the
// bytes 80h to 9Fh themselves.
size_t Utf8Length(std::string_view bytes) {
  const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length || at(1) < low || at(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

// Text from a pointer or listing line, a name or a host path, for a line on standard error:
// control bytes are shown escaped (a tab as \t, the others as \xNN), and so is every byte
// from 80h up that is not part of a valid UTF-8 character, so a line cannot send sequences to
// the sysop's terminal and every byte can still be told.
void AppendShown(std::string& text, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x80) {
      if (const size_t length = Utf8Length(bytes.substr(i)); length > 0) {
        text.append(bytes.substr(i, length));
        i += length;
        continue;
      }
    }
    if (b == '\t') {
      text.append("\\t");
    } else if (b < 0x20 || b >= 0x7F) {
      text.append("\\x");
      text.push_back(kHex[b >> 4]);
      text.push_back(kHex[b & 0x0F]);
    } else {
      text.push_back(static_cast<char>(b));
    }
    ++i;
  }
}

// The steps of the run whose "Illegal function call" is a string that would pass 32767 bytes:
// the area's progress line, made of these words and the listing path, and an entry's full
// path, made of the area's folder and the file name.
constexpr uint16_t kProgressLineStep = 21;
constexpr uint16_t kFullPathStep = 37;
constexpr std::string_view kProgressWords = "Working on pseudo-dir area :";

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
  // Where both show on one terminal, the console's bytes come first: no line of either is
  // broken by the other.
  if (host::StderrSharesStdoutTerminal()) Console().Flush();
  text.push_back('\n');
  host::WriteAll(host::kStderrHandle, text.data(), text.size());
}

// The system's own reason for a failure, as strerror words it ("No such file or directory").
std::string SystemReason(int err) { return std::string(std::strerror(err)); }

// The folder a host path lies in, with its separator at the end: "/srv/bbs/files/" of
// "/srv/bbs/files/GAMES.LST" (a Windows path: up to its last "\").
std::string_view FolderOf(std::string_view hostPath) {
  while (hostPath.size() > 1 && (hostPath.back() == '/' || hostPath.back() == '\\')) {
    hostPath.remove_suffix(1);
  }
  const size_t cut = hostPath.find_last_of("/\\");
  return cut == std::string_view::npos ? std::string_view() : hostPath.substr(0, cut + 1);
}

// Where a name that did not open was written: what to mend besides the file itself.
enum class NamedIn { kCommandLine, kPointerLine, kListingLine };

// What to do about a part that holds more than one ".": the file or folder renamed, and the
// name where it is written, with a name of the kind that is written there.
std::string OneDotHint(bool lastPart, NamedIn where) {
  std::string text = "; a DOS name holds one \".\" at most: rename the ";
  if (!lastPart) {
    return text + "folder, and the paths that name it, to a name with at most one \".\"";
  }
  switch (where) {
    case NamedIn::kCommandLine:
      return text + "file to one such as FILES.FAR, and give korvantx that name";
    case NamedIn::kPointerLine:
      return text + "listing, and its name in the pointer line, to one such as GAMES.LST";
    case NamedIn::kListingLine:
    default:
      return text + "file, and its name in the listing line, to one such as LNX20.TGZ";
  }
}

// Why `name` (a name or path as the sysop wrote it) is no DOS file name, in words: the first
// rule it breaks, and what to do where that is plain. The drive prefix is left out of the test.
std::string WhyNoDosName(std::string_view name, NamedIn where) {
  if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
  static constexpr std::string_view kForbidden = "*?\"+,:;<=>[]|";
  size_t start = 0;
  int depth = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return "its \"..\" goes above the drive's root folder";
    } else if (!part.empty() && part != ".") {
      ++depth;
      std::string shown;
      for (char c : part) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20) {
          shown = "a control byte (";
          AppendShown(shown, std::string_view(&c, 1));
          return "it holds " + shown + ")";
        }
        if (kForbidden.find(c) != std::string_view::npos) {
          return std::string("it holds \"") + c + "\", which a DOS name may not hold";
        }
      }
      if (part.front() == '.') return "a part of it begins with \".\"";
      if (std::count(part.begin(), part.end(), '.') > 1) {
        shown = "a part of it, ";
        AppendShown(shown, part);
        return shown + ", holds more than one \".\"" + OneDotHint(end == name.size(), where);
      }
    }
    start = end + 1;
  }
  return "its full path is longer than 129 characters";
}

// Why a file, named `name` as the sysop wrote it, did not open with the run error `failure`:
// plainly, with the system's reason and the host path or folder that was tried (the opening
// refused last, LastRefusedInput, is the one of this name).
std::string WhyNotOpened(std::string_view name, uint16_t failure, NamedIn where) {
  host::FileSystem& fs = host::Files();
  std::string text;
  AppendShown(text, name);
  if (failure == kBadFileName) return text + " is no DOS file name: " + WhyNoDosName(name, where);
  if (failure == kDeviceUnavailable) {
    const char drive = name.size() >= 2 && name[1] == ':' ? UpperAscii(name[0]) : '\0';
    const std::string mapping = drive != '\0' ? fs.DriveMappingOf(drive) : std::string();
    if (mapping.empty()) return text + " names a drive that does not exist";
    text.append(" is on a drive that does not exist: ");
    AppendShown(text, mapping);
    return text;
  }
  const RefusedInput& refused = LastRefusedInput();
  if (refused.path.empty() || refused.err == 0) {
    // Opened, or refused before the host was asked: the run error is all there is.
    const HostFailure& host = LastHostFailure();
    text.append(" cannot be opened: ");
    text.append(host.code == failure && host.err != 0 ? SystemReason(host.err)
                                                      : std::string(RunErrorMessage(failure)));
    return text;
  }
  const std::string hostPath = fs.HostPathOf(refused.path);
  std::string target;
  const host::FileSystem::EntryKind kind =
      hostPath.empty() ? host::FileSystem::EntryKind::kUnknown : fs.KindOf(hostPath, &target);
  using Kind = host::FileSystem::EntryKind;
  const int err = refused.err;
  if (kind == Kind::kBrokenLink) {
    text.append(" is a symbolic link to ");
    AppendShown(text, target);
    text.append(", which does not exist (the link is ");
    AppendShown(text, hostPath);
    text.append(")");
    return text;
  }
  if (hostPath.empty()) return text + " cannot be opened: " + SystemReason(err);
  if (err == ENOENT && !refused.inFolder && (kind == Kind::kMissing || kind == Kind::kUnknown)) {
    text.append(" is not found in ");
    AppendShown(text, FolderOf(hostPath));
    text.append(" (case ignored)");
    return text;
  }
  if ((err == ENOENT || err == ENOTDIR) && refused.inFolder && kind != Kind::kFile &&
      kind != Kind::kFolder) {
    text.append(" is not found, as no folder ");
    AppendShown(text, FolderOf(hostPath));
    text.append(" exists in any case");
    return text;
  }
  // Refused as missing, yet there: no file korvantx reads.
  if (err == ENOENT && !refused.inFolder && (kind == Kind::kOther || kind == Kind::kFile)) {
    text.append(" is no plain file (a pipe, socket or device), so it is not read: ");
    AppendShown(text, hostPath);
    return text;
  }
  if (err == EISDIR || kind == Kind::kFolder) {
    text.append(" is a folder, not a file: ");
    AppendShown(text, hostPath);
    return text;
  }
  text.append(" cannot be opened: ");
  text.append(SystemReason(err));
  text.append(" (");
  AppendShown(text, hostPath);
  text.append(")");
  return text;
}

// A run error in words, with the system's reason when the host gave one:
// "Disk full (No space left on device)".
std::string FailureWords(uint16_t failure) {
  std::string text(RunErrorMessage(failure));
  const HostFailure& host = LastHostFailure();
  if (host.code == failure && host.err != 0) text.append(" (" + SystemReason(host.err) + ")");
  return text;
}

// Why a line could not be read, after the words that name the line: " is longer than 32766
// bytes", " cannot be read: Input/output error".
std::string ReadFailure(uint16_t failure) {
  if (failure == kIllegalFunctionCall)
    return " is longer than 32766 bytes, the most a line may hold";
  const HostFailure& host = LastHostFailure();
  if (host.code == failure && host.err != 0) return " cannot be read: " + SystemReason(host.err);
  return " cannot be read: " + std::string(RunErrorMessage(failure));
}

// The mapping of the drive of the last refused opening, " (C: is /srv/bbs)", or "".
std::string MappingNote() {
  const std::string& dosPath = LastRefusedInput().path;
  if (dosPath.empty() || LastRefusedInput().err == 0) return "";
  const std::string mapping = host::Files().DriveMappingOf(dosPath[0]);
  if (mapping.empty()) return "";
  std::string text = " (";
  AppendShown(text, mapping);
  return text + ")";
}

// Whether the last refused opening found nothing under its name: a file or a folder on the
// way is missing.
bool LastOpeningFoundNothing() {
  const RefusedInput& refused = LastRefusedInput();
  return !refused.path.empty() && (refused.err == ENOENT || refused.err == ENOTDIR);
}

// Where the last refused opening found nothing and a folder on its way is one of several
// whose names differ only in case: which folders those are and which one was taken, "; in
// /srv/bbs/ both Files and files match FILES (case ignored), and the first in byte order,
// Files, is taken: ...", or "".
std::string CaseTwinsNote() {
  if (!LastOpeningFoundNothing()) return "";
  const host::FileSystem::CaseTwins twins =
      host::Files().FolderCaseTwinsOf(LastRefusedInput().path);
  if (twins.names.size() < 2) return "";
  std::string text = "; in ";
  AppendShown(text,
              twins.folder.empty() || twins.folder.back() == '/' || twins.folder.back() == '\\'
                  ? twins.folder
                  : twins.folder + "/");
  text.append(twins.names.size() == 2 ? " both " : " all of ");
  for (size_t i = 0; i < twins.names.size(); ++i) {
    if (i > 0) text.append(i + 1 == twins.names.size() ? " and " : ", ");
    AppendShown(text, twins.names[i]);
  }
  text.append(" match ");
  AppendShown(text, twins.part);
  text.append(" (case ignored), and the first in byte order, ");
  AppendShown(text, twins.taken);
  text.append(twins.names.size() == 2 ? ", is taken: move what the other holds into it"
                                      : ", is taken: move what the others hold into it");
  text.append(", or give the folders names that differ in more than case");
  return text;
}

// The step of the run a failure no target takes came in, in words after the failure's own:
// " while a listing was opened"; "" for a step without words of its own.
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

// A line on standard error after the console was left inside a line ("*Break*"): on a screen
// that both share it begins on a line of its own. Standard error elsewhere (a file, a pipe)
// gets no empty line: every line there begins "korvantx: ".
std::string LineEndBeforeDiagnostic() {
  ConsoleChannel& console = Console();
  console.Flush();
  return console.mode() == ConsoleMode::kScreen && console.column() != 0 &&
                 host::StderrSharesStdoutTerminal()
             ? "\n"
             : "";
}

// Whether a MASTER.CAT was there when the run began, as far as the opening of channel 1 told:
// a catalogue that was not there is said to be not written rather than left as it was.
bool CatalogueExisted() {
  if (const ClosedOutput& closed = LastClosedOutput(); !closed.path.empty()) {
    return closed.existedBefore;
  }
  if (const RefusedOutput& refused = LastRefusedOutput(); !refused.path.empty()) {
    return refused.existing;
  }
  // No catalogue was opened (no command line, or no memory for its channel): whether one
  // stands in the current folder. Where memory has run out, it is taken to be there.
  try {
    host::FileSystem& fs = host::Files();
    host::DosPath catalogue;
    if (host::ParseDosPath(fs, "MASTER.CAT", &catalogue) != host::DosPathStatus::kOk) return true;
    const std::string hostPath = fs.HostPathOf(catalogue.Text());
    return hostPath.empty() ||
           fs.KindOf(hostPath, nullptr) != host::FileSystem::EntryKind::kMissing;
  } catch (const std::bad_alloc&) {
    return true;
  }
}

// "MASTER.CAT left as it was: ", or "no MASTER.CAT was written: " when there was none.
std::string_view CatalogueLeftWords() {
  return CatalogueExisted() ? "MASTER.CAT left as it was: " : "no MASTER.CAT was written: ";
}

// Whether `name`, a DOS path as the sysop typed it, names a plain file that is there.
bool PlainFileIsThere(std::string_view name) {
  try {
    host::FileSystem& fs = host::Files();
    host::DosPath dos;
    if (host::ParseDosName(fs, name, &dos) != host::DosPathStatus::kOk) return false;
    const std::string hostPath = fs.HostPathOf(dos.Text());
    return !hostPath.empty() && fs.KindOf(hostPath, nullptr) == host::FileSystem::EntryKind::kFile;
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
    host::DosPath dos;
    return host::ParseDosName(host::Files(), word, &dos) == host::DosPathStatus::kOk;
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
  text.append(refused.err != 0 ? SystemReason(refused.err)
                               : std::string(RunErrorMessage(Trap().pendingError)));
  if (refused.err == 0) {
    // Not the folder's or the file's refusal (memory, say): the failure is all there is.
  } else if (refused.existing && (refused.err == EACCES || refused.err == EPERM)) {
    // The file is there and refuses writing: it is read-only.
    const std::string hostPath = host::Files().HostPathOf(refused.path);
    text.append("; the file is read-only: make it writable (");
    text.append(host::MakeWritableCommand());
    text.push_back(' ');
    AppendShown(text, host::QuotedArgument(hostPath.empty() ? refused.path : hostPath));
    text.append(") and run korvantx again");
  } else if (refused.err == ENOSPC || refused.err == host::kErrQuota) {
    // No room for the lock file or the new catalogue: no inode or block is left (or the quota
    // is spent) on the file system of the catalogue's folder.
    const std::string hostPath = host::Files().HostPathOf(refused.path);
    text.append("; the file system of ");
    AppendShown(text, FolderOf(hostPath.empty() ? refused.path : hostPath));
    text.append(
        " has no room for a new file (no free inode or block, or the quota is spent): make room"
        " there and run korvantx again");
  } else {
    text.append(
        "; run korvantx in a folder you may write to (copy the board there first if it"
        " is not yours)");
  }
  WriteDiagnostic(std::move(text));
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
  if (!OpeningWithoutDescriptor().path.empty()) return;
  const std::string_view name = run.pointerFileName.view();
  const std::string_view typed = run.pointerFileTyped.view();
  const uint16_t failure = Trap().pendingError;
  if (failure == kBadFileNameOrNumber && name.empty()) {
    WriteDiagnostic(
        "korvantx: the command line holds blanks only, no pointer file name; usage: korvantx"
        " POINTERFILE (korvantx " +
        std::string(host::HelpOptionName()) + " tells more)");
    return;
  }
  // Two names, or a name with a blank: where the name as given is not found, the blank is
  // the likely cause, and a name that is no DOS name needs no other word. The name before the
  // blank is offered only when a file of that name is there.
  const size_t blank = typed.find(' ');
  const bool notFound = failure == kBadFileName || LastOpeningFoundNothing();
  const bool blankHint = blank != std::string_view::npos && notFound;
  const bool firstNameIsThere = blankHint && PlainFileIsThere(typed.substr(0, blank));
  if (failure != kBadFileName || blank == std::string_view::npos) {
    WriteDiagnostic("korvantx: the pointer file " +
                    WhyNotOpened(typed, failure, NamedIn::kCommandLine) + MappingNote() +
                    CaseTwinsNote());
  }
  if (blankHint) {
    std::string text = "korvantx: the pointer file name ";
    AppendShown(text, typed);
    if (firstNameIsThere) {
      text.append(
          " holds a blank: korvantx reads one pointer file, named without a blank, as in"
          " korvantx ");
      AppendShown(text, host::QuotedArgument(typed.substr(0, blank)));
    } else {
      text.append(
          " holds a blank: korvantx takes the whole command line as the name of one pointer"
          " file");
    }
    WriteDiagnostic(std::move(text));
  }
  // A Linux path is a path from C:'s folder while C: is mapped: the DOS path that names the
  // file is the one to give.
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
    text.append(": the listing " +
                WhyNotOpened(run.area.listingPath.view(), failure, NamedIn::kPointerLine) +
                MappingNote() + CaseTwinsNote() +
                "; fix the path in that line, or make the line a comment with a \";\" at its"
                " start");
  } else if (failure == kOverflow) {
    text.append(" would be area 32768, and korvantx counts at most 32767 areas");
  } else if (failure == kIllegalFunctionCall && Trap().failingLine == kProgressLineStep) {
    // The progress line is made as one string: the words before the path and the path.
    text.append(" names a listing path of " + std::to_string(run.area.listingPath.view().size()) +
                " bytes, and with the " + std::to_string(kProgressWords.size()) + " of \"" +
                std::string(kProgressWords) + "\" before it the area's progress line would" +
                " be longer than 32767 bytes, the most a string may hold; give the listing a" +
                " shorter path");
  } else {
    text.append(": ");
    AppendShown(text, line);
    text.append(": ");
    text.append(FailureWords(failure));
  }
  WriteDiagnostic(std::move(text));
}

// Shown when an area's listing ended on a failure other than its end (a read error, a line
// too long): the run goes on with the next area, but the rest of this one is missing from
// the catalogue.
void ReportAreaCutShort() {
  const RunState& run = Run();
  std::string text = "korvantx: area " + std::to_string(run.area.areaNumber) + " cut short: line " +
                     std::to_string(run.listingLinesAsked) + " of ";
  AppendShown(text, run.area.listingPath.view());
  if (Trap().pendingError == kIllegalFunctionCall && Trap().failingLine == kFullPathStep) {
    // The line was read; the entry's full path, the area's folder and the name, is the
    // string that would pass the limit.
    const std::string_view line = run.entry.line.view();
    const size_t name = std::min(line.find(' '), line.size());
    text.append(": the area's folder (" + std::to_string(run.area.directoryPrefix.view().size()) +
                " bytes) and the file name (" + std::to_string(name) +
                " bytes) make a full path longer than 32767 bytes, the most a string may hold");
  } else {
    text.append(ReadFailure(Trap().pendingError));
  }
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

// The words before the reason where MASTER.CAT was written in place and holds a part only.
constexpr std::string_view kPartialCatalogueWords =
    "MASTER.CAT, which is written in place (a link, or a file with other names), holds only the"
    " lines this run wrote before it ended: ";

// Whether this run's catalogue took the place of the one before (nothing to say).
bool CatalogueReplaced() {
  return OutputsLeftAsTheyWere().empty() && OutputsLeftPartial().empty() &&
         (!OutputsReplaced().empty() ||
          (Trap().pendingError == 0 && Run().plannedEndReason.empty()));
}

// ReportCatalogueLeft's line where memory ran out while it was being put together: the
// line is composed in a buffer of its own and written at once, so the report of memory that
// cannot be had needs none. The reason is the failure's own words, the system's reason and
// the step, as EndReason says them.
void ReportCatalogueLeftWithoutMemory() noexcept {
  char line[512];
  size_t used = 0;
  const auto put = [&](std::string_view words) {
    const size_t n = std::min(words.size(), sizeof line - 1 - used);
    std::memcpy(line + used, words.data(), n);
    used += n;
  };
  if (OutputsLeftPartial().empty()) {
    if (ConsoleMode mode = Console().mode(); mode == ConsoleMode::kScreen &&
                                             Console().column() != 0 &&
                                             host::StderrSharesStdoutTerminal()) {
      put("\n");
    }
    put("korvantx: ");
    put(CatalogueLeftWords());
  } else {
    put("korvantx: ");
    put(kPartialCatalogueWords);
  }
  const TrapState& trap = Trap();
  if (trap.pendingError == 0) {
    put(Run().plannedEndReason.empty() ? "the run did not reach the end of the pointer file"
                                       : std::string_view(Run().plannedEndReason));
  } else {
    put(RunErrorMessage(trap.pendingError));
    if (const HostFailure& host = LastHostFailure();
        host.code == trap.pendingError && host.err != 0) {
      put(" (");
      put(std::strerror(host.err));
      put(")");
    }
    if (const std::string_view step = StepWords(trap.failingLine); !step.empty()) {
      put(step);
    } else {
      char number[48];
      const int n =
          std::snprintf(number, sizeof number, " (in step %d of the run)", trap.failingLine);
      if (n > 0) put(std::string_view(number, std::min(static_cast<size_t>(n), sizeof number - 1)));
    }
  }
  line[used++] = '\n';
  if (host::StderrSharesStdoutTerminal()) Console().Flush();
  host::WriteAll(host::kStderrHandle, line, used);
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
    std::string holder;
    if (OutputLockRefused(&holder)) {
      std::string text = "korvantx: MASTER.CAT left as it was: another run is writing it (";
      AppendShown(text, holder.empty() ? std::string_view("a process that has not said which")
                                       : std::string_view(holder));
      text.append("); this run touched nothing, try again when that one has ended");
      WriteDiagnostic(std::move(text));
      return;
    }
    // A catalogue that could not be opened: the cause comes first, then what it left.
    if (Run().openingCatalogue && Trap().pendingError != 0 &&
        OpeningWithoutDescriptor().path.empty()) {
      ReportCatalogueNotOpened();
    }
    if (CatalogueReplaced()) return;
    if (!OutputsLeftPartial().empty()) {
      WriteDiagnostic("korvantx: " + std::string(kPartialCatalogueWords) + EndReason());
      return;
    }
    WriteDiagnostic(LineEndBeforeDiagnostic() + "korvantx: " + std::string(CatalogueLeftWords()) +
                    EndReason());
  } catch (const std::bad_alloc&) {
    if (!CatalogueReplaced()) ReportCatalogueLeftWithoutMemory();
  }
}

// A listed file that could not be opened (or looked up): its name as the listing writes it,
// why, and where it was looked for. In an area whose listing path holds a "/", which is no
// separator of the area's folder, the first such file also says so.
void ReportEntryNotOpened() {
  RunState& run = Run();
  if (run.entryReported) return;
  run.entryReported = true;
  ++run.filesNotOpened;
  const uint16_t failure = Trap().pendingError;
  std::string text = WhereInListing();
  const std::string_view listed = run.entry.fileName.view();
  const std::string_view listedName = listed.substr(listed.find_last_of("\\:") + 1);
  if (const host::DosDevice device = host::DosDeviceOf(listedName);
      device != host::DosDevice::kNone && failure == kFileNotFound) {
    // A device opens, but no search finds it: a real file of that name is never read.
    AppendShown(text, listed);
    text.append(device == host::DosDevice::kNul ? " is the device NUL" : " is the device CON");
    text.append(
        ", not a file: NUL and CON, with any extension, are devices in every folder; rename the"
        " file and its listing line");
  } else if (failure == kFileNotFound && LastRefusedInput().path.empty()) {
    // Opened, but the search for its date and size does not find it.
    AppendShown(text, run.entry.fileName.view());
    text.append(
        " can be opened, but a search does not find it (a hidden or system file), so its"
        " date and size are not known");
  } else {
    text.append(WhyNotOpened(run.entry.fileName.view(), failure, NamedIn::kListingLine));
    // Folders that differ only in case are told once an area: every file of the area that
    // is not found has the same cause.
    if (run.caseTwinsArea != run.area.areaNumber && LastOpeningFoundNothing()) {
      if (std::string note = CaseTwinsNote(); !note.empty()) {
        run.caseTwinsArea = run.area.areaNumber;
        text.append(note);
      }
    }
  }
  // At a terminal the line stands after the console's "Can't open" message of the entry.
  const bool later = host::StderrSharesStdoutTerminal();
  std::vector<std::string> lines{std::move(text)};
  const std::string_view listing = run.area.listingPath.view();
  if (listing.find('/') != std::string_view::npos && run.slashHintArea != run.area.areaNumber) {
    run.slashHintArea = run.area.areaNumber;
    std::string hint = "korvantx: pointer line " + std::to_string(run.pointerLinesAsked) + ": ";
    AppendShown(hint, listing);
    hint.append(
        " holds a \"/\", which does not part the folders of an area: its files are looked for"
        " in ");
    AppendShown(hint, run.area.directoryPrefix.view());
    if (const std::string folder = host::Files().HostPathOf(
            run.entry.fullPath.view().empty() ? std::string()
                                              : std::string(run.entry.fullPath.view()));
        !FolderOf(folder).empty()) {
      hint.append(" (");
      AppendShown(hint, FolderOf(folder));
      hint.append(")");
    }
    hint.append("; write \"\\\" between the folders, as in ");
    std::string fixed(listing);
    for (char& c : fixed) {
      if (c == '/') c = '\\';
    }
    AppendShown(hint, fixed);
    lines.push_back(std::move(hint));
  }
  for (std::string& line : lines) {
    if (later) {
      run.entryLinesPending.push_back(std::move(line));
    } else {
      WriteDiagnostic(std::move(line));
    }
  }
}

void ReportEntryLinesPending() {
  RunState& run = Run();
  std::vector<std::string> lines = std::move(run.entryLinesPending);
  run.entryLinesPending.clear();
  for (std::string& line : lines) WriteDiagnostic(std::move(line));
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
  } else if (run.areaCounter == 1 && ReadsAsListingLine(run.pointerLine.view())) {
    text = "korvantx: run stopped: " + ListingGivenAsPointerFile();
    run.plannedEndReason = ListingGivenAsPointerFileReason();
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

namespace {

// What a line that holds an LF in a DOS text file means, and what to do, after the words that
// name the line.
constexpr std::string_view kLineHeldLf =
    " holds an LF line end, but the file's lines end in CR (CR LF), so the text after the LF"
    " is read as part of this line; save the file with one kind of line end (all CR LF, or"
    " all LF)";

}  // namespace

void ReportPointerLineHeldLf(long number) {
  RunState& run = Run();
  ++run.linesHeldLf;
  std::string text = "korvantx: pointer line " + std::to_string(number) + " of ";
  AppendShown(text, run.pointerFileTyped.view());
  text.append(kLineHeldLf);
  WriteDiagnostic(std::move(text));
}

void ReportListingLineHeldLf() {
  RunState& run = Run();
  ++run.linesHeldLf;
  std::string text = "korvantx: area " + std::to_string(run.area.areaNumber) + ", line " +
                     std::to_string(run.listingLinesAsked) + " of ";
  AppendShown(text, run.area.listingPath.view());
  text.append(kLineHeldLf);
  WriteDiagnostic(std::move(text));
}

// An exit routine, after the channels are closed: the catalogue's own failure to open, or,
// when the run had any problem, the closing line of the list on standard error with the
// counts and the catalogue written or left as it was.
void ReportRunClosing() {
  RunState& run = Run();
  const TrapState& trap = Trap();
  if (run.openingCatalogue) {
    // The catalogue could not be opened: ReportCatalogueLeft said why; there is nothing to count.
    run.openingCatalogue = false;
    return;
  }
  const ClosedOutput& catalogue = LastClosedOutput();
  if (catalogue.path.empty()) return;  // no catalogue was opened
  // The problems of the list, and every end before the end of the pointer file once the run
  // read it (a break, a signal, a failure): the counts tell how far it came. A run that ended
  // before it could read its pointer file counted nothing, and out of memory no line is built
  // that need not be.
  const bool endedEarly =
      run.pointerFileOpened && ((trap.pendingError != 0 && trap.pendingError != kOutOfMemory) ||
                                !run.plannedEndReason.empty());
  if (run.filesNotOpened == 0 && run.linesSkipped == 0 && run.areasCutShort == 0 &&
      run.linesHeldLf == 0 && !run.stoppedEarly && !endedEarly) {
    return;
  }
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
  const std::string hostPath = host::Files().HostPathOf(catalogue.path);
  text.append("; catalogue ");
  AppendShown(text, hostPath.empty() ? catalogue.path : hostPath);
  text.append(catalogue.wroteFile       ? " written"
              : catalogue.existedBefore ? " left as it was"
                                        : " not written (there was none)");
  WriteDiagnostic(std::move(text));
}

}  // namespace korvantx
