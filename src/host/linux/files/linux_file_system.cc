#include "host/linux/files/linux_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "host/ascii.h"
#include "host/linux/calls/retry.h"
#include "host/linux/calls/unique_fd.h"
#include "host/linux/files/output_lock.h"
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
  index_.CloseKeptDescriptors();
  EndReadAhead();
}

HostStatus LinuxFileSystem::OpenRead(const std::string& dos_path, OpenedFile* out) {
  entry_line_ = std::exchange(next_entry_line_, 0);
  return WithDescriptorsGivenUp([&] { return OpenReadOnce(dos_path, out); });
}

HostStatus LinuxFileSystem::OpenWrite(const std::string& dos_path, OpenedFile* out) {
  return WithDescriptorsGivenUp([&] { return OpenWriteOnce(dos_path, out); });
}

HostStatus LinuxFileSystem::Create(const std::string& dos_path, OpenedFile* out) {
  return WithDescriptorsGivenUp([&] { return CreateOnce(dos_path, out); });
}

HostStatus LinuxFileSystem::OpenReadOnce(const std::string& dos_path, OpenedFile* out) {
  // The next entry of the folder just used: the same DOS folder, so the same host folder,
  // since the walk that found it is kept as long as the index generation stands.
  if (last_listing_ != nullptr && last_generation_ == index_.generation() &&
      FolderOfFullDosPath(dos_path) == last_dos_folder_) {
    const std::string_view name = NameOfFullDosPath(dos_path);
    if (UpperPlainName(name)) {
      const std::string folder = DirectoryIndex::FolderOf(*last_listing_);
      const HostStatus status = OpenInFolder(last_listing_, name, nullptr, out);
      // The folder itself is gone (renamed): the path is walked anew below.
      if (!FolderGone(status, folder)) return status;
    }
  }

  DosPath dos;
  if (ParseDosPath(*this, dos_path, &dos) != DosPathStatus::kOk) return Failure(ENOENT, true);
  for (bool again = false;; again = true) {
    HostPath where;
    HostStatus status = Resolve(dos, true, &where);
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
    last_dos_folder_ = dos.FolderText();
    status = OpenInFolder(where.listing, where.dosName, nullptr, out);
    // The folder found was renamed before its file was opened: the path is walked once more
    // before the failure stands.
    if (again || where.walkedAgain || !FolderGone(status, where.folder)) return status;
    RereadWay(dos);
  }
}

// O_NONBLOCK keeps a FIFO without a writer from holding the open up; a regular file reads the
// same with it, and a character device keeps it for its reads (AdoptDevice).
constexpr int kOpenReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

