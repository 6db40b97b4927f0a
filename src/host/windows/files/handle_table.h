// The files the Windows host has open, by the handle numbers the run knows them by.
#ifndef KORVANTX_HOST_WINDOWS_FILES_HANDLE_TABLE_H_
#define KORVANTX_HOST_WINDOWS_FILES_HANDLE_TABLE_H_

#include <cstddef>
#include <vector>

#include "host/windows/calls/win32_calls.h"

namespace korvantx::host {

// Handle numbers begin above those of the standard streams, so no file's number is ever taken
// for standard output or standard error; a number freed is given out again first.
class HandleTable {
 public:
  HandleTable() = default;
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // Keeps the open `file` and returns its number.
  int Keep(HANDLE file);
  // The file open as `handle`; null when no file is.
  HANDLE Of(int handle) const {
    const int slot = handle - kFirst;
    if (slot < 0 || static_cast<size_t>(slot) >= files_.size()) return nullptr;
    return files_[static_cast<size_t>(slot)];
  }
  // Frees the number of the file open as `handle` (which the caller closes).
  void Forget(int handle) { files_[static_cast<size_t>(handle - kFirst)] = nullptr; }
  // Closes every file still open.
  void CloseAll(Win32Calls& calls);

 private:
  static constexpr int kFirst = 3;
  std::vector<HANDLE> files_;  // by number from kFirst; null when free
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_WINDOWS_FILES_HANDLE_TABLE_H_
