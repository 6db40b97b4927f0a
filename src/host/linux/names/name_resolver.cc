#include "host/linux/names/name_resolver.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "host/linux/names/resolution.h"

namespace korvantx::host {

namespace {

HostStatus Failure(int err, bool in_folder = false) { return HostStatus{err, in_folder}; }

}  // namespace

bool NameResolver::BuildDrives(const Drives::EnvLookup& env, const std::string& work) {
  const auto own = [](char letter) { return std::string(letter == 'C' ? "/" : ""); };
  return drives_.Build(env, own, work);
}

size_t NameResolver::WalkStart(const DosPath& dos, size_t count, std::string* folder) const {
  // The current directory stands for the working directory itself: its parts are not matched
  // again.
  const std::vector<std::string>& current = drives_.CurrentParts();
  if (dos.drive == drives_.CurrentDrive() && count >= current.size() &&
      std::equal(current.begin(), current.end(), dos.parts.begin())) {
    *folder = drives_.CurrentHost();
    return current.size();
  }
  *folder = drives_.Folder(dos.drive);
  return 0;
}

int NameResolver::ResolveFolders(const DosPath& dos, std::string* host_folder, size_t* walked) {
  const size_t count = dos.FolderCount();
  std::string folder;
  for (size_t i = WalkStart(dos, count, &folder); i < count; ++i) {
    const std::string& part = dos.parts[i];
    std::string name;
    const int err = index_.Match(folder, part, &name);
    // No descriptor to read the folder with says nothing of the folder: the caller gives up
    // what it keeps and tries again. The walk so far is kept for a diagnostic's host path.
    if (OutOfDescriptors(err)) {
      *host_folder = std::move(folder);
      *walked = i;
      return err;
    }
    if (err == DirectoryIndex::kNoEntry || err == ENOENT || err == ENOTDIR) {
      *host_folder = std::move(folder);
      *walked = i;
      return err == ENOTDIR ? ENOTDIR : ENOENT;
    }
    // A folder that may not be listed may still be passed through: go on with the DOS name.
    folder = JoinHost(folder, err == 0 ? std::string_view(name) : std::string_view(part));
  }
  *host_folder = std::move(folder);
  *walked = count;
  return 0;
}

bool NameResolver::ResolveKeptFolders(const DosPath& dos, size_t count, std::string* host_folder,
                                      DirectoryIndex::Listing** listing) {
  if (count > dos.parts.size()) return false;
  std::string folder;
  for (size_t i = WalkStart(dos, count, &folder); i < count; ++i) {
    DirectoryIndex::Listing* kept = index_.Kept(folder);
    const char* name = kept != nullptr ? DirectoryIndex::Find(*kept, dos.parts[i]) : nullptr;
    if (name == nullptr) return false;
    folder = JoinHost(folder, name);
  }
  *listing = index_.Kept(folder);
  if (*listing == nullptr) return false;
  *host_folder = std::move(folder);
  return true;
}

bool NameResolver::FolderGone(const HostStatus& status, const std::string& host_folder) {
  if (status.err != ENOENT || !status.inFolder) return false;
  struct stat info;
  return ::lstat(host_folder.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

void NameResolver::RereadWay(const DosPath& dos) {
  const size_t count = dos.FolderCount();
  std::string folder;
  for (size_t i = WalkStart(dos, count, &folder); i < count; ++i) {
    DirectoryIndex::Listing* kept = index_.Kept(folder);
    if (kept == nullptr) return;
    int err = 0;
    kept = index_.Reread(kept, &err);
    if (kept == nullptr) return;
    const char* name = DirectoryIndex::Find(*kept, dos.parts[i]);
    if (name == nullptr) return;
    folder = JoinHost(folder, name);
  }
}

HostStatus NameResolver::Resolve(const DosPath& dos, bool match_last, HostPath* out) {
  HostStatus status = ResolveWalk(dos, match_last, out);
  // A folder on the way that is no longer there, though the names kept for the run led to it
  // (it was renamed, or its case changed on disk): the kept listings of the way are read again
  // and the path walked once more from the drive's folder before the failure stands.
  if (FolderGone(status, out->folder)) {
    RereadWay(dos);
    *out = HostPath{};
    status = ResolveWalk(dos, match_last, out);
    out->walkedAgain = true;
  }
  return status;
}

HostStatus NameResolver::Resolve(std::string_view dos_path, bool match_last, HostPath* out) {
  DosPath dos;
  if (ParseDosPath(*this, dos_path, &dos) != DosPathStatus::kOk) return Failure(ENOENT, true);
  return Resolve(dos, match_last, out);
}

HostStatus NameResolver::ResolveWalk(const DosPath& dos, bool match_last, HostPath* out) {
  index_.BeginWalk();
  const std::string_view name = dos.Name();
  if (const char* device = DeviceFor(name)) {
    out->path = device;
    out->device = true;
    return {};
  }
  const int err = ResolveFolders(dos, &out->folder, &out->walked);
  if (OutOfDescriptors(err)) return Failure(err);
  if (err != 0) return Failure(err, true);
  out->dosName.assign(name);
  if (name.empty() || !match_last) {
    // A path that names no last part (the root, or one that ends in "\") asks for a folder:
    // the host path ends in "/", so a file there fails to open with ENOTDIR.
    out->path = name.empty() ? JoinHost(out->folder, "") : out->folder;
    out->listed = true;
    return {};
  }
  return MatchLast(name, out);
}

HostStatus NameResolver::MatchLast(std::string_view name, HostPath* out) {
  int err = 0;
  out->listing = index_.Get(out->folder, &err);
  if (out->listing == nullptr) {
    if (err == ENOENT || err == ENOTDIR) return Failure(err, true);
    if (OutOfDescriptors(err)) return Failure(err);
    out->name = name;  // a folder that may not be listed: the name as it stands
  } else {
    err = index_.Match(out->folder, name, &out->name);
    // Match may have read the folder again: the listing kept now is the one to use.
    int ignored = 0;
    out->listing = index_.Get(out->folder, &ignored);
    out->listed = err == 0;
    if (!out->listed) out->name = name;
  }
  out->path = JoinHost(out->folder, out->name);
  return {};
}

}  // namespace korvantx::host
