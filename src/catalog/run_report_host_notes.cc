// The notes on drives, host paths and folders of a refused opening.
#include "catalog/run_report_host_notes.h"

#include <cerrno>

#include "catalog/run_report_line.h"
#include "catalog/run_state.h"
#include "runtime/channel_table.h"
#include "runtime/host_paths.h"

namespace korvantx {

std::string MappingNote() {
  const std::string& dosPath = Run().channels.refusedInput.path;
  if (dosPath.empty() || Run().channels.refusedInput.err == 0) return "";
  const std::string mapping = DriveMappingOf(dosPath[0]);
  if (mapping.empty()) return "";
  std::string text = " (";
  AppendShown(text, mapping);
  return text + ")";
}

bool LastOpeningFoundNothing() {
  const RefusedInput& refused = Run().channels.refusedInput;
  return !refused.path.empty() && (refused.err == ENOENT || refused.err == ENOTDIR);
}

std::string CaseTwinsNote() {
  if (!LastOpeningFoundNothing()) return "";
  const FolderCaseTwins twins = FolderCaseTwinsOf(Run().channels.refusedInput.path);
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

}  // namespace korvantx
