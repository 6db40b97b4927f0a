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
         "Pointer and listing files need DOS line ends (CR LF): convert with unix2dos.\n";
}

std::string_view ManualHelp() {
  return "Manual: man korvantx, and KORVANTX.DOC in share/doc/korvantx under the install\n"
         "prefix (/usr/share/doc/korvantx for the .deb package).\n";
}

}  // namespace korvantx::host
