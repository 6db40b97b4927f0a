// The POSIX part of the directory search (dos_search.h): folders found through the folder
// index, entries by stat.
#include "host/linux/names/search.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "host/linux/files/linux_file_system.h"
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

// The folder of the search under way, found by the one resolution of the file system.
class LinuxFileSystem::SearchInFolder : public SearchFolder {
 public:
  explicit SearchInFolder(LinuxFileSystem& fs) : fs_(fs) {}

  bool Enter(const DosPath& path) override {
    path_ = &path;
    if (EnterOnce(path)) return true;
    // A folder on the way that is no longer there: walked once more, as an open walks it.
    if (!fs_.FolderGone(HostStatus{ENOENT, true}, fs_.search_folder_)) return false;
    fs_.RereadWay(path);
    return EnterOnce(path);
  }

  bool IsFolder() override {
    struct stat info;
    return ::stat(fs_.search_folder_.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  FindStatus FindName(std::string_view part, uint16_t mask, FoundEntry* out) override {
    const FindStatus found = FindNameOnce(part, mask, out);
    // The folder entered is no longer there, though the names kept for the run led to it (it
    // was renamed, or its case changed on disk; an open through the descriptor kept of it
    // still succeeds): the kept listings of the way are read again and the folder entered
    // once more before the failure stands, so the search sees what the open saw.
    if (found == FindStatus::kFound || path_ == nullptr ||
        !fs_.FolderGone(HostStatus{ENOENT, true}, fs_.search_folder_)) {
      return found;
    }
    fs_.RereadWay(*path_);
    if (!EnterOnce(*path_)) return FindStatus::kPathNotFound;
    return FindNameOnce(part, mask, out);
  }

  FindStatus List(std::vector<std::string>* names) override {
    path_ = nullptr;  // the path of the search is gone by the time Take is asked
    return fs_.index_.List(fs_.search_folder_, names) == 0 ? FindStatus::kFound
                                                           : FindStatus::kPathNotFound;
  }

  bool Take(const std::string& name, uint16_t mask, FoundEntry* out) override {
    return EntryAt(fs_.search_folder_, name, mask, out);
  }

 private:
  bool EnterOnce(const DosPath& path) {
    fs_.index_.BeginWalk();
    size_t walked = 0;
    return fs_.ResolveFolders(path, &fs_.search_folder_, &walked) == 0;
  }

  FindStatus FindNameOnce(std::string_view part, uint16_t mask, FoundEntry* out) {
    std::string name;
    const int err = fs_.index_.Match(fs_.search_folder_, part, &name);
    if (err == ENOENT || err == ENOTDIR) return FindStatus::kPathNotFound;
    if (err != 0) name = part;  // not listed (yet): try the name as it stands
    if (!EntryAt(fs_.search_folder_, name, mask, out)) return FindStatus::kFileNotFound;
    if (err == DirectoryIndex::kNoEntry) fs_.index_.Add(fs_.search_folder_, name);
    return FindStatus::kFound;
  }

  LinuxFileSystem& fs_;
  // The path of the search under way, from Enter to the end of its FindFirst (DosSearch
  // keeps it that long).
  const DosPath* path_ = nullptr;
};

std::unique_ptr<SearchFolder> LinuxFileSystem::MakeSearchFolder() {
  return std::make_unique<SearchInFolder>(*this);
}

}  // namespace korvantx::host
