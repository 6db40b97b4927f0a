#include "host/posix/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/ascii.h"

namespace korvantx::host {

namespace {

// Every system call that may be interrupted goes through here: it is made again while it
// fails with EINTR.
template <typename Call>
auto RetryOnEintr(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

std::string JoinHost(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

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

// NUL and CON, with or without an extension.
const char* DeviceFor(std::string_view dos_name) {
  std::string base = UpperAscii(dos_name.substr(0, dos_name.find('.')));
  if (base == "NUL") return "/dev/null";
  if (base == "CON") return "/dev/tty";
  return nullptr;
}

void ClearNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1 && (flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

HostStatus Failure(int err, bool in_folder = false) { return HostStatus{err, in_folder}; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// DirectoryIndex

DirectoryIndex::DirectoryIndex(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

void DirectoryIndex::Index(Listing* listing, const std::string& name) {
  auto [it, inserted] = listing->byUpper.emplace(UpperAscii(name), name);
  if (!inserted && name < it->second) it->second = name;
}

DirectoryIndex::Listing* DirectoryIndex::Get(const std::string& folder, int* err, bool* fresh) {
  *fresh = false;
  auto found = folders_.find(folder);
  if (found != folders_.end()) {
    recent_.splice(recent_.begin(), recent_, found->second.recent);
    return &found->second;
  }

  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    *err = errno;
    return nullptr;
  }
  ++reads_;
  Listing listing;
  struct stat info;
  if (::fstat(::dirfd(dir), &info) == 0) {
    listing.modifiedSec = info.st_mtim.tv_sec;
    listing.modifiedNsec = info.st_mtim.tv_nsec;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    listing.racy = now.tv_sec - info.st_mtim.tv_sec <= 1;
  } else {
    listing.racy = true;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    listing.names.emplace_back(name);
  }
  int read_error = errno;
  ::closedir(dir);
  if (read_error != 0) {
    *err = read_error;
    return nullptr;
  }
  std::sort(listing.names.begin(), listing.names.end());
  for (const std::string& name : listing.names) Index(&listing, name);

  while (!recent_.empty() &&
         (folders_.size() >= capacity_ || names_kept_ + listing.names.size() > kMaxKeptNames)) {
    Forget(recent_.back());
  }
  names_kept_ += listing.names.size();
  recent_.push_front(folder);
  listing.recent = recent_.begin();
  *fresh = true;
  return &folders_.emplace(folder, std::move(listing)).first->second;
}

void DirectoryIndex::Forget(const std::string& folder) {
  auto found = folders_.find(folder);
  if (found == folders_.end()) return;
  names_kept_ -= found->second.names.size();
  recent_.erase(found->second.recent);
  folders_.erase(found);
}

DirectoryIndex::Listing* DirectoryIndex::Recheck(const std::string& folder, Listing* listing,
                                                 int* err) {
  struct stat info;
  if (!listing->racy && ::stat(folder.c_str(), &info) == 0 &&
      info.st_mtim.tv_sec == listing->modifiedSec &&
      info.st_mtim.tv_nsec == listing->modifiedNsec) {
    return listing;
  }
  Forget(std::string(folder));
  bool fresh = false;
  return Get(folder, err, &fresh);
}

int DirectoryIndex::Match(const std::string& folder, std::string_view part, std::string* name) {
  int err = 0;
  bool fresh = false;
  Listing* listing = Get(folder, &err, &fresh);
  const std::string wanted(part);
  const std::string upper = UpperAscii(part);
  for (;;) {
    if (listing == nullptr) return err;
    if (std::binary_search(listing->names.begin(), listing->names.end(), wanted)) {
      *name = wanted;
      return 0;
    }
    auto it = listing->byUpper.find(upper);
    if (it != listing->byUpper.end()) {
      *name = it->second;
      return 0;
    }
    if (fresh) return kNoEntry;
    listing = Recheck(folder, listing, &err);
    fresh = true;
  }
}

int DirectoryIndex::List(const std::string& folder, std::vector<std::string>* names) {
  int err = 0;
  bool fresh = false;
  Listing* listing = Get(folder, &err, &fresh);
  if (listing != nullptr && !fresh) listing = Recheck(folder, listing, &err);
  if (listing == nullptr) return err;
  *names = listing->names;
  return 0;
}

void DirectoryIndex::Add(const std::string& folder, const std::string& name) {
  auto found = folders_.find(folder);
  if (found == folders_.end()) return;
  Listing& listing = found->second;
  auto at = std::lower_bound(listing.names.begin(), listing.names.end(), name);
  if (at != listing.names.end() && *at == name) return;
  listing.names.insert(at, name);
  ++names_kept_;
  Index(&listing, name);
}

// ---------------------------------------------------------------------------------------------
// Drive table

std::unique_ptr<PosixFileSystem> PosixFileSystem::Make(const EnvLookup& env,
                                                       const std::string& cwd,
                                                       std::string* error,
                                                       size_t cached_folders) {
  if (cwd.empty() || cwd[0] != '/') {
    *error = "the working directory \"" + cwd + "\" is not an absolute path";
    return nullptr;
  }
  std::unique_ptr<PosixFileSystem> fs(new PosixFileSystem(cached_folders));
  const std::string work = CleanAbsolute(cwd);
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
  return fs;
}

std::unique_ptr<PosixFileSystem> PosixFileSystem::FromProcess(std::string* error) {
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

bool PosixFileSystem::DriveExists(char drive) const {
  const int slot = DriveSlot(drive);
  return slot >= 0 && !folders_[slot].empty();
}

bool PosixFileSystem::CurrentDirectory(char drive, std::string* dir) const {
  if (!DriveExists(drive)) return false;
  *dir = current_[DriveSlot(drive)];
  return true;
}

const std::string& PosixFileSystem::DriveFolder(char drive) const {
  static const std::string kNone;
  return DriveExists(drive) ? folders_[DriveSlot(drive)] : kNone;
}

// ---------------------------------------------------------------------------------------------
// Paths

int PosixFileSystem::ResolveFolders(const DosSearchPath& parsed, std::string* host_folder) {
  std::string folder = folders_[parsed.drive - 'A'];
  for (const std::string& part : parsed.folders) {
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

HostStatus PosixFileSystem::Resolve(const std::string& dos_path, bool match_last,
                                    HostPath* out) {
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
  if (parsed.name.empty() || !match_last) {
    out->path = out->folder;
    out->listed = true;
    return {};
  }
  err = index_.Match(out->folder, parsed.name, &out->name);
  if (err == ENOENT || err == ENOTDIR) return Failure(err, true);
  out->listed = err == 0;
  if (!out->listed) out->name = parsed.name;
  out->path = JoinHost(out->folder, out->name);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Opening

HostStatus PosixFileSystem::OpenRead(const std::string& dos_path, OpenedFile* out) {
  HostPath where;
  HostStatus status = Resolve(dos_path, true, &where);
  if (!status.ok()) return status;
  // O_NONBLOCK keeps a FIFO without a writer from holding the open up.
  int fd = RetryOnEintr(
      [&] { return ::open(where.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) {
    int err = errno == ENXIO ? ENOENT : errno;  // a socket, or no controlling terminal
    return Failure(err, err == ENOTDIR);
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    int err = errno;
    ::close(fd);
    return Failure(err);
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    return Failure(EISDIR);
  }
  if (!S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode)) {
    ::close(fd);
    return Failure(ENOENT);
  }
  // Reads from here on wait for data, as a DOS read of the console waits for a key.
  ClearNonBlocking(fd);
  if (!where.listed && !where.device) index_.Add(where.folder, where.name);
  out->handle = fd;
  out->charDevice = S_ISCHR(info.st_mode);
  return {};
}

namespace {

// Opens `path` for writing without blocking on a FIFO, then keeps only regular files and
// character devices; anything else may not be written as a file (EACCES).
HostStatus OpenForWriting(const std::string& path, int extra_flags, OpenedFile* out) {
  int fd = RetryOnEintr([&] {
    return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | extra_flags,
                  0666);
  });
  if (fd < 0) {
    if (errno == ENXIO) return Failure(EACCES);  // a FIFO without a reader, or a socket
    return Failure(errno, errno == ENOTDIR || (errno == ENOENT && (extra_flags & O_CREAT)));
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    int err = errno;
    ::close(fd);
    return Failure(err);
  }
  if (!S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode)) {
    ::close(fd);
    return Failure(S_ISDIR(info.st_mode) ? EISDIR : EACCES);
  }
  ClearNonBlocking(fd);
  out->handle = fd;
  out->charDevice = S_ISCHR(info.st_mode);
  return {};
}

}  // namespace

HostStatus PosixFileSystem::OpenWrite(const std::string& dos_path, OpenedFile* out) {
  HostPath where;
  HostStatus status = Resolve(dos_path, true, &where);
  if (!status.ok()) return status;
  status = OpenForWriting(where.path, 0, out);
  if (status.ok() && !where.listed && !where.device) index_.Add(where.folder, where.name);
  return status;
}

HostStatus PosixFileSystem::Create(const std::string& dos_path, OpenedFile* out) {
  HostPath where;
  HostStatus status = Resolve(dos_path, false, &where);
  if (!status.ok()) return status;
  if (where.device) return OpenForWriting(where.path, 0, out);
  if (where.dosName.empty()) return Failure(EISDIR);
  // The new file gets the DOS name, upper-cased, whatever entries of other case exist.
  const std::string name = UpperAscii(where.dosName);
  status = OpenForWriting(JoinHost(where.folder, name), O_CREAT, out);
  if (status.ok()) index_.Add(where.folder, name);
  return status;
}

// ---------------------------------------------------------------------------------------------
// Reading and writing

HostStatus PosixFileSystem::Read(int handle, void* buf, size_t n, size_t* got) {
  ssize_t r = RetryOnEintr([&] { return ::read(handle, buf, n); });
  if (r < 0) {
    *got = 0;
    return Failure(errno);
  }
  *got = static_cast<size_t>(r);
  return {};
}

HostStatus PosixFileSystem::Write(int handle, const void* buf, size_t n, size_t* wrote) {
  const char* bytes = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = RetryOnEintr([&] { return ::write(handle, bytes + done, n - done); });
    if (r < 0) {
      *wrote = done;
      return Failure(errno);
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  *wrote = done;
  return {};
}

HostStatus PosixFileSystem::TruncateHere(int handle) {
  struct stat info;
  if (::fstat(handle, &info) != 0) return Failure(errno);
  if (!S_ISREG(info.st_mode)) return {};
  off_t here = ::lseek(handle, 0, SEEK_CUR);
  if (here < 0) return Failure(errno);
  if (RetryOnEintr([&] { return ::ftruncate(handle, here); }) != 0) return Failure(errno);
  return {};
}

HostStatus PosixFileSystem::Close(int handle) {
  if (!replacements_.empty()) AbandonReplacement(handle);
  // Not retried: on Linux the handle is gone even when close reports EINTR.
  if (::close(handle) != 0 && errno != EINTR) return Failure(errno);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Directory search

bool PosixFileSystem::MatchEntry(const std::string& folder, const std::string& name,
                                 uint16_t mask, FoundEntry* out) {
  struct stat info;
  if (::stat(JoinHost(folder, name).c_str(), &info) != 0) return false;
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
  // As on DOS: hidden, system and directory entries only when the mask asks for them.
  if ((attributes & 0x16 & ~mask) != 0) return false;
  out->name = name;
  out->size = S_ISDIR(info.st_mode) ? 0 : static_cast<int64_t>(info.st_size);
  out->modified = info.st_mtime;
  out->attributes = attributes;
  return true;
}

FindStatus PosixFileSystem::FindFirst(std::string_view dos_pattern, uint16_t mask,
                                      FoundEntry* out) {
  search_ = Search{};
  DosSearchPath parsed;
  if (!ParseDosSearchPath(*this, dos_pattern, &parsed)) return FindStatus::kPathNotFound;
  for (const std::string& part : parsed.folders) {
    if (HasDosWildcards(part)) return FindStatus::kPathNotFound;
  }
  std::string folder;
  if (ResolveFolders(parsed, &folder) != 0) return FindStatus::kPathNotFound;

  if (parsed.name.empty()) {
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      return FindStatus::kPathNotFound;
    }
    return FindStatus::kFileNotFound;
  }

  if (!HasDosWildcards(parsed.name)) {
    std::string name;
    int err = index_.Match(folder, parsed.name, &name);
    if (err == ENOENT || err == ENOTDIR) return FindStatus::kPathNotFound;
    if (err != 0) name = parsed.name;  // not listed (yet): try the name as it stands
    if (!MatchEntry(folder, name, mask, out)) return FindStatus::kFileNotFound;
    if (err == DirectoryIndex::kNoEntry) index_.Add(folder, name);
    return FindStatus::kFound;
  }

  std::vector<std::string> names;
  if (index_.List(folder, &names) != 0) return FindStatus::kPathNotFound;
  for (std::string& name : names) {
    if (DosWildcardMatch(parsed.name, UpperAscii(name))) {
      search_.candidates.push_back(std::move(name));
    }
  }
  search_.folder = std::move(folder);
  search_.mask = mask;
  return NextCandidate(out);
}

FindStatus PosixFileSystem::FindNext(FoundEntry* out) { return NextCandidate(out); }

FindStatus PosixFileSystem::NextCandidate(FoundEntry* out) {
  while (search_.next < search_.candidates.size()) {
    const std::string& name = search_.candidates[search_.next++];
    if (MatchEntry(search_.folder, name, search_.mask, out)) return FindStatus::kFound;
  }
  return FindStatus::kNoMoreFiles;
}

// ---------------------------------------------------------------------------------------------
// Replacing a file in one step

namespace {

std::string ReplacementName(const std::string& name) { return "." + name + ".korvantx-new"; }

}  // namespace

bool PosixFileSystem::OpenReplacement(const std::string& dos_path, OpenedFile* out) {
  HostPath where;
  if (!Resolve(dos_path, true, &where).ok() || where.device || where.dosName.empty()) {
    return false;
  }
  const std::string name = where.listed ? where.name : UpperAscii(where.dosName);
  const std::string target = JoinHost(where.folder, name);
  struct stat old;
  bool exists = false;
  if (::lstat(target.c_str(), &old) == 0) {
    // A link, or a file other names share: only writing in place keeps what they point at.
    if (!S_ISREG(old.st_mode) || old.st_nlink > 1) return false;
    exists = true;
  } else if (errno != ENOENT) {
    return false;
  }
  const std::string temp = JoinHost(where.folder, ReplacementName(name));
  // What a killed run left behind goes first; O_EXCL and O_NOFOLLOW then make sure the file
  // written is the one made here, never a link planted under that name.
  ::unlink(temp.c_str());
  const int fd = RetryOnEintr([&] {
    return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                  exists ? 0600 : 0666);
  });
  if (fd < 0) return false;
  if (exists) {
    // The owner first, since changing it clears the set-id bits. An ordinary user may not give
    // a file away; the new file is then the user's own, as any rewriting tool leaves it.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Keeping the group alone may still be allowed.
      (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
  }
  replacements_[fd] = Replacement{temp, target, where.folder, name};
  out->handle = fd;
  out->charDevice = false;
  return true;
}

HostStatus PosixFileSystem::CommitReplacement(int handle) {
  auto found = replacements_.find(handle);
  if (found == replacements_.end()) return {};
  const Replacement replacement = std::move(found->second);
  replacements_.erase(found);
  if (RetryOnEintr([&] { return ::fsync(handle); }) != 0 ||
      ::rename(replacement.temp.c_str(), replacement.target.c_str()) != 0) {
    const int err = errno;
    ::unlink(replacement.temp.c_str());
    return Failure(err);
  }
  // The rename itself reaches the disk with the folder. A folder that cannot be synced
  // changes nothing: the new name is in place for every reader already.
  const int folder = ::open(replacement.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    (void)RetryOnEintr([&] { return ::fsync(folder); });
    ::close(folder);
  }
  index_.Add(replacement.folder, replacement.name);
  return {};
}

void PosixFileSystem::AbandonReplacement(int handle) {
  auto found = replacements_.find(handle);
  if (found == replacements_.end()) return;
  ::unlink(found->second.temp.c_str());
  replacements_.erase(found);
}

HostStatus PosixFileSystem::CutBack(int handle, int64_t size) {
  struct stat info;
  if (::fstat(handle, &info) != 0) return Failure(errno);
  if (!S_ISREG(info.st_mode)) return {};
  if (RetryOnEintr([&] { return ::ftruncate(handle, static_cast<off_t>(size)); }) != 0) {
    return Failure(errno);
  }
  if (::lseek(handle, static_cast<off_t>(size), SEEK_SET) < 0) return Failure(errno);
  return {};
}

std::unique_ptr<FileSystem> FileSystemForProcess(std::string* why) {
  return PosixFileSystem::FromProcess(why);
}

}  // namespace korvantx::host
