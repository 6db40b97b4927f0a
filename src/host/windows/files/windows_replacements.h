// Replacing a file in one step on Windows: the new file is written beside the old one as
// ".<NAME>.korvantx-new-<process>" (a DOS part never begins with ".", and no two runs share a
// name), hidden while it is written, flushed with FlushFileBuffers and moved over the old name
// with MoveFileExW (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), taking the old file's
// attributes. Symbolic links and other reparse points, files with other hard links and
// read-only files are written in place.
#ifndef KORVANTX_HOST_WINDOWS_FILES_WINDOWS_REPLACEMENTS_H_
#define KORVANTX_HOST_WINDOWS_FILES_WINDOWS_REPLACEMENTS_H_

#include <map>
#include <string>

#include "host/file_system.h"
#include "host/windows/calls/win32_calls.h"
#include "host/windows/files/handle_table.h"
#include "host/windows/names/windows_name_resolver.h"

namespace korvantx::host {

// The replacements opened and not yet committed or closed, by handle. Their files are kept in
// `handles`; `calls` and `handles` must outlive it.
class WindowsReplacements {
 public:
  WindowsReplacements(Win32Calls& calls, HandleTable& handles) : calls_(calls), handles_(handles) {}
  WindowsReplacements(const WindowsReplacements&) = delete;
  WindowsReplacements& operator=(const WindowsReplacements&) = delete;

  // Opens the replacement of the file at `where` (a file, not a device), its name as it stands
  // on disk, or the upper-cased DOS name of a file that does not exist yet. When `locked` (this
  // run holds the file's lock, so no other run is writing one), the replacements killed runs
  // left behind are removed first. False, with nothing opened, for a folder that is missing, a
  // file that must be written in place, or a folder that refuses the new file.
  bool Open(const WindowsNameResolver::HostPath& where, bool locked, OpenedFile* out);

  // Flushes the replacement open as `handle` and moves it over its file, with the old file's
  // attributes; an old file held open steps aside first. Nothing for a handle that is no
  // replacement. On failure the new file is removed and the old one is as it was.
  HostStatus Commit(int handle);

  // Removes the replacement open as `handle`, if any, without putting it in place.
  void Abandon(int handle);

  // Removes the files of every replacement not committed.
  void RemoveAll();

  bool empty() const { return open_.empty(); }

 private:
  struct Replacement {
    std::wstring temp;         // the new file, written under its hidden name
    std::wstring target;       // the name it takes, as the old file's case has it
    unsigned long attributes;  // what the new file gets at the move
  };

  Win32Calls& calls_;
  HandleTable& handles_;
  std::map<int, Replacement> open_;  // by handle number
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_WINDOWS_FILES_WINDOWS_REPLACEMENTS_H_
