// The drive table of the POSIX file system and how a DOS path becomes a host path.
#include "host/linux/names/resolution.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/ascii.h"
#include "host/console_io.h"
#include "host/linux/files/linux_file_system.h"

namespace korvantx::host {

namespace {

HostStatus Failure(int err, bool in_folder = false) { return HostStatus{err, in_folder}; }

// An absolute host path without ".", "..", doubled or trailing "/". ".." is taken
// lexically, as a DOS path takes it.
std::string CleanAbsolute(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  if (parts.empty()) return "/";
  std::string out;
  for (std::string_view part : parts) {
    out.push_back('/');
    out.append(part);
  }
  return out;
}

// The folder with symbolic links resolved, for comparing with the working directory; the
// path as it is when it cannot be resolved (a folder that does not exist yet).
std::string Canonical(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace

std::string JoinHost(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

const char* DeviceFor(std::string_view dos_name) {
  switch (DosDeviceOf(dos_name)) {
    case DosDevice::kNul:
      return "/dev/null";
    case DosDevice::kCon:
      return "/dev/tty";
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// Drive table

std::unique_ptr<LinuxFileSystem> LinuxFileSystem::Make(const EnvLookup& env, const std::string& cwd,
                                                       std::string* error, size_t cached_folders) {
  if (cwd.empty() || cwd[0] != '/') {
    *error = "the working directory \"" + cwd + "\" is not an absolute path";
    return nullptr;
  }
  std::unique_ptr<LinuxFileSystem> fs(new LinuxFileSystem(cached_folders));
  const std::string work = CleanAbsolute(cwd);
  // A number from 0 to 64, digits only; anything else is said, and the default used.
  if (std::optional<std::string> threads = env("KORVANTX_READ_AHEAD"); threads) {
    if (!threads->empty() && threads->size() <= 2 &&
        threads->find_first_not_of("0123456789") == std::string::npos &&
        std::stoul(*threads) <= ReadAheadPool::kMaxThreads) {
      fs->read_ahead_threads_ = std::stoul(*threads);
      fs->read_ahead_chosen_ = true;
    } else {
      std::string shown;
      for (const char c : threads->substr(0, 40)) {
        shown.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
      }
      fs->setting_warning_ = "korvantx: KORVANTX_READ_AHEAD=\"" + shown +
                             "\" is not a number from 0 to " +
                             std::to_string(ReadAheadPool::kMaxThreads) + "; the default is used";
    }
  }
  const auto own = [](char letter) { return std::string(letter == 'C' ? "/" : ""); };
  if (!fs->drives_.Build(env, own, work)) {
    const std::string& c = fs->drives_.Folder('C');
    *error = "the working directory " + work + " lies on no mapped drive (C: is " +
             (c.empty() ? std::string("not mapped") : c) + ")";
    return nullptr;
  }
  return fs;
}

std::unique_ptr<LinuxFileSystem> LinuxFileSystem::FromProcess(std::string* error) {
  std::string cwd(PATH_MAX, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) {
      *error = std::string("cannot read the working directory: ") + std::strerror(errno);
      return nullptr;
    }
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::char_traits<char>::length(cwd.c_str()));
  std::unique_ptr<LinuxFileSystem> fs = Make(
      [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      cwd, error);
  // Said once, when the process's file system is set up.
  if (fs && !fs->setting_warning().empty()) {
    const std::string line = fs->setting_warning() + "\n";
    WriteAll(kStderrHandle, line.data(), line.size());
  }
  return fs;
}

std::string PosixDrives::Absolute(const std::string& value, const std::string& work) {
  return CleanAbsolute(value[0] == '/' ? value : work + "/" + value);
}

std::string PosixDrives::Comparable(const std::string& folder) { return Canonical(folder); }

bool PosixDrives::Holds(const std::string& folder, const std::string& path) {
  if (folder == "/") return true;
  return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string PosixDrives::DosRest(const std::string& folder, const std::string& work) {
  return folder == "/" ? work : work.substr(folder.size());
}

// ---------------------------------------------------------------------------------------------
// Paths

size_t LinuxFileSystem::WalkStart(const DosPath& dos, size_t count, std::string* folder) const {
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

int LinuxFileSystem::ResolveFolders(const DosPath& dos, std::string* host_folder, size_t* walked) {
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

bool LinuxFileSystem::ResolveKeptFolders(const DosPath& dos, size_t count, std::string* host_folder,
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

bool LinuxFileSystem::FolderGone(const HostStatus& status, const std::string& host_folder) {
  if (status.err != ENOENT || !status.inFolder) return false;
  struct stat info;
  return ::lstat(host_folder.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

void LinuxFileSystem::RereadWay(const DosPath& dos) {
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

HostStatus LinuxFileSystem::Resolve(const DosPath& dos, bool match_last, HostPath* out) {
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

HostStatus LinuxFileSystem::ResolveWalk(const DosPath& dos, bool match_last, HostPath* out) {
  index_.BeginWalk();
  const std::string_view name = dos.Name();
  if (const char* device = DeviceFor(name)) {
    out->path = device;
    out->device = true;
    return {};
  }
  int err = ResolveFolders(dos, &out->folder, &out->walked);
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

HostStatus LinuxFileSystem::Resolve(std::string_view dos_path, bool match_last, HostPath* out) {
  DosPath dos;
  if (ParseDosPath(*this, dos_path, &dos) != DosPathStatus::kOk) return Failure(ENOENT, true);
  return Resolve(dos, match_last, out);
}

}  // namespace korvantx::host
