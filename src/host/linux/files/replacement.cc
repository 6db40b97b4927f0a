#include "host/linux/files/replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "host/linux/calls/retry.h"
#include "host/linux/names/directory_index.h"
#include "host/terminal.h"

namespace korvantx::host {

namespace {

std::string InFolder(const std::string& folder, const std::string& name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// The replacements of `name` begin so; each run adds its process number.
std::string ReplacementPrefix(const std::string& name) { return "." + name + ".korvantx-new"; }

// Removes what runs that were killed left behind in `folder`: every replacement of `name`.
void RemoveLeftovers(const std::string& folder, const std::string& name) {
  const std::string prefix = ReplacementPrefix(name);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> leftovers;
  while (const struct dirent* entry = ::readdir(dir)) {
    if (std::string_view(entry->d_name).substr(0, prefix.size()) == prefix) {
      leftovers.emplace_back(entry->d_name);
    }
  }
  for (const std::string& leftover : leftovers) ::unlinkat(::dirfd(dir), leftover.c_str(), 0);
  ::closedir(dir);
}

}  // namespace

Replacements::~Replacements() { ForgetAtCrash(); }

void Replacements::ForgetAtCrash() {
  if (remove_at_crash_.empty()) return;
  SetFileToRemoveAtCrash(nullptr, nullptr);
  remove_at_crash_.clear();
}

bool Replacements::Open(const std::string& folder, const std::string& name, bool locked,
                        const std::string& shown, OpenedFile* out) {
  const std::string target = InFolder(folder, name);
  struct stat old;
  bool exists = false;
  if (::lstat(target.c_str(), &old) == 0) {
    // A link, or a file other names share: only writing in place keeps what they point at.
    if (!S_ISREG(old.st_mode) || old.st_nlink > 1) return false;
    exists = true;
  } else if (errno != ENOENT) {
    return false;
  }
  const std::string temp =
      InFolder(folder, ReplacementPrefix(name) + "-" + std::to_string(::getpid()));
  // What killed runs left behind goes first, when this run holds the lock (otherwise only a
  // file of its own name, which no live run can be writing); O_EXCL and O_NOFOLLOW then make
  // sure the file written is the one made here, never a link planted under that name.
  if (locked) {
    RemoveLeftovers(folder, name);
  } else {
    ::unlink(temp.c_str());
  }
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
  open_[fd] = Replacement{temp, target, folder, name};
  ForgetAtCrash();
  remove_at_crash_ = temp;
  // A catalogue that was not there is said to be not written rather than left as it was.
  left_line_ =
      exists ? "korvantx: " + shown + " left as it was" : "korvantx: no " + shown + " was written";
  SetFileToRemoveAtCrash(remove_at_crash_.c_str(), left_line_.c_str());
  *out = OpenedFile{};
  out->handle = fd;
  return true;
}

HostStatus Replacements::Commit(int handle, DirectoryIndex& index) {
  auto found = open_.find(handle);
  if (found == open_.end()) return {};
  const Replacement replacement = std::move(found->second);
  open_.erase(found);
  ForgetAtCrash();
  if (RetryOnEintr([&] { return ::fsync(handle); }) != 0 ||
      ::rename(replacement.temp.c_str(), replacement.target.c_str()) != 0) {
    const int err = errno;
    ::unlink(replacement.temp.c_str());
    return HostStatus{err, false};
  }
  // The rename itself reaches the disk with the folder. A folder that cannot be synced
  // changes nothing: the new name is in place for every reader already.
  const int folder = ::open(replacement.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    (void)RetryOnEintr([&] { return ::fsync(folder); });
    ::close(folder);
  }
  index.Add(replacement.folder, replacement.name);
  return {};
}

void Replacements::Abandon(int handle) {
  auto found = open_.find(handle);
  if (found == open_.end()) return;
  ForgetAtCrash();
  ::unlink(found->second.temp.c_str());
  open_.erase(found);
}

}  // namespace korvantx::host
