// The names of one host folder as it was read: every name followed by a NUL in one block, and
// a hash table of their upper-cased forms beside it (about 16 bytes a name besides the name).
//
// The folder index keeps one per folder and hands the same object to the read-ahead threads,
// which look names up in it while the run goes on; once handed over it is never changed (a
// name added later goes into a copy), so a host name found in it is the same pointer for the
// run and for the threads as long as both look at the same reading of the folder.
#ifndef KORVANTX_HOST_POSIX_FOLDER_NAMES_H_
#define KORVANTX_HOST_POSIX_FOLDER_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/ascii.h"

namespace korvantx::host {

struct FolderNames {
  std::string arena;  // every name followed by a NUL
  // Open addressing over the upper-cased names: (hash << 32) | (offset + 1); 0 is empty.
  std::vector<uint64_t> table;
  size_t count = 0;

  const char* NameAt(uint32_t offset) const { return arena.data() + offset; }

  // Appends a name to the block; Index() makes it findable.
  void Append(std::string_view name) {
    arena.append(name);
    arena.push_back('\0');
    ++count;
  }

  // Builds the hash table over every name of the block.
  void Index() {
    size_t size = 16;
    while (size < count * 2) size *= 2;
    table.assign(size, 0);
    for (size_t at = 0; at < arena.size();) {
      const size_t length = std::strlen(arena.data() + at);
      Insert(static_cast<uint32_t>(at));
      at += length + 1;
    }
  }

  // Adds a name not kept yet and makes it findable at once.
  void Add(std::string_view name) {
    const uint32_t offset = static_cast<uint32_t>(arena.size());
    Append(name);
    if (count * 2 > table.size()) {
      Index();
    } else {
      Insert(offset);
    }
  }

  // The entry `part` names: the one spelt exactly so, else the first in byte order whose
  // upper-cased name is `part` upper-cased; null when there is none. NUL-terminated.
  const char* Find(std::string_view part) const {
    if (table.empty()) return nullptr;
    const uint32_t hash = UpperHash(part);
    const size_t mask = table.size() - 1;
    const char* first = nullptr;
    for (size_t i = hash & mask; table[i] != 0; i = (i + 1) & mask) {
      const uint64_t slot = table[i];
      if (static_cast<uint32_t>(slot >> 32) != hash) continue;
      const char* name = NameAt(static_cast<uint32_t>(slot) - 1);
      // The same name ignoring case, and whether spelt exactly so, told in one pass.
      bool same = true;
      bool exact = true;
      size_t at = 0;
      for (; at < part.size(); ++at) {
        const char c = name[at];
        if (c == part[at] && c != '\0') continue;
        if (c == '\0' || UpperAscii(c) != UpperAscii(part[at])) {
          same = false;
          break;
        }
        exact = false;
      }
      if (!same || name[at] != '\0') continue;
      if (exact) return name;
      if (first == nullptr || std::strcmp(name, first) < 0) first = name;
    }
    return first;
  }

 private:
  void Insert(uint32_t offset) {
    const uint64_t hash = UpperHash(NameAt(offset));
    const size_t mask = table.size() - 1;
    size_t i = static_cast<size_t>(hash) & mask;
    while (table[i] != 0) i = (i + 1) & mask;
    table[i] = (hash << 32) | (uint64_t{offset} + 1);
  }
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_POSIX_FOLDER_NAMES_H_
