// The locking that threads beside the run share, written so that clang's -Wthread-safety
// checks it: a field marked GUARDED_BY(mutex) may only be touched with that mutex held, and a
// function marked REQUIRES(mutex) only be called so. Under other compilers the marks are empty.
#ifndef KORVANTX_HOST_LINUX_THREAD_ANNOTATIONS_H_
#define KORVANTX_HOST_LINUX_THREAD_ANNOTATIONS_H_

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
#define PT_GUARDED_BY(x) KORVANTX_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) KORVANTX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) KORVANTX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) KORVANTX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KORVANTX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace korvantx::host {

class CAPABILITY("mutex") Mutex {
 public:
  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_->Lock(); }
  ~MutexLock() RELEASE() { mutex_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mutex_;
};

// A condition variable over a Mutex that the caller holds.
class CondVar {
 public:
  explicit CondVar(Mutex* mutex) : mutex_(mutex) {}
  // Waits until notified (or woken spuriously); the mutex is held again on return.
  void Wait() REQUIRES(mutex_) {
    std::unique_lock<std::mutex> lock(mutex_->mutex_, std::adopt_lock);
    cond_.wait(lock);
    lock.release();
  }
  // The same for at most `timeout`; false when it ran out.
  bool WaitFor(std::chrono::milliseconds timeout) REQUIRES(mutex_) {
    std::unique_lock<std::mutex> lock(mutex_->mutex_, std::adopt_lock);
    const bool woken = cond_.wait_for(lock, timeout) == std::cv_status::no_timeout;
    lock.release();
    return woken;
  }
  void NotifyOne() { cond_.notify_one(); }
  void NotifyAll() { cond_.notify_all(); }

 private:
  Mutex* const mutex_;
  std::condition_variable cond_;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_THREAD_ANNOTATIONS_H_
