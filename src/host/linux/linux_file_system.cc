#include "host/linux/linux_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/ascii.h"
#include "host/linux/output_lock.h"
#include "host/linux/resolution.h"
#include "host/linux/retry.h"
#include "host/linux/search.h"
#include "host/linux/terminal_posix.h"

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

// A last part that the remembered folder can take as it stands: what the full-path rules
// leave of a name (upper-cased, no separator, no wildcard, not "." or ".."), and no device.
bool PlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '*' || c == '?' || (c >= 'a' && c <= 'z')) return false;
  }
  return DosDeviceOf(name) == DosDevice::kNone;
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
  budget_.Close();
  index_.CloseKeptDescriptors();
  EndReadAhead();
}

HostStatus LinuxFileSystem::OpenRead(const std::string& dos_path, OpenedFile* out) {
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
    if (PlainName(name)) return OpenInFolder(last_listing_, name, nullptr, out);
  }

  DosPath dos;
  if (ParseDosPath(*this, dos_path, &dos) != DosPathStatus::kOk) return Failure(ENOENT, true);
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
  return OpenInFolder(where.listing, where.dosName, nullptr, out);
}

HostStatus LinuxFileSystem::OpenInFolder(DirectoryIndex::Listing* listing,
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
      // The listing of an area prepared ahead: opened by a thread, the same file by the same
      // host name.
      struct stat opened;
      if (const int fd =
              read_ahead_->TakeListing(DirectoryIndex::NamesOf(*listing), host_name, &opened);
          fd >= 0) {
        *out = OpenedFile{};
        out->statusKnown = EntryFromStatus(opened, host_name, 0xFF, &out->status);
        out->handle = fd;
        return {};
      }
      // Settled ahead: the threads' status stands for the open, the status and the close.
      int slot = 0;
      while (slot < kSettledSlots && settled_[slot].used) ++slot;
      struct stat info;
      if (slot < kSettledSlots &&
          read_ahead_->Take(DirectoryIndex::NamesOf(*listing), host_name, &info)) {
        SettledFile& file = settled_[slot];
        file.used = true;
        file.fd = -1;
        file.path.assign(DirectoryIndex::FolderOf(*listing));
        if (file.path.empty() || file.path.back() != '/') file.path.push_back('/');
        file.path.append(host_name);
        *out = OpenedFile{};
        out->statusKnown = EntryFromStatus(info, host_name, 0xFF, &out->status);
        out->handle = kSettledBase + slot;
        return {};
      }
    }
    fd = DirectoryIndex::OpenIn(*listing, host_name, kFlags);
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
  if (!S_ISCHR(info.st_mode) && !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Failure(ENOENT);
  }
  if (listing != nullptr && host_name == unlisted_name_.c_str()) {
    index_.Add(DirectoryIndex::FolderOf(*listing), unlisted_name_);
  }
  *out = OpenedFile{};
  if (S_ISREG(info.st_mode)) {
    // The entry as a search of this path would find it now: the same walk to the same host
    // entry, and stat of it gives what fstat gave.
    const std::string_view name =
        host_name != nullptr ? std::string_view(host_name)
                             : std::string_view(*absolute).substr(absolute->rfind('/') + 1);
    out->statusKnown = EntryFromStatus(info, name, 0xFF, &out->status);
  }
  out->handle = fd;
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

// ---------------------------------------------------------------------------------------------
// Read-ahead

namespace {

// How many descriptors the read-ahead threads may hold at once: what the process's limit
// leaves beyond those open now and the room the run itself may take (every folder the index
// keeps, the four channels, a replacement and the folder it syncs, with some to spare).
struct ReadAheadRoom {
  size_t descriptors = 0;  // for the threads' opens
  size_t areas = 0;        // areas prepared ahead at once, two descriptors each
};

ReadAheadRoom ReadAheadDescriptors(size_t threads, size_t kept_folders) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
  if (limit.rlim_cur == RLIM_INFINITY) return {threads, ReadAheadPool::kMostAreasAhead};
  size_t open_now = 0;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(fds)) {
      if (entry->d_name[0] != '.') ++open_now;
    }
    ::closedir(fds);
  } else {
    open_now = 64;
  }
  // The threads' own two of the listing under way, and of the one before it; for the areas
  // ahead, the pointer file and the folder above the areas.
  const size_t reserve = open_now + kept_folders + 16 + 4 + 2;
  if (limit.rlim_cur <= reserve) return {};
  ReadAheadRoom room;
  const size_t left = limit.rlim_cur - reserve;
  room.descriptors = std::min<size_t>(threads, left);
  // Areas ahead only where a few of them fit: each holds its folder and its listing.
  const size_t areas = (left - room.descriptors) / 2;
  room.areas = areas >= 4 ? std::min(areas, ReadAheadPool::kMostAreasAhead) : 0;
  return room;
}

}  // namespace

