// The notes on drives, host paths and folders that follow the words of a file that could not be
// opened: how the drive of the opening is mapped, and which folders on its way differ only in
// case. Both are about the opening the host refused last (RunState::channels, refusedInput).
#ifndef KORVANTX_CATALOG_RUN_REPORT_HOST_NOTES_H_
#define KORVANTX_CATALOG_RUN_REPORT_HOST_NOTES_H_

#include <string>

namespace korvantx {

// The mapping of the drive of the last refused opening, " (C: is /srv/bbs)", or "".
std::string MappingNote();

// Whether the last refused opening found nothing under its name: a file or a folder on the
// way is missing.
bool LastOpeningFoundNothing();

// Where the last refused opening found nothing and a folder on its way is one of several
// whose names differ only in case: which folders those are and which one was taken, "; in
// /srv/bbs/ both Files and files match FILES (case ignored), and the first in byte order,
// Files, is taken: ...", or "".
std::string CaseTwinsNote();

}  // namespace korvantx

#endif  // KORVANTX_CATALOG_RUN_REPORT_HOST_NOTES_H_
