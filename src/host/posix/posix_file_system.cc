#include "host/posix/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/ascii.h"
#include "host/posix/terminal_posix.h"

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
  const std::string_view base = dos_name.substr(0, dos_name.find('.'));
  if (base.size() != 3) return nullptr;
  const char upper[3] = {UpperAscii(base[0]), UpperAscii(base[1]), UpperAscii(base[2])};
  const std::string_view name(upper, 3);
  if (name == "NUL") return "/dev/null";
  if (name == "CON") return "/dev/tty";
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

namespace {

// The folder's status as far as a change of its entries shows in it.
struct FolderStatus {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FolderStatus Of(const struct stat& info) {
    return FolderStatus{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
  }
  bool operator==(const FolderStatus& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

}  // namespace

struct DirectoryIndex::Listing {
  std::string folder;
  int fd = -1;  // the folder, opened O_DIRECTORY, for openat
  // The names as read; shared with the read-ahead threads, so a name added goes into a copy
  // while they hold it.
  std::shared_ptr<FolderNames> names;
  // Offsets of the names in byte order, made when the folder is first listed whole (matching
  // needs no order: it goes by the hash table); empty until then and after a name is added.
  std::vector<uint32_t> order;
  FolderStatus status;
  std::list<Listing*>::iterator recent;
  uint64_t walk = 0;  // the walk that used it last

