// Replacing a file in one step on a POSIX host: the new file is written beside the old one
// under the hidden name ".<name>.korvantx-new-<process number>" (a DOS part never begins with
// ".", and no two runs share a name), fsync'ed, renamed over the old name and the folder
// fsync'ed. A signal or a crash that ends the process removes it too
// (SetFileToRemoveAtCrash).
#ifndef KORVANTX_HOST_LINUX_FILES_REPLACEMENT_H_
#define KORVANTX_HOST_LINUX_FILES_REPLACEMENT_H_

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
  // disk, or the upper-cased DOS name of a file that does not exist yet). When `locked` (this
  // run holds the file's lock, so no other run is writing one), the replacements killed runs
  // left behind are removed first. It gets the old file's permission bits, and its owner
  // where the process may set it. `shown` is the file's name for the line on standard error
  // that a signal ending the run writes. False, with nothing opened, for a symbolic link, a
  // file with other hard links, anything but a regular file, or a folder that refuses the new
  // file.
  bool Open(const std::string& folder, const std::string& name, bool locked,
            const std::string& shown, OpenedFile* out);

  // fsyncs the replacement open as `handle`, renames it over its file and fsyncs the folder;
  // the new name is then known to `index`. Nothing for a handle that is no replacement. On
  // failure the new file is removed and the old one is as it was.
  HostStatus Commit(int handle, DirectoryIndex& index);

  // Removes the replacement open as `handle`, if any, without putting it in place.
  void Abandon(int handle);

  bool empty() const { return open_.empty(); }

  ~Replacements();

 private:
  struct Replacement {
    std::string temp;    // the new file's host path
    std::string target;  // the host path it takes the place of
    std::string folder;
    std::string name;  // the target's name in `folder`
  };
  std::unordered_map<int, Replacement> open_;
  // The replacement a signal or a crash removes, and what standard error then says.
  std::string remove_at_crash_;
  std::string left_line_;
  void ForgetAtCrash();
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_FILES_REPLACEMENT_H_
