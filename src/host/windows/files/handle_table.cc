// The Windows host's open files by number (handle_table.h).
#include "host/windows/files/handle_table.h"

#include <algorithm>

namespace korvantx::host {

int HandleTable::Keep(HANDLE file) {
  // The lowest free slot wins: with slots {a, null, c} the new file gets number 4.
  auto free_slot = std::find(files_.begin(), files_.end(), nullptr);
  // insert may move the storage, so the iterator it returns replaces the old one.
  if (free_slot == files_.end()) free_slot = files_.insert(files_.end(), nullptr);
  *free_slot = file;
  return kFirst + static_cast<int>(free_slot - files_.begin());
}

void HandleTable::CloseAll(Win32Calls& calls) {
  for (HANDLE file : files_) {
    if (file != nullptr) calls.CloseHandle(file);
  }
}

}  // namespace korvantx::host