void LinuxFileSystem::ReadAhead(int handle, const FoundEntry* status, std::string_view dos_folder) {
  if (read_ahead_threads_ == 0 || read_ahead_stopped_) return;
  // A short listing names a few dozen files: handing it over costs the run more (the threads
  // woken, their descriptors made and given back) than it saves.
  constexpr int64_t kMinListingBytes = 8192;
  // Only a regular file's opening learns its status.
  if (status == nullptr || status->size < kMinListingBytes) return;
  const int real = RealHandle(handle);
  if (real < 0) return;
  DosPath dos;
  if (ParseDosPath(*this, dos_folder, &dos) != DosPathStatus::kOk) return;
  index_.BeginWalk();
  // The folders of a listing just opened are kept in the index: this walk reads nothing.
  std::string folder;
  size_t walked = 0;
  if (ResolveFolders(dos, &folder, &walked) != 0) return;
  if (!dos.Name().empty()) {
    // The last part is a folder too, matched as the entries' path will match it.
    std::string name;
    if (index_.Match(folder, dos.Name(), &name) != 0) return;
    folder = JoinHost(folder, name);
  }
  // The entries' folder, read now rather than at the first entry: the threads look the
  // entries up in the very names the run matches them in.
  int err = 0;
  DirectoryIndex::Listing* listing = index_.Get(folder, &err);
  if (listing == nullptr || !MakeReadAhead()) return;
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

bool LinuxFileSystem::MakeReadAhead() {
  if (read_ahead_) return true;
  // Threads for a cold disk only where the number was not asked for.
  const size_t for_the_disk = read_ahead_chosen_ ? 0 : ReadAheadPool::ThreadsForTheDisk();
  const ReadAheadRoom room =
      ReadAheadDescriptors(read_ahead_threads_ + for_the_disk, index_.capacity());
  if (room.descriptors == 0) {
    read_ahead_stopped_ = true;  // no room beside the run's own
    return false;
  }
  // On a machine of few cores the threads the machine gave probe each listing first; as
  // many as were asked for settle whatever they find.
  read_ahead_ = std::make_unique<ReadAheadPool>(read_ahead_threads_, room.descriptors,
                                                !read_ahead_chosen_ && ReadAheadPool::FewCores(),
                                                for_the_disk);
  read_ahead_->SetAreasAhead(room.areas);
  index_.SetPrepared(read_ahead_.get());
  return true;
}

namespace {

// The drive table as a parse of a DOS path needs it, copied once for the read-ahead's threads:
// it stays as the run's, which never changes during a run.
class FixedDrives final : public DriveView {
 public:
  explicit FixedDrives(const DriveTable<PosixDrives>& drives) : drives_(drives) {}
  bool DriveExists(char drive) const override { return drives_.DriveExists(drive); }
  char CurrentDrive() const override { return drives_.CurrentDrive(); }
  bool CurrentDirectory(char drive, std::string* dir) const override {
    return drives_.CurrentDirectory(drive, dir);
  }

 private:
  const DriveTable<PosixDrives> drives_;
};

}  // namespace

void LinuxFileSystem::ReadAheadAreas(const AreaHint& hint) {
  if (read_ahead_threads_ == 0 || read_ahead_stopped_) return;
  if (read_ahead_ && read_ahead_->EnterArea(hint.listing, hint.nextLineAt)) return;
  // A plan that found no area to prepare is not made again at once: in a pointer file whose
  // areas lie in folders of their own, or all in one, planning at every area would only cost.
  if (read_ahead_ && areas_planned_before_ && read_ahead_->areas_planned() == 0) {
    if (++barren_hints_ < kBarrenHints) return;
  }
  barren_hints_ = 0;
  // Planned from here: the folder that holds this area's folder, as the index keeps it.
  DosPath dos;
  if (ParseDosName(*this, hint.listing, &dos) != DosPathStatus::kOk || dos.namesFolder ||
      dos.FolderCount() == 0) {
    return;
  }
  std::string folder;
  DirectoryIndex::Listing* parent = nullptr;
  if (!ResolveKeptFolders(dos, dos.FolderCount() - 1, &folder, &parent) ||
      DirectoryIndex::Descriptor(*parent) < 0 || !MakeReadAhead()) {
    return;
  }
  if (!drives_view_) drives_view_ = std::make_shared<const FixedDrives>(drives_);
  const int pointer = RealHandle(hint.pointerHandle);
  if (pointer < 0) return;
  ReadAheadPool::AreaPlan plan;
  plan.pointerFd = ::fcntl(pointer, F_DUPFD_CLOEXEC, 0);
  plan.parentFd = ::fcntl(DirectoryIndex::Descriptor(*parent), F_DUPFD_CLOEXEC, 0);
  if (plan.pointerFd < 0 || plan.parentFd < 0) {
    if (plan.pointerFd >= 0) ::close(plan.pointerFd);
    if (plan.parentFd >= 0) ::close(plan.parentFd);
    return;
  }
  plan.from = hint.nextLineAt;
  plan.unixLines = hint.unixLines;
  plan.drives = drives_view_;
  plan.drive = dos.drive;
  plan.parentParts.assign(dos.parts.begin(),
                          dos.parts.begin() + static_cast<std::ptrdiff_t>(dos.FolderCount() - 1));
  plan.parentFolder = std::move(folder);
  plan.parentNames = DirectoryIndex::SharedNamesOf(*parent);
  plan.runPart = dos.parts[dos.FolderCount() - 1];
  read_ahead_->PlanAreas(std::move(plan));
  areas_planned_before_ = true;
}

void LinuxFileSystem::EndReadAhead() {
  read_ahead_stopped_ = true;
  index_.SetPrepared(nullptr);
  if (read_ahead_) read_ahead_->Stop();
}

void LinuxFileSystem::StopReadAhead() { EndReadAhead(); }

std::unique_ptr<FileSystem> FileSystemForProcess(std::string* why) {
  return LinuxFileSystem::FromProcess(why);
}

}  // namespace korvantx::host
