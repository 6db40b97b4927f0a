/*
 * Names lie end to end in one arena and are known by their offset in it, so the order list and the
 * hash table stay right when the arena moves as it grows. A bulk read appends names and then
 * builds the table once, while a single add updates order and table at each call. Sorting waits
 * until the order is asked for and leaves the table alone, since its slots hold offsets, not
 * positions.
 */
#include "host/linux/names/folder_names.h"

#include <dirent.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/ascii.h"

namespace korvantx::host {

FolderStatus FolderStatus::Of(const struct stat& info) {
  return FolderStatus{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool FolderStatus::operator==(const FolderStatus& o) const {
  return device == o.device && inode == o.inode && size == o.size &&
         modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
         changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
}

char* FolderReadBlock::get() {
  if (!block_) block_.reset(new char[size_]);
  return block_.get();
}

int FolderNames::ReadFrom(int fd, FolderReadBlock& block, const std::atomic<bool>* cancelled) {
  const int err = ReadFolderEntries(
      fd, block, [this](std::string_view name) { Append(name); }, cancelled);
  sorted_ = false;
  // Done after a failed read too, so the names that did arrive can be found.
  Rehash();
  return err;
}

void FolderNames::Append(std::string_view name) {
  order_.push_back(static_cast<uint32_t>(arena_.size()));
  arena_.append(name);
  arena_.push_back('\0');
}

void FolderNames::Insert(uint32_t offset) {
  const uint64_t hash = UpperHash(NameAt(offset));
  const size_t mask = table_.size() - 1;
  size_t i = static_cast<size_t>(hash) & mask;
  while (table_[i] != 0) i = (i + 1) & mask;
  // The added 1 keeps the slot of offset 0 from reading as empty even when its hash bits are 0.
  table_[i] = (hash << 32) | (uint64_t{offset} + 1);
}

void FolderNames::Rehash() {
  // A power of two lets the mask stand for a modulo, and at most half the slots fill, so a probe
  // always meets an empty one: 20 names need 40 slots and get 64.
  size_t size = 16;
  while (size < order_.size() * 2) size *= 2;
  table_.assign(size, 0);
  for (uint32_t offset : order_) Insert(offset);
}

const char* FolderNames::Find(std::string_view part) const {
  if (table_.empty()) return nullptr;
  const uint32_t hash = UpperHash(part);
  const size_t mask = table_.size() - 1;
  const char* first = nullptr;
  for (size_t i = hash & mask; table_[i] != 0; i = (i + 1) & mask) {
    const uint64_t slot = table_[i];
    if (static_cast<uint32_t>(slot >> 32) != hash) continue;
    const char* name = NameAt(static_cast<uint32_t>(slot) - 1);
    // The same name ignoring case, and whether spelt exactly so, told in one pass.
    bool same = true;
    bool exact = true;
    size_t at = 0;
    for (; at < part.size(); ++at) {
      const char c = name[at];
      // A NUL inside the part must not match the name's terminator, or the loop would run on past
      // the name.
      if (c == part[at] && c != '\0') continue;
      if (c == '\0' || UpperAscii(c) != UpperAscii(part[at])) {
        same = false;
        break;
      }
      exact = false;
    }
    if (!same || name[at] != '\0') continue;
    if (exact) return name;
    // Slots come in probe order, so the smallest is kept: for README, ReadMe beats Readme because
    // M sorts before m.
    if (first == nullptr || std::strcmp(name, first) < 0) first = name;
  }
  return first;
}

void FolderNames::CaseVariants(std::string_view part, std::vector<std::string>* names) const {
  names->clear();
  if (table_.empty()) return;
  const uint32_t hash = UpperHash(part);
  const size_t mask = table_.size() - 1;
  for (size_t i = hash & mask; table_[i] != 0; i = (i + 1) & mask) {
    const uint64_t slot = table_[i];
    if (static_cast<uint32_t>(slot >> 32) != hash) continue;
    const std::string_view name(NameAt(static_cast<uint32_t>(slot) - 1));
    if (name.size() != part.size()) continue;
    bool same = true;
    for (size_t at = 0; at < part.size() && same; ++at) {
      same = UpperAscii(name[at]) == UpperAscii(part[at]);
    }
    if (same) names->emplace_back(name);
  }
  std::sort(names->begin(), names->end());
}

void FolderNames::Add(std::string_view name) {
  const uint32_t offset = static_cast<uint32_t>(arena_.size());
  arena_.append(name);
  arena_.push_back('\0');
  if (sorted_) {
    auto at = std::lower_bound(
        order_.begin(), order_.end(), name,
        [this](uint32_t o, std::string_view n) { return std::string_view(NameAt(o)) < n; });
    order_.insert(at, offset);
  } else {
    order_.push_back(offset);
  }
  // The new name is already counted in order_, so Rehash places it as well and Insert must not run
  // too; an empty table always goes this way.
  if (order_.size() * 2 > table_.size()) {
    Rehash();
  } else {
    Insert(offset);
  }
}

const std::vector<uint32_t>& FolderNames::SortedOffsets() {
  if (!sorted_) {
    std::sort(order_.begin(), order_.end(),
              [this](uint32_t a, uint32_t b) { return std::strcmp(NameAt(a), NameAt(b)) < 0; });
    sorted_ = true;
  }
  return order_;
}

}  // namespace korvantx::host