HostStatus LinuxFileSystem::OpenInFolder(DirectoryIndex::Listing* listing,
                                         std::string_view dos_name, const std::string* absolute,
                                         OpenedFile* out) {
  if (absolute != nullptr) {
    const int fd = RetryOnEintr([&] { return ::open(absolute->c_str(), kOpenReadFlags); });
    return AcceptOpened(fd, nullptr, std::string_view(*absolute).substr(absolute->rfind('/') + 1),
                        out);
  }
  if (read_ahead_ != nullptr && TakeSettled(*listing, dos_name, out)) return {};
  for (int attempt = 0;; ++attempt) {
    const char* host_name = nullptr;
    if (HostStatus found = FindInFolder(&listing, dos_name, &host_name); !found.ok()) return found;
    const bool listed = host_name != unlisted_name_.c_str();
    if (listed && read_ahead_ != nullptr) {
      // The listing of an area prepared ahead: opened by a thread, the same file by the same
      // host name.
      struct stat opened;
      std::string bytes;
      if (UniqueFd taken = read_ahead_->TakeListing(DirectoryIndex::NamesOf(*listing), host_name,
                                                    &opened, &bytes);
          taken.valid()) {
        const int fd = taken.Release();
        *out = OpenedFile{};
        out->statusKnown = EntryFromStatus(opened, host_name, 0xFF, &out->status);
        out->handle = fd;
        // Its first reads come from what the thread read, the rest from the file (none when
        // the thread read it whole: a small listing is read as it was then); its close is the
        // threads' too.
        read_first_.handle = fd;
        read_first_.bytes.swap(bytes);
        read_first_.at = 0;
        read_first_.whole =
            opened.st_size >= 0 && read_first_.bytes.size() == static_cast<size_t>(opened.st_size);
        return {};
      }
    }
    const int fd = DirectoryIndex::OpenIn(*listing, host_name, kOpenReadFlags);
    if (fd >= 0 || errno != ENOENT || !listed || attempt > 0) {
      return AcceptOpened(fd, listing, host_name, out);
    }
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
}

bool LinuxFileSystem::TakeSettled(const DirectoryIndex::Listing& listing, std::string_view dos_name,
                                  OpenedFile* out) {
  // Settled ahead: the threads' status stands for the open, the status and the close, when
  // it is of this listing line's entry by this name in this reading of the folder.
  int slot = 0;
  while (slot < kSettledSlots && settled_[slot].used) ++slot;
  const char* host_name = nullptr;
  struct stat info;
  if (slot == kSettledSlots || !read_ahead_->Take(DirectoryIndex::NamesOf(listing), dos_name,
                                                  entry_line_, &host_name, &info)) {
    return false;
  }
  SettledFile& file = settled_[slot];
  file.used = true;
  file.fd = -1;
  file.path.assign(DirectoryIndex::FolderOf(listing));
  if (file.path.empty() || file.path.back() != '/') file.path.push_back('/');
  file.path.append(host_name);
  *out = OpenedFile{};
  out->statusKnown = EntryFromStatus(info, host_name, 0xFF, &out->status);
  out->handle = kSettledBase + slot;
  return true;
}

HostStatus LinuxFileSystem::FindInFolder(DirectoryIndex::Listing** listing,
                                         std::string_view dos_name, const char** host_name) {
  *host_name = DirectoryIndex::Find(**listing, dos_name);
  if (*host_name != nullptr) return {};
  // Not kept: the folder is read again if it changed since it was read.
  const uint64_t generation = index_.generation();
  int err = 0;
  *listing = index_.Recheck(*listing, &err);
  if (*listing == nullptr) {
    last_listing_ = nullptr;
    return Failure(err == ENOTDIR ? ENOTDIR : ENOENT, err == ENOENT || err == ENOTDIR);
  }
  if (index_.generation() != generation) {
    last_listing_ = *listing;
    last_generation_ = index_.generation();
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
    index_.Add(DirectoryIndex::FolderOf(*listing), unlisted_name_);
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
  HostPath where;
  HostStatus status = Resolve(dos_path, true, &where);
  if (!status.ok()) return status;
  status = OpenForWriting(where.path, 0, out);
  if (status.ok() && !where.listed && !where.device) index_.Add(where.folder, where.name);
  return status;
}

HostStatus LinuxFileSystem::CreateOnce(const std::string& dos_path, OpenedFile* out) {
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

int LinuxFileSystem::RealHandle(int handle) {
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

HostStatus LinuxFileSystem::Read(int handle, void* buf, size_t n, size_t* got) {
  handle = RealHandle(handle);
  if (handle < 0) {
    *got = 0;
    return Failure(errno);
  }
  if (handle == read_first_.handle) {
    // What the thread read first (when it read it), then on from the file, after it (the
    // descriptor's position stays at the start); nothing more when it read the whole file.
    if (read_first_.at < read_first_.bytes.size()) {
      *got = read_first_.bytes.copy(static_cast<char*>(buf), n, read_first_.at);
    } else if (read_first_.whole) {
      *got = 0;
    } else {
      const ssize_t r =
          RetryOnEintr([&] { return ::pread(handle, buf, n, static_cast<off_t>(read_first_.at)); });
      if (r < 0) {
        *got = 0;
        return Failure(errno);
      }
      *got = static_cast<size_t>(r);
    }
    read_first_.at += *got;
    return {};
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

bool LinuxFileSystem::InputReady(int handle) {
  if (IsSettled(handle)) return true;  // a regular file
  return input_devices_.count(handle) == 0 || InputDeviceReady(handle);
}

HostStatus LinuxFileSystem::Write(int handle, const void* buf, size_t n, size_t* wrote) {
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

HostStatus LinuxFileSystem::TruncateHere(int handle) {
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

HostStatus LinuxFileSystem::Close(int handle) {
  if (IsSettled(handle)) {
    SettledFile& file = settled_[handle - kSettledBase];
    if (!file.used) return Failure(EBADF);
    file.used = false;
    const int fd = file.fd;
    file.fd = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return Failure(errno);
    return {};
  }
  if (handle == read_first_.handle) {
    read_first_ = ReadFirst{};
    if (read_ahead_ != nullptr) {
      read_ahead_->LetGoListing(UniqueFd(handle));
      return {};
    }
  }
  if (input_devices_.erase(handle) != 0) ReleaseInputDevice(handle);
  if (!replacements_.empty()) replacements_.Abandon(handle);
  // Not retried: on Linux the handle is gone even when close reports EINTR.
  if (::close(handle) != 0 && errno != EINTR) return Failure(errno);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Replacing a file in one step

bool LinuxFileSystem::OpenReplacement(const std::string& dos_path, OpenedFile* out) {
  HostPath where;
  HostStatus resolved = Resolve(dos_path, true, &where);
  if (OutOfDescriptors(resolved.err)) {
    GiveUpKeptDescriptors();
    resolved = Resolve(dos_path, true, &where);
  }
  if (!resolved.ok() || where.device || where.dosName.empty()) return false;
  const std::string name = where.listed ? where.name : UpperAscii(where.dosName);
  const auto lock = output_locks_.find(where.folder + "/" + UpperAscii(where.dosName));
  const bool locked = lock != output_locks_.end() && lock->second.fd >= 0;
  return replacements_.Open(where.folder, name, locked, UpperAscii(where.dosName), out);
}

LinuxFileSystem::~LinuxFileSystem() { GiveUpWriteLocks(); }

void LinuxFileSystem::GiveUpWriteLocks() {
  SetLockFileToRemoveAtCrash(nullptr);
  for (auto& [file, lock] : output_locks_) ReleaseOutputLock(&lock);
  output_locks_.clear();
}

HostStatus LinuxFileSystem::LockForWriting(const std::string& dos_path, std::string* holder) {
  HostPath where;
  // A folder on the way that is missing holds nothing to lock: the opening fails there.
  if (!Resolve(dos_path, false, &where).ok() || where.device || where.dosName.empty()) return {};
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
  return replacements_.Commit(handle, index_);
}

HostStatus LinuxFileSystem::CutBack(int handle, int64_t size) {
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

std::unique_ptr<FileSystem> FileSystemForProcess(std::string* why) {
  return LinuxFileSystem::FromProcess(why);
}

}  // namespace korvantx::host
