// What `korvantx --help` says that depends on the platform: how paths and drives are seen,
// and where the manual is. Whole lines with LF ends, none longer than 80 columns.
#ifndef KORVANTX_HOST_HELP_TEXT_H_
#define KORVANTX_HOST_HELP_TEXT_H_

#include <array>
#include <string>
#include <string_view>

namespace korvantx::host {

// The paragraph on DOS paths, drive mapping and line ends.
std::string_view PathsHelp();
// The closing lines that point to the manual.
std::string_view ManualHelp();
// `arg` quoted for the platform's command line, as a hint gives a command to type: in single
// quotes for a POSIX shell ("'C:\\FILES.FAR'"), in double quotes for cmd.
std::string QuotedArgument(std::string_view arg);
// Whether the platform's shell takes away a "\\" that is not quoted (a POSIX shell does, cmd
// does not).
bool ShellTakesBackslashes();
// What the platform calls a program's exit status: "exit status", or "error level" on Windows.
std::string_view ExitStatusName();
// The exit statuses after a break, for the help's list of them: the break key's, and on POSIX
// a signal's (128 plus its number); no line ends, the help wraps it.
std::string_view BreakStatusHelp();
// What to do when the process may open no more files: the hint after "no file descriptor
// was left".
std::string_view OpenFilesHint();
// A spelling of --help of the platform's own beside -h and --help ("/?" on Windows).
bool IsHelpSpelling(std::string_view arg);
// An argument the platform's own option syntax makes an option, refused as one when it is
// none: "/" followed by letters only ("/h", "/help", "/V") on Windows; nothing on POSIX.
bool IsPlatformOptionSpelling(std::string_view arg);
// The option a usage line names for more help: "--help", or "/?" on Windows.
std::string_view HelpOptionName();
// The command that makes a read-only file writable, before its quoted path: "chmod u+w" on
// POSIX, "attrib -r" on Windows.
std::string_view MakeWritableCommand();
// Why a write failed with "File too large" (EFBIG), and what to do, for the line that says the
// catalogue was left as it was: on POSIX the process's file size limit (ulimit -f) was
// reached; on Windows the file grew past what the disk's file system takes.
std::string_view FileTooLargeReason();
std::string_view FileTooLargeHint();
// What to do about a mapped drive whose folder does not exist, before the words that say to
// set its variable to another folder: "mount it" on POSIX, "connect the disk or share it lies
// on" on Windows.
std::string_view MissingDriveFolderHint();
// What follows a mapping whose folder does not exist, on either platform: ", a folder that
// does not exist: <the hint>, or set KORVANTX_DRIVE_<drive> to a folder that exists".
inline std::string MissingDriveFolderNote(char drive) {
  std::string note = ", a folder that does not exist: ";
  note += MissingDriveFolderHint();
  note += ", or set KORVANTX_DRIVE_";
  note.push_back(drive);
  note += " to a folder that exists";
  return note;
}
// The two lines of the banner that say where the manual is, without line ends.
std::array<std::string_view, 2> BannerManualLines();

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_HELP_TEXT_H_
