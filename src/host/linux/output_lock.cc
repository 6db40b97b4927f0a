/*
 * Keeps cooperating processes from writing the same output at once, by a non-blocking flock on a
 * hidden file beside it. The open descriptor is the lock: the caller gets it through fd, and
 * closing it lets go. The winner writes its pid and the time into the file, and a loser reads them
 * back as holder.
 */
#include "host/linux/output_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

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
  // A failed read gives -1, so the loop is skipped and the text stays empty.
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
    // Without O_CLOEXEC a program started by exec would inherit the descriptor and keep the lock
    // held.
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::string OutputLockName(const std::string& name) { return "." + name + ".korvantx-lock"; }

int TakeOutputLock(const std::string& folder, const std::string& name, int* fd,
                   std::string* holder) {
  *fd = -1;
  holder->clear();
  const std::string path =
      (folder.empty() || folder.back() != '/' ? folder + "/" : folder) + OutputLockName(name);
  bool writable = true;
  // No O_TRUNC: until flock succeeds, the text may be another holder's.
  int lock = Open(path, O_RDWR | O_CREAT);
  if (lock < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    writable = false;
    // flock needs no write access, so a read-only descriptor will do, even the folder's.
    lock = Open(path, O_RDONLY);
    if (lock < 0) lock = Open(folder, O_RDONLY | O_DIRECTORY);
  }
  if (lock < 0) return errno;
  int taken;
  do {
    taken = ::flock(lock, LOCK_EX | LOCK_NB);
  } while (taken != 0 && errno == EINTR);
  if (taken != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) *holder = ReadHolder(lock);
    ::close(lock);
    // The file system cannot lock: success is returned with *fd still -1, so the caller goes on
    // unlocked.
    if (err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS) return 0;
    return err;
  }
  if (writable) {
    const std::string text = HolderText() + "\n";
    if (::ftruncate(lock, 0) == 0) {
      [[maybe_unused]] const ssize_t wrote = ::pwrite(lock, text.data(), text.size(), 0);
    }
  }
  *fd = lock;
  return 0;
}

}  // namespace korvantx::host
