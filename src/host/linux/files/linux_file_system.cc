#include "host/linux/files/linux_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/ascii.h"
#include "host/console_io.h"
#include "host/linux/calls/retry.h"
#include "host/linux/calls/unique_fd.h"
#include "host/linux/files/output_lock.h"
#include "host/linux/names/posix_drives.h"
#include "host/linux/names/resolution.h"
#include "host/linux/names/search.h"
#include "host/linux/read_ahead/pread_lines.h"
#include "host/linux/terminal/terminal_posix.h"

namespace korvantx::host {

namespace {

void ClearNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1 && (flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

HostStatus Failure(int err, bool in_folder = false) { return HostStatus{err, in_folder}; }

// A kept folder that could not be read again (`err`): missing, or no folder.
HostStatus FolderFailure(int err) {
  return Failure(err == ENOTDIR ? ENOTDIR : ENOENT, err == ENOENT || err == ENOTDIR);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Opening

namespace {

// A last part that the remembered folder can take as it stands: a plain name that the
// full-path rules have upper-cased already.
bool UpperPlainName(std::string_view name) {
  for (char c : name) {
    if (c >= 'a' && c <= 'z') return false;
  }
  return PlainName(name);
}

}  // namespace

// What the host keeps open for itself gives way before the system's want of descriptors is
// taken for the file's own failure: the call is made once more after it is given up.
template <typename Call>
HostStatus LinuxFileSystem::WithDescriptorsGivenUp(Call call) {
  HostStatus status = call();
  if (OutOfDescriptors(status.err)) {
    GiveUpKeptDescriptors();
    status = call();
  }
  return status;
}

void LinuxFileSystem::GiveUpKeptDescriptors() {
  budget_->Close();
  names_.index().CloseKeptDescriptors();
  read_ahead_.End();
}

HostStatus LinuxFileSystem::OpenRead(const std::string& dos_path, OpenedFile* out) {
  read_ahead_.BeginOpen();
  return WithDescriptorsGivenUp([&] { return OpenReadOnce(dos_path, out); });
}

HostStatus LinuxFileSystem::OpenWrite(const std::string& dos_path, OpenedFile* out) {
  return WithDescriptorsGivenUp([&] { return OpenWriteOnce(dos_path, out); });
}

HostStatus LinuxFileSystem::Create(const std::string& dos_path, OpenedFile* out) {
  return WithDescriptorsGivenUp([&] { return CreateOnce(dos_path, out); });
}

HostStatus LinuxFileSystem::OpenReadOnce(const std::string& dos_path, OpenedFile* out) {
  if (HostStatus status; OpenInLastFolder(dos_path, out, &status)) return status;
  DosPath dos;
  if (ParseDosPath(names_, dos_path, &dos) != DosPathStatus::kOk) return Failure(ENOENT, true);
  for (bool again = false;; again = true) {
    NameResolver::HostPath where;
    HostStatus status = names_.Resolve(dos, true, &where);
    if (!status.ok()) return status;
    if (where.device) return OpenDevice(where.path, out);
    if (where.listing == nullptr) return OpenByPath(where.path, out);
    RememberListing(where.listing);
    last_dos_folder_ = dos.FolderText();
    status = OpenInFolder(where.listing, where.dosName, out);
    // The folder found was renamed before its file was opened: the path is walked once more
    // before the failure stands.
    if (again || where.walkedAgain || !NameResolver::FolderGone(status, where.folder)) {
      return status;
    }
    names_.RereadWay(dos);
  }
}

bool LinuxFileSystem::OpenInLastFolder(const std::string& dos_path, OpenedFile* out,
                                       HostStatus* status) {
  // The same DOS folder, so the same host folder, since the walk that found it is kept as long
  // as the index generation stands.
  if (last_listing_ == nullptr || last_generation_ != names_.index().generation() ||
      FolderOfFullDosPath(dos_path) != last_dos_folder_) {
    return false;
  }
  const std::string_view name = NameOfFullDosPath(dos_path);
  if (!UpperPlainName(name)) return false;
  const std::string folder = DirectoryIndex::FolderOf(*last_listing_);
  *status = OpenInFolder(last_listing_, name, out);
  // The folder itself is gone (renamed): the path is walked anew.
  return !NameResolver::FolderGone(*status, folder);
}

HostStatus LinuxFileSystem::OpenDevice(const std::string& path, OpenedFile* out) {
  // O_NONBLOCK keeps the open from waiting.
  const int fd = RetryOnEintr(
      [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) return Failure(errno == ENXIO ? ENOENT : errno);  // no controlling terminal
  out->handle = fd;
  out->charDevice = true;
  AdoptDevice(fd);
  return {};
}

// O_NONBLOCK keeps a FIFO without a writer from holding the open up; a regular file reads the
// same with it, and a character device keeps it for its reads (AdoptDevice).
constexpr int kOpenReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

HostStatus LinuxFileSystem::OpenByPath(const std::string& absolute, OpenedFile* out) {
  const int fd = RetryOnEintr([&] { return ::open(absolute.c_str(), kOpenReadFlags); });
  return AcceptOpened(fd, nullptr, std::string_view(absolute).substr(absolute.rfind('/') + 1), out);
}

HostStatus LinuxFileSystem::OpenInFolder(DirectoryIndex::Listing* listing,
                                         std::string_view dos_name, OpenedFile* out) {
  if (read_ahead_.running() && read_ahead_.TakeSettled(*listing, dos_name, out)) return {};
  for (int attempt = 0;; ++attempt) {
    const char* host_name = nullptr;
    if (HostStatus found = FindInFolder(&listing, dos_name, &host_name); !found.ok()) return found;
    const bool listed = host_name != unlisted_name_.c_str();
    if (listed && read_ahead_.running() && read_ahead_.TakeListing(*listing, host_name, out)) {
      return {};
    }
    const int fd = DirectoryIndex::OpenIn(*listing, host_name, kOpenReadFlags);
    if (fd >= 0 || errno != ENOENT || !listed || attempt > 0) {
      return AcceptOpened(fd, listing, host_name, out);
    }
    // The kept spelling is gone: the case may have changed on disk since the folder was read.
    if (HostStatus status; !RereadLastFolder(&listing, &status)) return status;
  }
}

bool LinuxFileSystem::RereadLastFolder(DirectoryIndex::Listing** listing, HostStatus* status) {
  int err = 0;
  *listing = names_.index().Reread(*listing, &err);
  if (*listing == nullptr) {
    last_listing_ = nullptr;
    *status = FolderFailure(err);
    return false;
  }
  RememberListing(*listing);
  return true;
}

HostStatus LinuxFileSystem::FindInFolder(DirectoryIndex::Listing** listing,
                                         std::string_view dos_name, const char** host_name) {
  *host_name = DirectoryIndex::Find(**listing, dos_name);
  if (*host_name != nullptr) return {};
  // Not kept: the folder is read again if it changed since it was read.
  DirectoryIndex& index = names_.index();
  const uint64_t generation = index.generation();
  int err = 0;
  *listing = index.Recheck(*listing, &err);
  if (*listing == nullptr) {
    last_listing_ = nullptr;
    return FolderFailure(err);
  }
  if (index.generation() != generation) {
    RememberListing(*listing);
    *host_name = DirectoryIndex::Find(**listing, dos_name);
    if (*host_name != nullptr) return {};
  }
  // Not in the folder (yet): the name as it stands.
  unlisted_name_.assign(dos_name);
  *host_name = unlisted_name_.c_str();
  return {};
}

HostStatus LinuxFileSystem::AcceptOpened(int fd, DirectoryIndex::Listing* listing,
                                         std::string_view host_name, OpenedFile* out) {
  if (fd < 0) {
    int err = errno == ENXIO ? ENOENT : errno;  // a socket
    return Failure(err, err == ENOTDIR);
  }
  UniqueFd opened(fd);
  struct stat info;
  if (::fstat(fd, &info) != 0) return Failure(errno);
  if (S_ISDIR(info.st_mode)) return Failure(EISDIR);
  if (!S_ISCHR(info.st_mode) && !S_ISREG(info.st_mode)) return Failure(ENOENT);
  if (listing != nullptr && host_name.data() == unlisted_name_.c_str()) {
    names_.index().Add(DirectoryIndex::FolderOf(*listing), unlisted_name_);
  }
  *out = OpenedFile{};
  // The entry as a search of this path would find it now: the same walk to the same host entry,
  // and stat of it gives what fstat gave.
  if (S_ISREG(info.st_mode))
    out->statusKnown = EntryFromStatus(info, host_name, 0xFF, &out->status);
  out->handle = opened.Release();
  out->charDevice = S_ISCHR(info.st_mode);
  if (out->charDevice) AdoptDevice(fd);
  return {};
}

void LinuxFileSystem::AdoptDevice(int fd) {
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
  // A file without its owner's write bit is read-only, as the search shows it: it is refused
  // whoever runs, root too, so a catalogue the sysop froze stays as it is under any user.
  if (S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0 && (extra_flags & O_CREAT) == 0) {
    ::close(fd);
    return Failure(EACCES);
  }
  ClearNonBlocking(fd);
  out->handle = fd;
  out->charDevice = S_ISCHR(info.st_mode);
  return {};
}

}  // namespace

HostStatus LinuxFileSystem::OpenWriteOnce(const std::string& dos_path, OpenedFile* out) {
  NameResolver::HostPath where;
  HostStatus status = names_.Resolve(dos_path, true, &where);
  if (!status.ok()) return status;
  status = OpenForWriting(where.path, 0, out);
  if (status.ok() && !where.listed && !where.device) names_.index().Add(where.folder, where.name);
  return status;
}

HostStatus LinuxFileSystem::CreateOnce(const std::string& dos_path, OpenedFile* out) {
  NameResolver::HostPath where;
  HostStatus status = names_.Resolve(dos_path, false, &where);
  if (!status.ok()) return status;
  if (where.device) return OpenForWriting(where.path, 0, out);
  // Nothing to create under a name that ends in "\": the folder is opened as it stands, so a
  // folder is refused with EISDIR and a file with ENOTDIR.
  if (where.dosName.empty()) return OpenForWriting(where.path, 0, out);
  // The new file gets the DOS name, upper-cased, whatever entries of other case exist.
  const std::string name = UpperAscii(where.dosName);
  status = OpenForWriting(JoinHost(where.folder, name), O_CREAT, out);
  if (status.ok()) names_.index().Add(where.folder, name);
  return status;
}

// ---------------------------------------------------------------------------------------------
// Reading and writing

HostStatus LinuxFileSystem::Read(int handle, void* buf, size_t n, size_t* got) {
  handle = read_ahead_.RealHandle(handle);
  if (handle < 0) {
    *got = 0;
    return Failure(errno);
  }
  if (read_ahead_.ReadsFirst(handle)) return read_ahead_.ReadListing(buf, n, got);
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

bool LinuxFileSystem::InputReady(int handle) {
  if (ReadAheadHandover::IsSettled(handle)) return true;  // a regular file
  return input_devices_.count(handle) == 0 || InputDeviceReady(handle);
}

HostStatus LinuxFileSystem::Write(int handle, const void* buf, size_t n, size_t* wrote) {
  handle = read_ahead_.RealHandle(handle);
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

HostStatus LinuxFileSystem::TruncateHere(int handle) {
  handle = read_ahead_.RealHandle(handle);
  if (handle < 0) return Failure(errno);
  struct stat info;
  if (::fstat(handle, &info) != 0) return Failure(errno);
  if (!S_ISREG(info.st_mode)) return {};
  off_t here = ::lseek(handle, 0, SEEK_CUR);
  if (here < 0) return Failure(errno);
  if (RetryOnEintr([&] { return ::ftruncate(handle, here); }) != 0) return Failure(errno);
  return {};
}

HostStatus LinuxFileSystem::Close(int handle) {
  if (ReadAheadHandover::IsSettled(handle)) return read_ahead_.CloseSettled(handle);
  if (read_ahead_.ReadsFirst(handle) && read_ahead_.LetGoListing(handle)) return {};
  if (input_devices_.erase(handle) != 0) ReleaseInputDevice(handle);
  if (!replacements_.empty()) replacements_.Abandon(handle);
  // Not retried: on Linux the handle is gone even when close reports EINTR.
  if (::close(handle) != 0 && errno != EINTR) return Failure(errno);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Replacing a file in one step

bool LinuxFileSystem::OpenReplacement(const std::string& dos_path, OpenedFile* out) {
  NameResolver::HostPath where;
  HostStatus resolved = names_.Resolve(dos_path, true, &where);
  if (OutOfDescriptors(resolved.err)) {
    GiveUpKeptDescriptors();
    resolved = names_.Resolve(dos_path, true, &where);
  }
  if (!resolved.ok() || where.device || where.dosName.empty()) return false;
  const std::string name = where.listed ? where.name : UpperAscii(where.dosName);
  const auto lock = output_locks_.find(where.folder + "/" + UpperAscii(where.dosName));
  const bool locked = lock != output_locks_.end() && lock->second.fd.valid();
  return replacements_.Open(where.folder, name, locked, UpperAscii(where.dosName), out);
}

LinuxFileSystem::~LinuxFileSystem() { GiveUpWriteLocks(); }

void LinuxFileSystem::GiveUpWriteLocks() {
  SetLockFileToRemoveAtCrash(nullptr);
  for (auto& [file, lock] : output_locks_) ReleaseOutputLock(&lock);
  output_locks_.clear();
}

HostStatus LinuxFileSystem::LockForWriting(const std::string& dos_path, std::string* holder) {
  NameResolver::HostPath where;
  // A folder on the way that is missing holds nothing to lock: the opening fails there.
  if (!names_.Resolve(dos_path, false, &where).ok() || where.device || where.dosName.empty())
    return {};
  const std::string key = where.folder + "/" + UpperAscii(where.dosName);
  if (output_locks_.count(key) != 0) return {};
  OutputLock lock;
  int err = TakeOutputLock(where.folder, UpperAscii(where.dosName), &lock, holder);
  if (OutOfDescriptors(err)) {
    GiveUpKeptDescriptors();
    err = TakeOutputLock(where.folder, UpperAscii(where.dosName), &lock, holder);
  }
  if (err != 0) return HostStatus{err, false};
  OutputLock& kept = output_locks_[key];
  kept = std::move(lock);
  // A signal or a crash that ends the run takes the lock file away too; only a kill leaves
  // it, for the next run to take over. (The run writes one output, the catalogue.)
  if (!kept.path.empty()) SetLockFileToRemoveAtCrash(kept.path.c_str());
  return {};
}

HostStatus LinuxFileSystem::CommitReplacement(int handle) {
  return replacements_.Commit(handle, names_.index());
}

HostStatus LinuxFileSystem::CutBack(int handle, int64_t size) {
  handle = read_ahead_.RealHandle(handle);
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

std::unique_ptr<SearchFolder> LinuxFileSystem::MakeSearchFolder() {
  return std::make_unique<IndexedSearchFolder>(names_);
}

// ---------------------------------------------------------------------------------------------
// Setting up

std::unique_ptr<LinuxFileSystem> LinuxFileSystem::Make(const EnvLookup& env, const std::string& cwd,
                                                       std::string* error, size_t cached_folders) {
  if (cwd.empty() || cwd[0] != '/') {
    *error = "the working directory \"" + cwd + "\" is not an absolute path";
    return nullptr;
  }
  std::unique_ptr<LinuxFileSystem> fs(new LinuxFileSystem(cached_folders));
  const std::string work = CleanAbsolute(cwd);
  fs->read_ahead_.TakeSetting(env("KORVANTX_READ_AHEAD"));
  if (!fs->names_.BuildDrives(env, work)) {
    const std::string& c = fs->names_.DriveFolder('C');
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
  if (fs && !fs->read_ahead_.setting_warning().empty()) {
    const std::string line = fs->read_ahead_.setting_warning() + "\n";
    WriteAll(kStderrHandle, line.data(), line.size());
  }
  return fs;
}

std::unique_ptr<FileSystem> FileSystemForProcess(std::string* why) {
  return LinuxFileSystem::FromProcess(why);
}

}  // namespace korvantx::host
