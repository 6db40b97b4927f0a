// How far the read-ahead's threads go ahead of the run and what they may hold meanwhile: the
// bounds the pool (read_ahead.h), its shared state and its jobs all work under.
#ifndef KORVANTX_HOST_LINUX_READ_AHEAD_READ_AHEAD_LIMITS_H_
#define KORVANTX_HOST_LINUX_READ_AHEAD_READ_AHEAD_LIMITS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace korvantx::host {

struct ReadAheadLimits {
  // How many listing entries past the run's position are settled at most, and how many a
  // thread cuts and settles at once.
  static constexpr size_t kWindow = 512;
  static constexpr size_t kBatch = 32;
  // Areas ahead: the most pointer lines read past the run's, the memory the areas ready may
  // take, the listings whose entries are settled with the area, and the largest folder read
  // ahead (a folder's size on the host, about what its entries take).
  static constexpr size_t kMostAreasAhead = 32;
  static constexpr size_t kAreaBytes = size_t{1} << 19;
  static constexpr int64_t kSmallListing = 8192;
  static constexpr int64_t kLargestFolder = int64_t{1} << 17;
  // Whether the threads may help with a plan is yet to be seen: at most kProbeAhead pointer
  // lines are read past the run's until the run takes an area of it.
  static constexpr size_t kProbeAhead = 2;
  // A file that took this long to settle came from a disk, not from the host's cache.
  static constexpr auto kWaitOnDisk = std::chrono::microseconds(200);
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_READ_AHEAD_READ_AHEAD_LIMITS_H_
