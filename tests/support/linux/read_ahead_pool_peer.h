// What the tests see of the read-ahead's threads at work beyond what the run sees: how many
// entries they settled, and the memory reckoned for the areas ready and under way.
#ifndef KORVANTX_TESTS_SUPPORT_LINUX_READ_AHEAD_POOL_PEER_H_
#define KORVANTX_TESTS_SUPPORT_LINUX_READ_AHEAD_POOL_PEER_H_

#include <cstddef>
#include <cstdint>

#include "host/linux/read_ahead/read_ahead.h"

namespace korvantx::host {

class ReadAheadPoolPeer {
 public:
  static uint64_t Settled(const ReadAheadPool& pool) { return pool.settled(); }
  static size_t AreaBytes(const ReadAheadPool& pool) { return pool.area_bytes(); }
};

}  // namespace korvantx::host

#endif  // KORVANTX_TESTS_SUPPORT_LINUX_READ_AHEAD_POOL_PEER_H_
