// The standard-error lines of the run's reports: how a line is written (after the console's
// bytes, where both share a terminal), how the bytes of a name or a line are shown in it, and
// the words that several reports put in theirs.
#ifndef KORVANTX_CATALOG_RUN_REPORT_LINE_H_
#define KORVANTX_CATALOG_RUN_REPORT_LINE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace korvantx {

// Appends `bytes`, text from a pointer or listing line, a name or a host path, for a line on
// standard error: control bytes are shown escaped (a tab as \t, the others as \xNN), and so is
// every byte from 80h up that is not part of a valid UTF-8 character, so a line cannot send
// sequences to the sysop's terminal and every byte can still be told.
void AppendShown(std::string& text, std::string_view bytes);

// "1 file", "2 files": `count` and the word `one` or `many`.
std::string Counted(long count, std::string_view one, std::string_view many);

// The listing line a problem lies in: "korvantx: area 7, line 12 of C:\BBS\FILES\AREA7.LST: ".
std::string WhereInListing();

// Writes `text` and a line end to standard error. Where both show on one terminal, the
// console's bytes are flushed first: no line of either is broken by the other.
void WriteDiagnostic(std::string text);

// The system's own reason for a failure, as strerror words it ("No such file or directory").
std::string SystemReason(int err);

// The folder a host path lies in, with its separator at the end: "/srv/bbs/files/" of
// "/srv/bbs/files/GAMES.LST" (a Windows path: up to its last "\"); "" when it holds none.
std::string_view FolderOf(std::string_view hostPath);

// A run error in words, with the system's reason when the host gave one:
// "Disk full (No space left on device)".
std::string FailureWords(uint16_t failure);

// Why a line could not be read, after the words that name the line: " is longer than 32766
// bytes, the most a line may hold", " cannot be read: Input/output error".
std::string ReadFailure(uint16_t failure);

// "\n" where the console was left inside a line ("*Break*") on a screen that standard error
// shares, so the next line on standard error begins on a line of its own; "" elsewhere (a
// file, a pipe: every line there begins "korvantx: "). Flushes the console first.
std::string LineEndBeforeDiagnostic();

// What a line that holds an LF in a DOS text file means, and what to do, after the words that
// name the line.
inline constexpr std::string_view kLineHeldLf =
    " holds an LF line end, but the file's lines end in CR (CR LF), so the text after the LF"
    " is read as part of this line; save the file with one kind of line end (all CR LF, or"
    " all LF)";

}  // namespace korvantx

#endif  // KORVANTX_CATALOG_RUN_REPORT_LINE_H_
