// Replacing a file in one step on a POSIX host: the new file is written beside the old one
// under the hidden name ".<name>.korvantx-new" (a DOS part never begins with "."), fsync'ed,
// renamed over the old name and the folder fsync'ed.
#ifndef KORVANTX_HOST_LINUX_REPLACEMENT_H_
#define KORVANTX_HOST_LINUX_REPLACEMENT_H_

#include <string>
#include <unordered_map>

#include "host/file_system.h"

namespace korvantx::host {

class DirectoryIndex;

// The replacements opened and not yet committed or closed, by handle.
class Replacements {
 public:
  Replacements() = default;
  Replacements(const Replacements&) = delete;
  Replacements& operator=(const Replacements&) = delete;

  // Opens the replacement of the file `name` in host folder `folder` (the name as it stands on
  // disk, or the upper-cased DOS name of a file that does not exist yet). One that a killed
  // run left behind is removed first. It gets the old file's permission bits, and its owner
  // where the process may set it. False, with nothing opened, for a symbolic link, a file with
  // other hard links, anything but a regular file, or a folder that refuses the new file.
  bool Open(const std::string& folder, const std::string& name, OpenedFile* out);

  // fsyncs the replacement open as `handle`, renames it over its file and fsyncs the folder;
  // the new name is then known to `index`. Nothing for a handle that is no replacement. On
  // failure the new file is removed and the old one is as it was.
  HostStatus Commit(int handle, DirectoryIndex& index);

  // Removes the replacement open as `handle`, if any, without putting it in place.
  void Abandon(int handle);

  bool empty() const { return open_.empty(); }

 private:
  struct Replacement {
    std::string temp;    // the new file's host path
    std::string target;  // the host path it takes the place of
    std::string folder;
    std::string name;  // the target's name in `folder`
  };
  std::unordered_map<int, Replacement> open_;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_REPLACEMENT_H_
