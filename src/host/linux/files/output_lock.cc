#include "host/linux/files/output_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <utility>

namespace korvantx::host {
namespace {

// What the holder writes into the lock file: who it is and since when, in local time.
std::string HolderText() {
  std::string text = "korvantx process " + std::to_string(::getpid());
  const time_t now = ::time(nullptr);
  struct tm local {};
  char when[32];
  if (::localtime_r(&now, &local) != nullptr &&
      std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local) != 0) {
    text += " since ";
    text += when;
  }
  return text;
}

// The holder's text from the lock file: its first line, printable bytes only.
std::string ReadHolder(int fd) {
  char bytes[160];
  const ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
  std::string text;
  for (ssize_t i = 0; i < got; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n') break;
    if (c >= 0x20 && c < 0x7F) text.push_back(static_cast<char>(c));
  }
  return text;
}

int Open(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Whether `path` names the file open as `fd` (not a link to it, not another file).
bool NamesFile(const std::string& path, int fd) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

std::string OutputLockName(const std::string& name) { return "." + name + ".korvantx-lock"; }

namespace {

// The descriptor to lock `path` through: the lock file, made when missing; where the folder
// lets no file be made, a lock file already there, else the folder itself. *writable when the
// holder may write itself in, *named when it is the lock file.
UniqueFd OpenToLock(const std::string& folder, const std::string& path, bool* writable,
                    bool* named) {
  *writable = true;
  *named = true;
  UniqueFd fd(Open(path, O_RDWR | O_CREAT));
  if (!fd.valid() && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    *writable = false;
    fd.Reset(Open(path, O_RDONLY));
    if (!fd.valid()) {
      *named = false;
      fd.Reset(Open(folder, O_RDONLY | O_DIRECTORY));
    }
  }
  return fd;
}

// Locks `fd` without waiting: 0, or the errno of the refusal.
int LockNow(int fd) {
  int taken;
  do {
    taken = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (taken != 0 && errno == EINTR);
  return taken == 0 ? 0 : errno;
}

// The holder's text written into the lock file it holds.
void WriteHolder(int fd) {
  const std::string text = HolderText() + "\n";
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t wrote = ::pwrite(fd, text.data(), text.size(), 0);
  }
}

}  // namespace

int TakeOutputLock(const std::string& folder, const std::string& name, OutputLock* lock,
                   std::string* holder) {
  *lock = OutputLock{};
  holder->clear();
  const std::string path =
      (folder.empty() || folder.back() != '/' ? folder + "/" : folder) + OutputLockName(name);
  // Each pass that finds the name no longer naming the file it locked follows a run that took
  // the lock and gave it up meanwhile; past this many the lock counts as held by another.
  constexpr int kPasses = 100;
  for (int pass = 0; pass < kPasses; ++pass) {
    bool writable = true;
    bool named = true;  // the descriptor is the lock file, not the folder
    UniqueFd fd = OpenToLock(folder, path, &writable, &named);
    if (!fd.valid()) return errno;
    if (const int err = LockNow(fd.get()); err != 0) {
      if (err == EWOULDBLOCK) *holder = ReadHolder(fd.get());
      fd.Reset();
      if (err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS) return 0;
      return err;
    }
    // The holder removed the file between this run's open and its lock: the lock held is on a
    // file no other run will open. The name is opened anew.
    if (named && !NamesFile(path, fd.get())) continue;
    if (writable) WriteHolder(fd.get());
    lock->fd = std::move(fd);
    if (named) lock->path = path;
    return 0;
  }
  return EWOULDBLOCK;
}

void ReleaseOutputLock(OutputLock* lock) {
  // Removed while still held, so no run can lock this file and then find it gone.
  if (lock->fd.valid() && !lock->path.empty() && NamesFile(lock->path, lock->fd.get())) {
    ::unlink(lock->path.c_str());
  }
  *lock = OutputLock{};
}

}  // namespace korvantx::host
