/*
 * Runs mount and umount through the shell, with one flag ensuring that only a mount that succeeded
 * is undone.
 */
#include "e2e/small_volume.h"

#include <cstdlib>

namespace korvantx::e2e {

SmallVolume::SmallVolume(const std::string& folder, const std::string& options) : folder_(folder) {
  mounted_ =
      std::system(("mount -t tmpfs -o " + options + " korvantx-e2e '" + folder + "' 2>/dev/null")
                      .c_str()) == 0;
}

SmallVolume::~SmallVolume() {
  if (mounted_) {
    // Holding the status avoids an unused-result warning; a failed umount changes nothing here.
    [[maybe_unused]] const int status = std::system(("umount '" + folder_ + "'").c_str());
  }
}

}  // namespace korvantx::e2e
