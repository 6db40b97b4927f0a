// The locking that threads beside the run share, written so that clang's -Wthread-safety
// checks it: a field marked GUARDED_BY(mutex) may only be touched with that mutex held, and a
// function marked REQUIRES(mutex) only be called so. Under other compilers the marks are empty.
#ifndef KORVANTX_HOST_LINUX_READ_AHEAD_THREAD_ANNOTATIONS_H_
#define KORVANTX_HOST_LINUX_READ_AHEAD_THREAD_ANNOTATIONS_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define KORVANTX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KORVANTX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) KORVANTX_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KORVANTX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) KORVANTX_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) KORVANTX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) KORVANTX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) KORVANTX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KORVANTX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace korvantx::host {

class CAPABILITY("mutex") Mutex {
 public:
  void Lock() ACQUIRE() { mutex_.lock(); }
  // Tried a while before the thread sleeps on it: every hold is a few moves of records, and a
  // sleep and a wake-up cost more than the wait. For the run's own thread, and for the areas'
  // work, whose threads hand the pointer file's reader on from one to the next (on 32,767
  // areas of 2 files: 0.451 s against 0.485 s with 6 threads); not where the threads settle a
  // listing's batches, where their spinning slowed the holder (100 x 2,000 files: 4 %).
  void LockSpinning() ACQUIRE() {
    for (int i = 0; i < kSpins; ++i) {
      if (mutex_.try_lock()) return;
      CpuRelax();
    }
    mutex_.lock();
  }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class CondVar;
  static constexpr int kSpins = 64;
  static void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
  }
  std::mutex mutex_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_->Lock(); }
  // The same, spinning a while first (Mutex::LockSpinning): for the run's own thread.
  struct Spinning {};
  MutexLock(Mutex* mutex, Spinning) ACQUIRE(mutex) : mutex_(mutex) { mutex_->LockSpinning(); }
  ~MutexLock() RELEASE() { mutex_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mutex_;
};

// A condition variable over a Mutex, which the caller names and holds in every wait.
class CondVar {
 public:
  // Waits until notified (or woken spuriously); `mutex` is held again on return.
  void Wait(Mutex* mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex->mutex_, std::adopt_lock);
    cond_.wait(lock);
    lock.release();
  }
  // The same for at most `timeout`.
  void WaitFor(Mutex* mutex, std::chrono::milliseconds timeout) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex->mutex_, std::adopt_lock);
    cond_.wait_for(lock, timeout);
    lock.release();
  }
  void NotifyOne() { cond_.notify_one(); }
  void NotifyAll() { cond_.notify_all(); }

 private:
  std::condition_variable cond_;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_READ_AHEAD_THREAD_ANNOTATIONS_H_
