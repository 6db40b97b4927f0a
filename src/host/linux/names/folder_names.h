// The names of one host folder as read from the disk, and the status that tells whether they
// are still what the folder holds. Shared by the folder index of the file system and by the
// read-ahead threads, which keep the same kind of listing for their own use.
#ifndef KORVANTX_HOST_LINUX_NAMES_FOLDER_NAMES_H_
#define KORVANTX_HOST_LINUX_NAMES_FOLDER_NAMES_H_

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/linux/calls/host_calls.h"

namespace korvantx::host {

// A folder's status as far as a change of its entries shows in it: device, inode, size,
// modification and change time to the nanosecond. Compared with what it was when the names
// were read, never with the clock.
struct FolderStatus {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FolderStatus Of(const struct stat& info);
  bool operator==(const FolderStatus& other) const;
};

// The block a folder is read through: made once and reused, since a fresh zeroed block for
// every folder costs more than the reading itself in a base of many small folders.
class FolderReadBlock {
 public:
  static constexpr size_t kSize = size_t{1} << 16;
  explicit FolderReadBlock(size_t size = kSize) : size_(size) {}
  char* get();
  size_t size() const { return size_; }

 private:
  size_t size_;
  std::unique_ptr<char[]> block_;
};

// Reads the folder open as `fd` from its current position to its end through `block`, and
// calls `each` with every name but "." and "..". Returns 0 or the errno of the read; ECANCELED
// when `cancelled` (a flag that only goes from false to true) is set before a block is read.
template <typename Each>
int ReadFolderEntries(int fd, FolderReadBlock& block, Each each,
                      const std::atomic<bool>* cancelled = nullptr) {
  char* const buffer = block.get();
  for (;;) {
    if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) return ECANCELED;
    const ssize_t got = Calls().ReadFolder(fd, buffer, block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name(entry->d_name);
      if (name != "." && name != "..") each(name);
    }
  }
}

// The entries of one folder (without "." and ".."): every name in one block, each followed by
// a NUL, with an open-addressing hash table of their upper-cased forms beside it (about 20
// bytes a name besides the name itself).
class FolderNames {
 public:
  // Reads the names of the folder open as `fd` from its current position to its end. Returns 0
  // or the errno of the read (ECANCELED once `cancelled` is set, as ReadFolderEntries); the
  // names read before a failure stay.
  int ReadFrom(int fd, FolderReadBlock& block, const std::atomic<bool>* cancelled = nullptr);

  // The name that DOS part `part` stands for: the entry spelt exactly so, else of the entries
  // whose upper-cased name is `part` upper-cased the first in byte order; null when none is.
  // NUL-terminated; valid until a name is added.
  const char* Find(std::string_view part) const;

  // Every name whose upper-cased form is `part` upper-cased (the entries Find chooses among),
  // in byte order, in *names.
  void CaseVariants(std::string_view part, std::vector<std::string>* names) const;

  // Adds a name not kept yet.
  void Add(std::string_view name);

  // Every name in byte order (sorted at the first call; matching needs no order).
  const std::vector<uint32_t>& SortedOffsets();
  const char* NameAt(uint32_t offset) const { return arena_.data() + offset; }

  size_t count() const { return order_.size(); }
  // About how many bytes of memory the names take.
  size_t bytes() const {
    return arena_.capacity() + order_.capacity() * sizeof(uint32_t) +
           table_.capacity() * sizeof(uint64_t);
  }

 private:
  void Append(std::string_view name);
  void Insert(uint32_t offset);
  void Rehash();

  std::string arena_;
  std::vector<uint32_t> order_;  // offsets of the names; in byte order once `sorted_`
  bool sorted_ = false;
  // (hash << 32) | (offset + 1); 0 is an empty slot.
  std::vector<uint64_t> table_;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_NAMES_FOLDER_NAMES_H_
