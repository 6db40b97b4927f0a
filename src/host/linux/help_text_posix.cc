/*
 * Supplies the wording and shell conventions that help text and hints use on a POSIX host. The
 * functions share no state and may be called in any order; the views they return point at string
 * literals, so they stay valid for the whole run.
 */
#include "host/help_text.h"

namespace korvantx::host {

std::string_view PathsHelp() {
  return "Paths are DOS paths: drives A: to Z:, \"\\\" between folders, names in any case.\n"
         "Map a drive onto a folder with KORVANTX_DRIVE_<letter>, for example\n"
         "  cd /srv/bbs && KORVANTX_DRIVE_C=/srv/bbs korvantx 'C:\\FILES.FAR'\n"
         "makes C:\\FILES\\GAMES.LST the file /srv/bbs/FILES/GAMES.LST (found whatever its\n"
         "case). C: is / while it is not mapped, so a Linux path works for POINTERFILE\n"
         "itself; inside the pointer file and the listings, paths are DOS paths. Quote a\n"
         "DOS path on the command line: the shell takes away an unquoted \"\\\".\n"
         "Pointer and listing files may have DOS (CR LF) or Unix (LF) line ends.\n";
}

std::string_view ManualHelp() {
  return "Manual: man korvantx, and KORVANTX.DOC in share/doc/korvantx under the install\n"
         "prefix (/usr/share/doc/korvantx for the .deb package).\n";
}

// Inside single quotes a POSIX shell takes characters literally, the "\" of a DOS path included. A
// single quote cannot stand there, so it's becomes 'it'\''s'; an empty argument becomes '' and
// still counts as one.
std::string QuotedArgument(std::string_view arg) {
  std::string quoted = "'";
  for (char c : arg) {
    if (c == '\'') {
      quoted.append("'\\''");  // close the quotes, an escaped quote, open them again
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

bool ShellTakesBackslashes() { return true; }

std::string_view ExitStatusName() { return "exit status"; }

// Ctrl+C sends SIGINT, signal 2, hence 128 + 2 = 130.
std::string_view BreakStatusHelp() { return "130 a break (Ctrl+C); 128 + N signal N"; }

std::string_view OpenFilesHint() {
  return "raise the limit of open files (ulimit -n) and run korvantx again";
}

// The answer does not depend on the argument; the cast only silences the unused-parameter warning.
bool IsHelpSpelling(std::string_view arg) {
  (void)arg;
  return false;
}

bool IsPlatformOptionSpelling(std::string_view arg) {
  (void)arg;
  return false;
}

std::string_view HelpOptionName() { return "--help"; }

std::string_view MakeWritableCommand() { return "chmod u+w"; }

std::string_view FileTooLargeReason() { return "the file size limit (ulimit -f) was reached"; }

// A process inherits this limit from its shell, so it must be raised there before the next run.
std::string_view FileTooLargeHint() {
  return "raise the limit (ulimit -f unlimited) and run korvantx again";
}

std::string_view MissingDriveFolderHint() { return "mount it"; }

std::array<std::string_view, 2> BannerManualLines() {
  return {"   Manual: man korvantx, or KORVANTX.DOC in share/doc/korvantx",
          "   under the install prefix (/usr for the .deb package)."};
}

}  // namespace korvantx::host
