// The drive table of the POSIX file system and how a DOS path becomes a host path.
#include "host/linux/resolution.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/ascii.h"
#include "host/linux/linux_file_system.h"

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

bool Holds(const std::string& folder, const std::string& path) {
  if (folder == "/") return true;
  return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

std::string JoinHost(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// NUL and CON, with or without an extension.
const char* DeviceFor(std::string_view dos_name) {
  const std::string_view base = dos_name.substr(0, dos_name.find('.'));
  if (base.size() != 3) return nullptr;
  const char upper[3] = {UpperAscii(base[0]), UpperAscii(base[1]), UpperAscii(base[2])};
  const std::string_view name(upper, 3);
  if (name == "NUL") return "/dev/null";
  if (name == "CON") return "/dev/tty";
  return nullptr;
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
  if (std::optional<std::string> threads = env("KORVANTX_READ_AHEAD");
      threads && !threads->empty() && threads->size() <= 3 &&
      threads->find_first_not_of("0123456789") == std::string::npos) {
    fs->read_ahead_threads_ = std::min<size_t>(std::stoul(*threads), ReadAheadPool::kMaxThreads);
  }
  for (int i = 0; i < 26; ++i) {
    const char letter = static_cast<char>('A' + i);
    std::optional<std::string> value = env(std::string("KORVANTX_DRIVE_") + letter);
    if (value && !value->empty()) {
      fs->folders_[i] = CleanAbsolute((*value)[0] == '/' ? *value : work + "/" + *value);
    } else if (letter == 'C') {
      fs->folders_[i].assign(1, '/');
    }
  }

  // The current drive: the deepest mapped folder that holds the working directory, compared
  // with symbolic links resolved on both sides.
  const std::string canonical_work = Canonical(work);
  int best = -1;
  size_t best_length = 0;
  std::string rest;
  for (int i = 0; i < 26; ++i) {
    if (fs->folders_[i].empty()) continue;
    const std::string folder = Canonical(fs->folders_[i]);
    if (!Holds(folder, canonical_work)) continue;
    if (best >= 0 && folder.size() <= best_length) continue;
    best = i;
    best_length = folder.size();
    rest = folder == "/" ? canonical_work : canonical_work.substr(folder.size());
  }
  if (best < 0) {
    const std::string& c = fs->folders_['C' - 'A'];
    *error = "the working directory " + work + " lies on no mapped drive (C: is " +
             (c.empty() ? std::string("not mapped") : c) +
             "); map a drive onto a folder that holds it with KORVANTX_DRIVE_<letter>";
    return nullptr;
  }
  fs->current_drive_ = static_cast<char>('A' + best);
  std::string dos_dir;
  for (char c : UpperAscii(rest)) {
    if (c == '/') {
      if (!dos_dir.empty() && dos_dir.back() != '\\') dos_dir.push_back('\\');
    } else {
      dos_dir.push_back(c);
    }
  }
  if (!dos_dir.empty() && dos_dir.back() == '\\') dos_dir.pop_back();
  fs->current_[best] = dos_dir;
  // The current directory stands for the working directory itself, never for a folder of
  // other case beside it or beside one of its parents: its parts are not matched again.
  fs->current_host_ = canonical_work;
  for (size_t start = 0; start < dos_dir.size();) {
    size_t end = dos_dir.find('\\', start);
    if (end == std::string::npos) end = dos_dir.size();
    fs->current_parts_.push_back(dos_dir.substr(start, end - start));
    start = end + 1;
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
  return Make(
      [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      cwd, error);
}

namespace {

// The slot of a drive letter in the drive table, either case; -1 for anything else.
int DriveSlot(char drive) {
  drive = UpperAscii(drive);
  return drive >= 'A' && drive <= 'Z' ? drive - 'A' : -1;
}

}  // namespace

bool LinuxFileSystem::DriveExists(char drive) const {
  const int slot = DriveSlot(drive);
  return slot >= 0 && !folders_[slot].empty();
}

bool LinuxFileSystem::CurrentDirectory(char drive, std::string* dir) const {
  if (!DriveExists(drive)) return false;
  *dir = current_[DriveSlot(drive)];
  return true;
}

const std::string& LinuxFileSystem::DriveFolder(char drive) const {
  static const std::string kNone;
  return DriveExists(drive) ? folders_[DriveSlot(drive)] : kNone;
}

// ---------------------------------------------------------------------------------------------
// Paths

int LinuxFileSystem::ResolveFolders(const DosSearchPath& parsed, std::string* host_folder) {
  std::string folder = folders_[parsed.drive - 'A'];
  size_t first = 0;
  if (parsed.drive == current_drive_ && parsed.folders.size() >= current_parts_.size() &&
      std::equal(current_parts_.begin(), current_parts_.end(), parsed.folders.begin())) {
    folder = current_host_;
    first = current_parts_.size();
  }
  for (size_t i = first; i < parsed.folders.size(); ++i) {
    const std::string& part = parsed.folders[i];
    std::string name;
    int err = index_.Match(folder, part, &name);
    if (err == DirectoryIndex::kNoEntry || err == ENOENT) return ENOENT;
    if (err == ENOTDIR) return ENOTDIR;
    // A folder that may not be listed may still be passed through: go on with the DOS name.
    folder = JoinHost(folder, err == 0 ? std::string_view(name) : std::string_view(part));
  }
  *host_folder = std::move(folder);
  return 0;
}

HostStatus LinuxFileSystem::Resolve(std::string_view dos_path, bool match_last, HostPath* out) {
  index_.BeginWalk();
  DosSearchPath parsed;
  if (!ParseDosSearchPath(*this, dos_path, &parsed)) return Failure(ENOENT, true);
  if (const char* device = DeviceFor(parsed.name)) {
    out->path = device;
    out->device = true;
    return {};
  }
  int err = ResolveFolders(parsed, &out->folder);
  if (err != 0) return Failure(err, true);
  out->dosName = parsed.name;
  out->dosFolder.assign({parsed.drive, ':'});
  for (const std::string& part : parsed.folders) {
    out->dosFolder.push_back('\\');
    out->dosFolder.append(part);
  }
  if (parsed.name.empty() || !match_last) {
    // A path that names no last part (the root, or one that ends in "\") asks for a folder:
    // the host path ends in "/", so a file there fails to open with ENOTDIR.
    out->path = parsed.name.empty() ? JoinHost(out->folder, "") : out->folder;
    out->listed = true;
    return {};
  }
  out->listing = index_.Get(out->folder, &err);
  if (out->listing == nullptr) {
    if (err == ENOENT || err == ENOTDIR) return Failure(err, true);
    out->name = parsed.name;  // a folder that may not be listed: the name as it stands
  } else {
    err = index_.Match(out->folder, parsed.name, &out->name);
    // Match may have read the folder again: the listing kept now is the one to use.
    int ignored = 0;
    out->listing = index_.Get(out->folder, &ignored);
    out->listed = err == 0;
    if (!out->listed) out->name = parsed.name;
  }
  out->path = JoinHost(out->folder, out->name);
  return {};
}

}  // namespace korvantx::host
