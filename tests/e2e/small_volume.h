// A small volume of its own (a tmpfs) on a folder of a BBS tree, for the cases that need a
// file system that fills up, runs out of inodes or takes no writes.
#ifndef KORVANTX_TESTS_E2E_SMALL_VOLUME_H_
#define KORVANTX_TESTS_E2E_SMALL_VOLUME_H_

#include <string>

namespace korvantx::e2e {

// Mounts a tmpfs with the mount options `options` ("size=8k", "ro,size=64k") on the existing
// host folder `folder` for the life of this object. Mounted() is false where that cannot be
// done (not root, no tmpfs); the case is then left out.
class SmallVolume {
 public:
  SmallVolume(const std::string& folder, const std::string& options);
  ~SmallVolume();
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  bool Mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

}  // namespace korvantx::e2e

#endif  // KORVANTX_TESTS_E2E_SMALL_VOLUME_H_
