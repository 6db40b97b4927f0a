#include "host/linux/files/host_diagnostics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "host/ascii.h"
#include "host/help_text.h"
#include "host/linux/names/resolution.h"

namespace korvantx::host {

std::string HostDiagnostics::HostPathOf(const std::string& dos_path) {
  DosPath dos;
  if (ParseDosPath(names_, dos_path, &dos) != DosPathStatus::kOk) return "";
  // The path an opening resolves; from a part that is missing on, the parts as the DOS path
  // spells them.
  NameResolver::HostPath where;
  const bool found = names_.Resolve(dos, true, &where).ok();
  if (where.device) return where.path;
  std::string path = where.folder;
  if (found && !dos.Name().empty()) {
    path = where.path;
  } else if (!found) {
    for (size_t i = where.walked; i < dos.parts.size(); ++i) path = JoinHost(path, dos.parts[i]);
  }
  // A DOS path below the root that ends in "\" asks for a folder; the host path shown says so
  // too.
  if (!dos.parts.empty() && dos.endsInSeparator && (path.empty() || path.back() != '/')) {
    path.push_back('/');
  }
  return path;
}

FileSystem::EntryKind HostDiagnostics::KindOf(const std::string& host_path,
                                              std::string* link_target) {
  std::string path = host_path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? FileSystem::EntryKind::kMissing
                                               : FileSystem::EntryKind::kUnknown;
  }
  if (S_ISLNK(status.st_mode) && ::stat(path.c_str(), &status) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return FileSystem::EntryKind::kUnknown;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return FileSystem::EntryKind::kUnknown;
    target.resize(static_cast<size_t>(n));
    if (link_target != nullptr) *link_target = target;
    return FileSystem::EntryKind::kBrokenLink;
  }
  if (S_ISREG(status.st_mode)) return FileSystem::EntryKind::kFile;
  if (S_ISDIR(status.st_mode)) return FileSystem::EntryKind::kFolder;
  return FileSystem::EntryKind::kOther;
}

namespace {

// Of `names` in `folder`, the ones that are folders; none asked for when there are fewer than
// two (twins need two names at least).
std::vector<std::string> FoldersAmong(const std::string& folder,
                                      const std::vector<std::string>& names) {
  std::vector<std::string> folders;
  if (names.size() < 2) return folders;
  for (const std::string& name : names) {
    struct stat status;
    if (::stat(JoinHost(folder, name).c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      folders.push_back(name);
    }
  }
  return folders;
}

}  // namespace

FileSystem::CaseTwins HostDiagnostics::FolderCaseTwinsOf(const std::string& dos_path) {
  FileSystem::CaseTwins twins;
  DosPath dos;
  if (ParseDosPath(names_, dos_path, &dos) != DosPathStatus::kOk) return twins;
  const size_t count = dos.FolderCount();
  std::string folder;
  for (size_t i = names_.WalkStart(dos, count, &folder); i < count; ++i) {
    const std::string& part = dos.parts[i];
    std::string taken;
    if (names_.index().Match(folder, part, &taken) != 0) break;
    // The names that match the part ignoring case, from the index's hash of the folder (a
    // missing file asks this for every folder on its way: a copy of every name of each was a
    // quarter of the run on 1,000 areas of 100 files).
    std::vector<std::string> names;
    if (names_.index().CaseVariants(folder, part, &names) != 0) break;
    std::vector<std::string> folders = FoldersAmong(folder, names);
    std::string next = JoinHost(folder, taken);
    if (folders.size() > 1) {
      twins = FileSystem::CaseTwins{std::move(folder), part, std::move(folders), taken};
    }
    folder = std::move(next);
  }
  return twins;
}

std::string HostDiagnostics::DriveMappingOf(char drive) const {
  // C: left as the root is seldom what a board wants.
  if (drive == 'C' && names_.DriveFolder(drive) == "/") {
    return "C: is / while it is not mapped: set KORVANTX_DRIVE_C to the board's folder";
  }
  std::string mapping = names_.drives().MappingOf(drive);
  // A variable that names a folder that is not there: the likely cause of every failure.
  if (names_.DriveExists(drive)) {
    struct stat status;
    if (::stat(names_.DriveFolder(drive).c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
      mapping += MissingDriveFolderNote(drive);
    }
  }
  return mapping;
}

namespace {

// The path with symbolic links resolved as far as it exists: a missing file's folder is
// resolved and its name kept.
std::string Resolved(const std::string& path) {
  if (char* full = ::realpath(path.c_str(), nullptr); full != nullptr) {
    std::string out(full);
    std::free(full);
    return out;
  }
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return path;
  if (char* folder = ::realpath(path.substr(0, slash).c_str(), nullptr); folder != nullptr) {
    std::string out = std::string(folder) + path.substr(slash);
    std::free(folder);
    return out;
  }
  return path;
}

}  // namespace

char HostDiagnostics::DeepestDriveOf(const std::string& path, std::string* rest) const {
  char best = 0;
  size_t best_length = 0;
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    if (!names_.DriveExists(drive)) continue;
    std::string folder = Resolved(names_.DriveFolder(drive));
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const bool holds =
        folder == "/" || (path.compare(0, folder.size(), folder) == 0 &&
                          (path.size() == folder.size() || path[folder.size()] == '/'));
    if (!holds || (best != 0 && folder.size() <= best_length)) continue;
    best = drive;
    best_length = folder.size();
    *rest = folder == "/" ? path : path.substr(folder.size());
  }
  return best;
}

std::string HostDiagnostics::DosPathOf(const std::string& host_path) const {
  if (host_path.empty() || host_path[0] != '/') return "";
  std::string rest;
  const char drive = DeepestDriveOf(Resolved(host_path), &rest);
  if (drive == 0) return "";
  std::string dos{drive, ':', '\\'};
  for (char c : rest) {
    if (c == '/') {
      if (dos.back() != '\\') dos.push_back('\\');
    } else {
      dos.push_back(UpperAscii(c));
    }
  }
  return dos;
}

}  // namespace korvantx::host