  // Adds a name not kept yet.
  void AddName(std::string_view name) {
    if (names.use_count() > 1) names = std::make_shared<FolderNames>(*names);
    names->Add(name);
    order.clear();
  }
};

DirectoryIndex::DirectoryIndex(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

DirectoryIndex::~DirectoryIndex() {
  for (auto& [folder, listing] : folders_) {
    if (listing->fd >= 0) ::close(listing->fd);
  }
}

const char* DirectoryIndex::Find(const Listing& listing, std::string_view part) {
  return listing.names->Find(part);
}

int DirectoryIndex::Descriptor(const Listing& listing) { return listing.fd; }
const FolderNames* DirectoryIndex::NamesOf(const Listing& listing) { return listing.names.get(); }
std::shared_ptr<const FolderNames> DirectoryIndex::SharedNamesOf(const Listing& listing) {
  return listing.names;
}
const std::string& DirectoryIndex::FolderOf(const Listing& listing) { return listing.folder; }

void DirectoryIndex::MakeRoom(size_t incoming) {
  auto after = recent_.end();  // the oldest listing not looked at yet comes before it
  while (after != recent_.begin() &&
         (folders_.size() >= capacity_ || names_kept_ + incoming > kMaxKeptNames)) {
    auto at = std::prev(after);
    if ((*at)->walk == walk_) {  // the path being walked runs through it
      after = at;
      continue;
    }
    Forget(*at);
  }
}

void DirectoryIndex::Forget(Listing* listing) {
  ++generation_;
  names_kept_ -= listing->names->count;
  recent_.erase(listing->recent);
  if (listing->fd >= 0) ::close(listing->fd);
  folders_.erase(listing->folder);
}

DirectoryIndex::Listing* DirectoryIndex::Get(const std::string& folder, int* err) {
  auto found = folders_.find(folder);
  if (found != folders_.end()) {
    Listing* listing = found->second.get();
    recent_.splice(recent_.begin(), recent_, listing->recent);
    listing->walk = walk_;
    return listing;
  }

  const int fd = RetryOnEintr(
      [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) {
    *err = errno;
    return nullptr;
  }
  ++reads_;
  auto listing = std::make_unique<Listing>();
  listing->folder = folder;
  listing->fd = fd;
  listing->names = std::make_shared<FolderNames>();
  FolderNames& names = *listing->names;
  // The status first: a change made while the names are read shows as a change later.
  struct stat info;
  if (::fstat(fd, &info) == 0) listing->status = FolderStatus::Of(info);
  constexpr size_t kReadBlock = size_t{1} << 16;
  if (!read_block_) read_block_.reset(new char[kReadBlock]);
  char* const buffer = read_block_.get();
  for (;;) {
    const ssize_t got = RetryOnEintr([&] { return ::getdents64(fd, buffer, kReadBlock); });
    if (got < 0) {
      *err = errno;
      ::close(fd);
      return nullptr;
    }
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      names.Append(name);
    }
  }
  names.Index();

  MakeRoom(names.count);
  names_kept_ += names.count;
  Listing* kept = listing.get();
  recent_.push_front(kept);
  kept->recent = recent_.begin();
  kept->walk = walk_;
  folders_.emplace(folder, std::move(listing));
  return kept;
}

DirectoryIndex::Listing* DirectoryIndex::Reread(Listing* listing, int* err) {
  const std::string folder = listing->folder;
  Forget(listing);
  return Get(folder, err);
}

DirectoryIndex::Listing* DirectoryIndex::Recheck(Listing* listing, int* err) {
  struct stat info;
  if (::stat(listing->folder.c_str(), &info) == 0 && FolderStatus::Of(info) == listing->status) {
    return listing;
  }
  return Reread(listing, err);
}

int DirectoryIndex::Match(const std::string& folder, std::string_view part, std::string* name) {
  int err = 0;
  const size_t reads = reads_;
  Listing* listing = Get(folder, &err);
  for (;;) {
    if (listing == nullptr) return err;
    if (const char* found = Find(*listing, part)) {
      name->assign(found);
      return 0;
    }
    if (reads_ != reads) return kNoEntry;  // read just now: it is not there
    listing = Recheck(listing, &err);
    if (reads_ == reads) return kNoEntry;  // unchanged since it was read
  }
}

int DirectoryIndex::List(const std::string& folder, std::vector<std::string>* names) {
  int err = 0;
  const size_t reads = reads_;
  Listing* listing = Get(folder, &err);
  if (listing != nullptr && reads_ == reads) listing = Recheck(listing, &err);
  if (listing == nullptr) return err;
  names->clear();
  const FolderNames& kept = *listing->names;
  names->reserve(kept.count);
  if (listing->order.size() != kept.count) {
    listing->order.clear();
    listing->order.reserve(kept.count);
    for (size_t at = 0; at < kept.arena.size();
         at += std::strlen(kept.NameAt(static_cast<uint32_t>(at))) + 1) {
      listing->order.push_back(static_cast<uint32_t>(at));
    }
    const std::string& arena = kept.arena;
    std::sort(listing->order.begin(), listing->order.end(), [&arena](uint32_t a, uint32_t b) {
      return std::strcmp(arena.data() + a, arena.data() + b) < 0;
    });
  }
  for (uint32_t offset : listing->order) names->emplace_back(kept.NameAt(offset));
  return 0;
}

void DirectoryIndex::Add(const std::string& folder, std::string_view name) {
  auto found = folders_.find(folder);
  if (found == folders_.end()) return;
  Listing& listing = *found->second;
  if (const char* kept = Find(listing, name); kept != nullptr && name == kept) return;
  listing.AddName(name);
  ++names_kept_;
}

// ---------------------------------------------------------------------------------------------
// Drive table

std::unique_ptr<PosixFileSystem> PosixFileSystem::Make(const EnvLookup& env, const std::string& cwd,
                                                       std::string* error, size_t cached_folders) {
  if (cwd.empty() || cwd[0] != '/') {
    *error = "the working directory \"" + cwd + "\" is not an absolute path";
    return nullptr;
  }
  std::unique_ptr<PosixFileSystem> fs(new PosixFileSystem(cached_folders));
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

HostStatus PosixFileSystem::Resolve(std::string_view dos_path, bool match_last, HostPath* out) {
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

// ---------------------------------------------------------------------------------------------
// Opening

namespace {

// A last part that the remembered folder can take as it stands: what the full-path rules
// leave of a name (upper-cased, no separator, no wildcard, not "." or ".."), and no device.
bool PlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '*' || c == '?' || (c >= 'a' && c <= 'z')) return false;
  }
  return DeviceFor(name) == nullptr;
}

}  // namespace

HostStatus PosixFileSystem::OpenRead(const std::string& dos_path, OpenedFile* out) {
  HostStatus status = OpenReadOnce(dos_path, out);
  if ((status.err == EMFILE || status.err == ENFILE) && read_ahead_ && !read_ahead_stopped_) {
    // The process ran out of descriptors: the read-ahead gives its own back and ends, so
    // that the run opens what it could open without it.
    EndReadAhead();
    status = OpenReadOnce(dos_path, out);
  }
  return status;
}

HostStatus PosixFileSystem::OpenReadOnce(const std::string& dos_path, OpenedFile* out) {
  last_open_.valid = false;
  // The next entry of the folder just used: the same DOS folder, so the same host folder,
  // since the walk that found it is kept as long as the index generation stands.
  const size_t cut = dos_path.rfind('\\');
  if (last_listing_ != nullptr && last_generation_ == index_.generation() &&
      cut == last_dos_folder_.size() && dos_path.compare(0, cut, last_dos_folder_) == 0) {
    const std::string_view name = std::string_view(dos_path).substr(cut + 1);
    if (PlainName(name)) {
      HostStatus status = OpenInFolder(last_listing_, name, nullptr, out);
      if (status.ok() && last_open_.valid) last_open_.dosPath.assign(dos_path);
      return status;
    }
  }

  HostPath where;
  HostStatus status = Resolve(dos_path, true, &where);
  if (!status.ok()) return status;
  if (where.device) {
    // O_NONBLOCK keeps the open from waiting.
    int fd = RetryOnEintr(
        [&] { return ::open(where.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); });
    if (fd < 0) return Failure(errno == ENXIO ? ENOENT : errno);  // no controlling terminal
    out->handle = fd;
    out->charDevice = true;
    AdoptDevice(fd);
    return {};
  }
  if (where.listing == nullptr) return OpenInFolder(nullptr, where.name, &where.path, out);
  last_listing_ = where.listing;
  last_generation_ = index_.generation();
  last_dos_folder_ = where.dosFolder;
  status = OpenInFolder(where.listing, where.dosName, nullptr, out);
  if (status.ok() && last_open_.valid) last_open_.dosPath.assign(dos_path);
  return status;
}

HostStatus PosixFileSystem::OpenInFolder(DirectoryIndex::Listing* listing,
                                         std::string_view dos_name, const std::string* absolute,
                                         OpenedFile* out) {
  // O_NONBLOCK keeps a FIFO without a writer from holding the open up; a regular file reads
  // the same with it, and a character device keeps it for its reads (AdoptDevice).
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  const char* host_name = nullptr;
  int fd = -1;
  bool rechecked = false;
  for (int attempt = 0;; ++attempt) {
    if (absolute != nullptr) {
      fd = RetryOnEintr([&] { return ::open(absolute->c_str(), kFlags); });
      break;
    }
    host_name = DirectoryIndex::Find(*listing, dos_name);
    const bool listed = host_name != nullptr;
    if (!listed && !rechecked) {
      // Not kept: read the folder again if it changed since it was read.
      rechecked = true;
      const uint64_t generation = index_.generation();
      int err = 0;
      listing = index_.Recheck(listing, &err);
      if (listing == nullptr) {
        last_listing_ = nullptr;
        return Failure(err == ENOTDIR ? ENOTDIR : ENOENT, err == ENOENT || err == ENOTDIR);
      }
      if (index_.generation() != generation) {
        last_listing_ = listing;
        last_generation_ = index_.generation();
        --attempt;
        continue;
      }
    }
    if (!listed) {
      // Not in the listing (yet): the name as it stands.
      unlisted_name_.assign(dos_name);
      host_name = unlisted_name_.c_str();
    }
    if (listed && read_ahead_ != nullptr) {
      // Settled ahead: its status stands for the open, the status and the close.
      int slot = 0;
      while (slot < kSettledSlots && settled_[slot].used) ++slot;
      if (slot < kSettledSlots &&
          read_ahead_->Take(DirectoryIndex::NamesOf(*listing), host_name, &last_open_.info)) {
        SettledFile& file = settled_[slot];
        file.used = true;
        file.fd = -1;
        const std::string& folder = DirectoryIndex::FolderOf(*listing);
        file.path.assign(folder);
        if (file.path.empty() || file.path.back() != '/') file.path.push_back('/');
        file.path.append(host_name);
        last_open_.valid = true;
        last_open_.handle = kSettledBase + slot;
        last_open_.name.assign(host_name);
        out->handle = kSettledBase + slot;
        out->charDevice = false;
        return {};
      }
    }
    fd = RetryOnEintr(
        [&] { return ::openat(DirectoryIndex::Descriptor(*listing), host_name, kFlags); });
    if (fd >= 0 || errno != ENOENT || !listed || attempt > 0) break;
    // The kept spelling is gone: the case may have changed on disk since the folder was read.
    int err = 0;
    listing = index_.Reread(listing, &err);
    if (listing == nullptr) {
      last_listing_ = nullptr;
      return Failure(err == ENOTDIR ? ENOTDIR : ENOENT, err == ENOENT || err == ENOTDIR);
    }
    last_listing_ = listing;
    last_generation_ = index_.generation();
  }
  if (fd < 0) {
    int err = errno == ENXIO ? ENOENT : errno;  // a socket
    return Failure(err, err == ENOTDIR);
  }
  struct stat& info = last_open_.info;
  if (::fstat(fd, &info) != 0) {
    int err = errno;
    ::close(fd);
    return Failure(err);
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    return Failure(EISDIR);
  }
  if (!S_ISCHR(info.st_mode) && !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Failure(ENOENT);
  }
  if (listing != nullptr && host_name == unlisted_name_.c_str()) {
    index_.Add(DirectoryIndex::FolderOf(*listing), unlisted_name_);
  }
  if (S_ISREG(info.st_mode)) {
    last_open_.valid = true;
    last_open_.handle = fd;
    last_open_.name.assign(host_name != nullptr
                               ? std::string_view(host_name)
                               : std::string_view(*absolute).substr(absolute->rfind('/') + 1));
  }
  out->handle = fd;
  out->charDevice = S_ISCHR(info.st_mode);
  if (out->charDevice) AdoptDevice(fd);
  return {};
}

void PosixFileSystem::AdoptDevice(int fd) {
  // The device stays non-blocking: its reads wait for data, as a DOS read of the console
  // waits for a key, but in a wait that a break ends (terminal_posix.h).
  AdoptInputDevice(fd);
  input_devices_.insert(fd);
}

namespace {

// Opens `path` for writing without blocking on a FIFO, then keeps only regular files and
// character devices; anything else may not be written as a file (EACCES).
HostStatus OpenForWriting(const std::string& path, int extra_flags, OpenedFile* out) {
  int fd = RetryOnEintr([&] {
    return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | extra_flags, 0666);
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
  last_open_.valid = false;
  HostPath where;
  HostStatus status = Resolve(dos_path, true, &where);
  if (!status.ok()) return status;
  status = OpenForWriting(where.path, 0, out);
  if (status.ok() && !where.listed && !where.device) index_.Add(where.folder, where.name);
  return status;
}

HostStatus PosixFileSystem::Create(const std::string& dos_path, OpenedFile* out) {
  last_open_.valid = false;
  HostPath where;
  HostStatus status = Resolve(dos_path, false, &where);
  if (!status.ok()) return status;
  if (where.device) return OpenForWriting(where.path, 0, out);
  // Nothing to create under a name that ends in "\": the folder is opened as it stands, so a
  // folder is refused with EISDIR and a file with ENOTDIR.
  if (where.dosName.empty()) return OpenForWriting(where.path, 0, out);
  // The new file gets the DOS name, upper-cased, whatever entries of other case exist.
  const std::string name = UpperAscii(where.dosName);
  status = OpenForWriting(JoinHost(where.folder, name), O_CREAT, out);
  if (status.ok()) index_.Add(where.folder, name);
  return status;
}

// ---------------------------------------------------------------------------------------------
// Reading and writing

int PosixFileSystem::RealHandle(int handle) {
  if (!IsSettled(handle)) return handle;
  SettledFile& file = settled_[handle - kSettledBase];
  if (!file.used) {
    errno = EBADF;
    return -1;
  }
  if (file.fd < 0) {
    file.fd = RetryOnEintr(
        [&] { return ::open(file.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); });
  }
  return file.fd;
}

HostStatus PosixFileSystem::Read(int handle, void* buf, size_t n, size_t* got) {
  last_open_.valid = false;
  handle = RealHandle(handle);
  if (handle < 0) {
    *got = 0;
    return Failure(errno);
  }
  const ssize_t r = input_devices_.count(handle) != 0
                        ? ReadInputDevice(handle, buf, n)
                        : RetryOnEintr([&] { return ::read(handle, buf, n); });
  if (r < 0) {
    *got = 0;
    return Failure(errno);
  }
  *got = static_cast<size_t>(r);
  return {};
}

bool PosixFileSystem::InputReady(int handle) {
  if (IsSettled(handle)) return true;  // a regular file
  return input_devices_.count(handle) == 0 || InputDeviceReady(handle);
}

HostStatus PosixFileSystem::Write(int handle, const void* buf, size_t n, size_t* wrote) {
  last_open_.valid = false;
  handle = RealHandle(handle);
  if (handle < 0) {
    *wrote = 0;
    return Failure(errno);
  }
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
  last_open_.valid = false;
  handle = RealHandle(handle);
  if (handle < 0) return Failure(errno);
  struct stat info;
  if (::fstat(handle, &info) != 0) return Failure(errno);
  if (!S_ISREG(info.st_mode)) return {};
  off_t here = ::lseek(handle, 0, SEEK_CUR);
  if (here < 0) return Failure(errno);
  if (RetryOnEintr([&] { return ::ftruncate(handle, here); }) != 0) return Failure(errno);
  return {};
}

HostStatus PosixFileSystem::Close(int handle) {
  last_open_.valid = false;
  if (IsSettled(handle)) {
    SettledFile& file = settled_[handle - kSettledBase];
    if (!file.used) return Failure(EBADF);
    file.used = false;
    if (file.fd >= 0 && ::close(file.fd) != 0 && errno != EINTR) {
      file.fd = -1;
      return Failure(errno);
    }
    file.fd = -1;
    return {};
  }
  if (input_devices_.erase(handle) != 0) ReleaseInputDevice(handle);
  if (!replacements_.empty()) AbandonReplacement(handle);
  // Not retried: on Linux the handle is gone even when close reports EINTR.
  if (::close(handle) != 0 && errno != EINTR) return Failure(errno);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Directory search

namespace {

// Fills *out from a status when the entry matches `mask`, as a DOS search would: hidden (a
// name beginning with "."), system and directory entries only when the mask asks for them;
// FIFOs, sockets and devices never.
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

}  // namespace

bool PosixFileSystem::MatchEntry(const std::string& folder, const std::string& name, uint16_t mask,
                                 FoundEntry* out) {
  struct stat info;
  if (::stat(JoinHost(folder, name).c_str(), &info) != 0) return false;
  return EntryFromStatus(info, name, mask, out);
}

FindStatus PosixFileSystem::FindFirst(std::string_view dos_pattern, uint16_t mask,
                                      FoundEntry* out) {
  // The catalogue builder opens channel 4 on an entry's full path and looks up that same full
  // path with mask 0 right after, before anything else touches the disk. A pattern that is
  // byte for byte the path just opened has no wildcards and is parsed, walked and matched to
  // the same host entry as the open was (the index has not changed in between), and the stat
  // the search would make of that entry gives what the fstat of the open file gave: so the
  // search is answered from that fstat, and the second walk and stat are saved.
  if (last_open_.valid && mask == 0 && dos_pattern == last_open_.dosPath) {
    last_open_.valid = false;
    search_.folder.clear();
    search_.candidates.clear();
    search_.next = 0;
    search_.mask = mask;
    return EntryFromStatus(last_open_.info, last_open_.name, mask, out) ? FindStatus::kFound
                                                                        : FindStatus::kFileNotFound;
  }
  last_open_.valid = false;
  search_ = Search{};
  DosSearchPath parsed;
  index_.BeginWalk();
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

FindStatus PosixFileSystem::FindNext(FoundEntry* out) {
  last_open_.valid = false;
  return NextCandidate(out);
}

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
      // Keeping the group alone may still be allowed; when it is not, the group is the user's.
      [[maybe_unused]] const int groupKept = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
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
  handle = RealHandle(handle);
  if (handle < 0) return Failure(errno);
  struct stat info;
  if (::fstat(handle, &info) != 0) return Failure(errno);
  if (!S_ISREG(info.st_mode)) return {};
  if (RetryOnEintr([&] { return ::ftruncate(handle, static_cast<off_t>(size)); }) != 0) {
    return Failure(errno);
  }
  if (::lseek(handle, static_cast<off_t>(size), SEEK_SET) < 0) return Failure(errno);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Read-ahead

namespace {

// How many descriptors the read-ahead threads may hold at once: what the process's limit
// leaves beyond those open now and the room the run itself may take (every folder the index
// keeps, the four channels, a replacement and the folder it syncs, with some to spare).
size_t ReadAheadDescriptors(size_t threads, size_t kept_folders) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return threads;
  size_t open_now = 0;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(fds)) {
      if (entry->d_name[0] != '.') ++open_now;
    }
    ::closedir(fds);
  } else {
    open_now = 64;
  }
  // The listing's two descriptors the threads hold, for the one under way and the one before.
  const size_t reserve = open_now + kept_folders + 16 + 4;
  if (limit.rlim_cur <= reserve) return 0;
  return std::min<size_t>(threads, limit.rlim_cur - reserve);
}

}  // namespace

void PosixFileSystem::ReadAhead(int handle, std::string_view dos_folder) {
  if (read_ahead_threads_ == 0 || read_ahead_stopped_) return;
  // The listing was opened just now: when nothing has been done on the host since, the status
  // its open took is the one a second fstat would give (a base of many small listings spares
  // a call per listing).
  struct stat own_status;
  const struct stat* info = &last_open_.info;
  if (!last_open_.valid || last_open_.handle != handle) {
    const int real = RealHandle(handle);
    if (real < 0 || ::fstat(real, &own_status) != 0) return;
    info = &own_status;
  }
  if (!S_ISREG(info->st_mode)) return;
  const int real = RealHandle(handle);
  if (real < 0) return;
  DosSearchPath parsed;
  if (!ParseDosSearchPath(*this, dos_folder, &parsed)) return;
  index_.BeginWalk();
  // The folders of a listing just opened are kept in the index: this walk reads nothing.
  std::string folder;
  if (ResolveFolders(parsed, &folder) != 0) return;
  if (!parsed.name.empty()) folder = JoinHost(folder, parsed.name);
  // The entries' folder, read now rather than at the first entry: the threads look the
  // entries up in the very names the run matches them in.
  int err = 0;
  DirectoryIndex::Listing* listing = index_.Get(folder, &err);
  if (listing == nullptr) return;
  if (!read_ahead_) {
    const size_t descriptors = ReadAheadDescriptors(read_ahead_threads_, index_.capacity());
    if (descriptors == 0) {
      read_ahead_stopped_ = true;  // no room beside the run's own
      return;
    }
    read_ahead_ = std::make_unique<ReadAheadPool>(read_ahead_threads_, descriptors);
  }
  // The threads read the listing with pread and open the entries relative to the folder, on
  // descriptors of their own, so the run's read position and its handles stay the run's.
  const int own_listing = ::fcntl(real, F_DUPFD_CLOEXEC, 0);
  if (own_listing < 0) return;
  const int own_folder = ::fcntl(DirectoryIndex::Descriptor(*listing), F_DUPFD_CLOEXEC, 0);
  if (own_folder < 0) {
    ::close(own_listing);
    return;
  }
  read_ahead_->Begin(own_listing, own_folder, DirectoryIndex::SharedNamesOf(*listing));
}

void PosixFileSystem::EndReadAhead() {
  read_ahead_stopped_ = true;
  if (read_ahead_) read_ahead_->Stop();
}

void PosixFileSystem::StopReadAhead() { EndReadAhead(); }

std::unique_ptr<FileSystem> FileSystemForProcess(std::string* why) {
  return PosixFileSystem::FromProcess(why);
}

}  // namespace korvantx::host
