#include "catalog/usage.h"

#include <cstring>

#ifndef KORVANTX_VERSION
#define KORVANTX_VERSION "unknown"
#endif

namespace korvantx {

ProgramOption OptionOf(int argc, const char* const* argv) {
  if (argc != 2 || argv[1] == nullptr) return ProgramOption::kNone;
  const std::string_view arg = argv[1];
  if (arg == "-h" || arg == "--help") return ProgramOption::kHelp;
  if (arg == "--version") return ProgramOption::kVersion;
  return ProgramOption::kNone;
}

std::string HelpText() {
  return "Usage: korvantx POINTERFILE\n"
         "       korvantx --help | -h | --version\n"
         "\n"
         "Builds the file catalogue MASTER.CAT of a bulletin-board system, in the current\n"
         "directory, from POINTERFILE: one line per file area, the path of the area's\n"
         "listing file, a blank and the area's name. MASTER.CAT is replaced at every run.\n"
         "\n"
         "Paths are DOS paths: drives A: to Z:, \"\\\" between folders, names in any case.\n"
         "Map a drive onto a folder with KORVANTX_DRIVE_<letter>, for example\n"
         "  cd /srv/bbs && KORVANTX_DRIVE_C=/srv/bbs korvantx 'C:\\FILES.FAR'\n"
         "makes C:\\FILES\\GAMES.LST the file /srv/bbs/FILES/GAMES.LST (found whatever its\n"
         "case). C: is / while it is not mapped, so a Linux path works for POINTERFILE\n"
         "itself; inside the pointer file and the listings, paths are DOS paths. Quote a\n"
         "DOS path on the command line: the shell takes away an unquoted \"\\\".\n"
         "Pointer and listing files need DOS line ends (CR LF): convert with unix2dos.\n"
         "\n"
         "Exit status: 0 the run reached the end of the pointer file; 1 it stopped early\n"
         "or an area was cut short (standard error says why); 2 no POINTERFILE was\n"
         "named; 130 a break (Ctrl+C or a signal).\n"
         "\n"
         "Manual: man korvantx, and KORVANTX.DOC in share/doc/korvantx under the install\n"
         "prefix (/usr/share/doc/korvantx for the .deb package).\n";
}

std::string VersionText() {
  return "korvantx " KORVANTX_VERSION " (KORVANTELIX catalog maker ver 2.0)\n"
         "Copyright (c) 2026 korvantx developers. MIT License.\n";
}

std::string_view UsageLine() {
  return "korvantx: usage: korvantx POINTERFILE (korvantx --help tells more)\n";
}

}  // namespace korvantx
