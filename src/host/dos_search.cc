/*
 * Runs a directory search in two steps. First parses the pattern, enters its folder and either
 * looks up one plain name or gathers matching names, which Next hands out one by one. Both share
 * the list, position and mask, so a new First drops the search before.
 */
#include "host/dos_search.h"

#include "host/ascii.h"

namespace korvantx::host {

FindStatus DosSearch::First(const DriveView& drives, SearchFolder& folder, std::string_view pattern,
                            uint16_t mask, FoundEntry* out) {
  // Emptied before anything can fail, so Next after a failed First gives kNoMoreFiles, not older
  // entries.
  candidates_.clear();
  next_ = 0;
  mask_ = mask;
  DosPath path;
  if (ParseDosPath(drives, pattern, &path) != DosPathStatus::kOk) return FindStatus::kPathNotFound;
  for (size_t i = 0; i < path.FolderCount(); ++i) {
    if (HasDosWildcards(path.parts[i])) return FindStatus::kPathNotFound;
  }
  if (!folder.Enter(path)) return FindStatus::kPathNotFound;
  const std::string_view name = path.Name();
  if (name.empty())
    return folder.IsFolder() ? FindStatus::kFileNotFound : FindStatus::kPathNotFound;
  if (!HasDosWildcards(name)) {
    // NUL and CON, with any extension, are devices in every folder: a search never finds them,
    // not even where a real file of that name lies in the folder.
    if (DosDeviceOf(name) != DosDevice::kNone) return FindStatus::kFileNotFound;
    return folder.FindName(name, mask, out);
  }

  std::vector<std::string> names;
  if (const FindStatus listed = folder.List(&names); listed != FindStatus::kFound) return listed;
  for (std::string& entry : names) {
    // Only the match is upper-cased; Take gets the host's spelling.
    if (DosWildcardMatch(name, UpperAscii(entry))) candidates_.push_back(std::move(entry));
  }
  return Next(folder, out);
}

FindStatus DosSearch::Next(SearchFolder& folder, FoundEntry* out) {
  while (next_ < candidates_.size()) {
    // Advances before Take, so a refused entry is never retried.
    if (folder.Take(candidates_[next_++], mask_, out)) return FindStatus::kFound;
  }
  return FindStatus::kNoMoreFiles;
}

SearchFolder& SearchingFileSystem::Folder() {
  // Made on first use: a base constructor could not reach the platform's override.
  if (folder_ == nullptr) folder_ = MakeSearchFolder();
  return *folder_;
}

FindStatus SearchingFileSystem::FindFirst(std::string_view dos_pattern, uint16_t mask,
                                          FoundEntry* out) {
  return search_.First(*this, Folder(), dos_pattern, mask, out);
}

FindStatus SearchingFileSystem::FindNext(FoundEntry* out) { return search_.Next(Folder(), out); }

}  // namespace korvantx::host
