// The platform's own words in the program's usage and its messages: how its shell quotes an
// argument and what it does to a "\", how it spells help and options, what it calls an exit
// status, the paragraphs of the help on paths and the manual, the hints on limits and
// read-only files, and the names of the signals that may stop a run. The words are the host
// layer's, one set per platform; the usage and the reports take them from here.
#ifndef KORVANTX_RUNTIME_PLATFORM_WORDS_H_
#define KORVANTX_RUNTIME_PLATFORM_WORDS_H_

#include <array>
#include <string>
#include <string_view>

namespace korvantx {

// `arg` quoted for the platform's command line, as a hint gives a command to type: in single
// quotes for a POSIX shell ("'C:\FILES.FAR'"), in double quotes for cmd.
std::string QuotedArgument(std::string_view arg);
// Whether the platform's shell takes away a "\" that is not quoted (a POSIX shell does, cmd
// does not).
bool ShellTakesBackslashes();

// A spelling of --help of the platform's own beside -h and --help ("/?" on Windows).
bool IsHelpSpelling(std::string_view arg);
// An argument the platform's own option syntax makes an option, refused as one when it is
// none: "/" followed by letters only ("/h", "/help", "/V") on Windows; nothing on POSIX.
bool IsPlatformOptionSpelling(std::string_view arg);
// The option a usage line names for more help: "--help", or "/?" on Windows.
std::string_view HelpOptionName();

// The help's paragraph on DOS paths, drive mapping and line ends, and its closing lines that
// point to the manual: whole lines with LF ends, none longer than 80 columns.
std::string_view PathsHelp();
std::string_view ManualHelp();
// The two lines of the banner that say where the manual is, without line ends.
std::array<std::string_view, 2> BannerManualLines();
// What the platform calls a program's exit status: "exit status", or "error level" on Windows.
std::string_view ExitStatusName();
// The exit statuses after a break, for the help's list of them: the break key's, and on POSIX
// a signal's (128 plus its number); no line ends, the help wraps it.
std::string_view BreakStatusHelp();

// What to do when the process may open no more files: the hint after "no file descriptor was
// left".
std::string_view OpenFilesHint();
// The command that makes a read-only file writable, before its quoted path: "chmod u+w" on
// POSIX, "attrib -r" on Windows.
std::string_view MakeWritableCommand();
// Why a write failed with "File too large" (EFBIG), and what to do, for the line that says the
// catalogue was left as it was: on POSIX the process's file size limit (ulimit -f) was
// reached; on Windows the file grew past what the disk's file system takes.
std::string_view FileTooLargeReason();
std::string_view FileTooLargeHint();

// The signal whose break request is pending or was acted on (SIGTERM, SIGHUP, ...); 0 when the
// break came from the break key, or when the platform has no such signals.
int BreakSignal();
// The signal's name for a message ("SIGTERM"); "signal N" for one without a name here, made in
// `room`.
const char* SignalName(int signal_number, char (&room)[16]);

}  // namespace korvantx

#endif  // KORVANTX_RUNTIME_PLATFORM_WORDS_H_
