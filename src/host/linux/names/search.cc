#include "host/linux/names/search.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "host/linux/names/name_resolver.h"
#include "host/linux/names/resolution.h"

namespace korvantx::host {

bool EntryFromStatus(const struct stat& info, std::string_view name, uint16_t mask,
                     FoundEntry* out) {
  uint8_t attributes = 0;
  if (S_ISREG(info.st_mode)) {
    attributes = 0x20;
    if ((info.st_mode & S_IWUSR) == 0) attributes |= 0x01;
  } else if (S_ISDIR(info.st_mode)) {
    attributes = 0x10;
  } else {
    return false;
  }
  if (name[0] == '.') attributes |= 0x02;
  if ((attributes & 0x16 & ~mask) != 0) return false;
  out->name.assign(name);
  out->size = S_ISDIR(info.st_mode) ? 0 : static_cast<int64_t>(info.st_size);
  out->modified = info.st_mtime;
  out->attributes = attributes;
  return true;
}

namespace {

bool EntryAt(const std::string& folder, const std::string& name, uint16_t mask, FoundEntry* out) {
  struct stat info;
  if (::stat(JoinHost(folder, name).c_str(), &info) != 0) return false;
  return EntryFromStatus(info, name, mask, out);
}

}  // namespace

bool IndexedSearchFolder::Enter(const DosPath& path) {
  path_ = &path;
  if (EnterOnce(path)) return true;
  // A folder on the way that is no longer there: walked once more, as an open walks it.
  if (!FolderGone()) return false;
  names_.RereadWay(path);
  return EnterOnce(path);
}

bool IndexedSearchFolder::IsFolder() {
  struct stat info;
  return ::stat(folder_.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

FindStatus IndexedSearchFolder::FindName(std::string_view part, uint16_t mask, FoundEntry* out) {
  const FindStatus found = FindNameOnce(part, mask, out);
  // The folder entered is no longer there, though the names kept for the run led to it (it
  // was renamed, or its case changed on disk; an open through the descriptor kept of it
  // still succeeds): the kept listings of the way are read again and the folder entered
  // once more before the failure stands, so the search sees what the open saw.
  if (found == FindStatus::kFound || path_ == nullptr || !FolderGone()) return found;
  names_.RereadWay(*path_);
  if (!EnterOnce(*path_)) return FindStatus::kPathNotFound;
  return FindNameOnce(part, mask, out);
}

FindStatus IndexedSearchFolder::List(std::vector<std::string>* names) {
  path_ = nullptr;  // the path of the search is gone by the time Take is asked
  return names_.index().List(folder_, names) == 0 ? FindStatus::kFound : FindStatus::kPathNotFound;
}

bool IndexedSearchFolder::Take(const std::string& name, uint16_t mask, FoundEntry* out) {
  return EntryAt(folder_, name, mask, out);
}

bool IndexedSearchFolder::EnterOnce(const DosPath& path) {
  names_.index().BeginWalk();
  size_t walked = 0;
  return names_.ResolveFolders(path, &folder_, &walked) == 0;
}

FindStatus IndexedSearchFolder::FindNameOnce(std::string_view part, uint16_t mask,
                                             FoundEntry* out) {
  std::string name;
  const int err = names_.index().Match(folder_, part, &name);
  if (err == ENOENT || err == ENOTDIR) return FindStatus::kPathNotFound;
  if (err != 0) name = part;  // not listed (yet): try the name as it stands
  if (!EntryAt(folder_, name, mask, out)) return FindStatus::kFileNotFound;
  if (err == DirectoryIndex::kNoEntry) names_.index().Add(folder_, name);
  return FindStatus::kFound;
}

bool IndexedSearchFolder::FolderGone() const {
  return NameResolver::FolderGone(HostStatus{ENOENT, true}, folder_);
}

}  // namespace korvantx::host
