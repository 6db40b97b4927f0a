// Read-ahead for a file base that is not in the cache yet.
//
// The run opens the files a listing names one after the other, and on a cold cache each open
// waits on the disk for the folder's blocks and the file's inode. A ReadAheadPool runs a few
// threads beside the run that read the same listing and take the status of every file it
// names (fstatat relative to the folder), many at a time, so that the run's own open and
// lookup find the folder and the inodes in the cache.
//
// The threads share nothing with the run but what Warm() hands them: their own descriptors of
// the listing and of its folder, and the folder's path. They read with pread (the listing's
// read position is the run's), write nothing, and change no byte of what the run prints or
// writes nor its order. A listing handed over replaces the one before it; Stop() ends the
// work and joins every thread, and the destructor does the same.
#ifndef KORVANTX_HOST_LINUX_READ_AHEAD_H_
#define KORVANTX_HOST_LINUX_READ_AHEAD_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvantx::host {

struct KeptFolder;

class ReadAheadPool {
 public:
  // How many threads warm at once when nothing else is asked for.
  static constexpr size_t kDefaultThreads = 8;
  static constexpr size_t kMaxThreads = 64;

  // `threads` is clamped to 1 .. kMaxThreads; they are started by the first Warm(). With
  // `probe` false every listing is warmed by all threads, cached or not (for tests).
  explicit ReadAheadPool(size_t threads = kDefaultThreads, bool probe = true);
  ~ReadAheadPool();
  ReadAheadPool(const ReadAheadPool&) = delete;
  ReadAheadPool& operator=(const ReadAheadPool&) = delete;

  // Warms the files named by the listing open as `listing_fd` (the first word of each line
  // that names an entry), found in host folder `folder` ignoring case. Takes `listing_fd`
  // over (it is closed when the work on it ends); work on an earlier listing stops. Does
  // nothing but close `listing_fd` after Stop().
  void Warm(int listing_fd, const std::string& folder);

  // Ends all work and joins the threads; idempotent. Returns after every thread has ended.
  void Stop();

  // How many files have been warmed so far, for tests.
  uint64_t warmed() const { return warmed_.load(std::memory_order_relaxed); }

 private:
  struct Job;
  void Work();
  void Prepare(Job& job);

  const size_t thread_count_;
  const bool probe_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_ptr<Job> current_;  // guarded by mutex_
  std::atomic<uint64_t> job_id_{0};
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> warmed_{0};
  std::vector<std::thread> threads_;
  // The names of the folder warmed last, reused while it stays unchanged.
  std::mutex kept_mutex_;
  std::shared_ptr<const KeptFolder> kept_;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_READ_AHEAD_H_
