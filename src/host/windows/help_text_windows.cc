/*
 * Supplies the Windows wording and spelling rules for the help text, hints and command-line
 * options. The functions keep no state and can be called in any order. Those that return a
 * string_view point into string literals, which stay valid for the whole run, while QuotedArgument
 * builds a new string that the caller owns.
 */
#include "host/help_text.h"

namespace korvantx::host {

std::string_view PathsHelp() {
  return "Paths are DOS paths: drives A: to Z:, \"\\\" between folders, names in any case.\n"
         "The drives are this system's own: C:\\FILES\\GAMES.LST is that file on drive C:.\n"
         "KORVANTX_DRIVE_<letter> maps a letter onto another folder instead, for a board\n"
         "copied from an old machine: after\n"
         "  set KORVANTX_DRIVE_C=D:\\OLDBOARD\n"
         "C:\\FILES\\GAMES.LST is the file D:\\OLDBOARD\\FILES\\GAMES.LST. Run korvantx in the\n"
         "folder where MASTER.CAT belongs.\n"
         "Pointer and listing files may have DOS (CR LF) or Unix (LF) line ends.\n";
}

std::string_view ManualHelp() { return "Manual: KORVANTX.DOC, beside korvantx.exe.\n"; }

// Puts one quote at each end and copies the bytes between unchanged, so A B.LST gives "A B.LST"
// and an empty argument gives "".
std::string QuotedArgument(std::string_view arg) {
  std::string quoted = "\"";
  quoted.append(arg);
  quoted.push_back('"');
  return quoted;
}

bool ShellTakesBackslashes() { return false; }

std::string_view ExitStatusName() { return "error level"; }

// Both keys come as console events, and both are the break key; there are no signals.
std::string_view BreakStatusHelp() { return "130 a break (Ctrl+C or Ctrl+Break)"; }

std::string_view OpenFilesHint() {
  return "close programs that hold many files open and run korvantx again";
}

bool IsHelpSpelling(std::string_view arg) { return arg == "/?"; }

// True for a slash followed by one or more ASCII letters and nothing else: /HELP passes, while /,
// /A1 and /A\B do not. /? fails too, since ? is no letter; IsHelpSpelling is what accepts it.
bool IsPlatformOptionSpelling(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '/') return false;
  for (char c : arg.substr(1)) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

std::string_view HelpOptionName() { return "/?"; }

std::string_view MakeWritableCommand() { return "attrib -r"; }

std::string_view FileTooLargeReason() {
  return "the catalogue grew larger than the file system of its disk takes";
}

std::string_view FileTooLargeHint() {
  return "write it on a disk whose file system takes larger files (NTFS) and run korvantx again";
}

std::string_view MissingDriveFolderHint() { return "connect the disk or share it lies on"; }

std::array<std::string_view, 2> BannerManualLines() {
  return {"   Manual: KORVANTX.DOC, in the folder of korvantx.exe",
          "   (open it with Notepad, or type KORVANTX.DOC | more)."};
}

}  // namespace korvantx::host
