/*
 * Deletes a folder tree in two passes, rights first and removal second, with file system errors
 * put into an error_code instead of thrown.
 */
#include "support/remove_folder.h"

#include <system_error>

namespace korvantx::testing {

void RemoveFolder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  for (fs::recursive_directory_iterator entry(folder, ignored), end; entry != end;
       entry.increment(ignored)) {
    // permissions follows links, so it would change the target.
    if (entry->is_symlink(ignored)) continue;
    fs::permissions(entry->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  }
  fs::remove_all(folder, ignored);
}

}  // namespace korvantx::testing
