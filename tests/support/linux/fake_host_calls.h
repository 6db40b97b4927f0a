// Host calls for tests (host/linux/calls/host_calls.h), in place from their making to their end:
// every call goes to the host's own but those a rule takes, which are held until the test lets
// them go, failed with an errno, slowed, or made to throw. Rules take the calls of the
// read-ahead's threads only, unless told otherwise, so the run's own calls go on as they are.
//
//   FakeHostCalls calls;
//   calls.Add({Call::kStatus, "F7.ZIP", Act::kHold});            // the threads' status of F7.ZIP
//   calls.Add({Call::kOpen, "", Act::kFail, EMFILE, /*from=*/3});  // their third open fails
//   ASSERT_TRUE(calls.AwaitActed(1));                            // a thread is in the call
//   calls.Release();                                             // it goes on
#ifndef KORVANTX_TESTS_SUPPORT_LINUX_FAKE_HOST_CALLS_H_
#define KORVANTX_TESTS_SUPPORT_LINUX_FAKE_HOST_CALLS_H_

#include <pthread.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/linux/calls/host_calls.h"
#include "host/linux/read_ahead/read_ahead.h"

namespace korvantx::testing {

class FakeHostCalls final : public host::HostCalls {
 public:
  enum class Call { kOpen, kStatus, kRead, kFolderRead, kClose };
  static constexpr size_t kCalls = 5;
  enum class Act {
    kHold,         // waits until Release()
    kFail,         // fails with `err`, reaching nothing
    kSlow,         // made after `delay`
    kThrow,        // throws std::runtime_error (never for kClose: it is made by destructors)
    kOutOfMemory,  // throws std::bad_alloc (neither)
  };
  struct Rule {
    Call call;
    // A part of the name or path opened, or of the one its descriptor was opened by (the host
    // names, as the calls see them); "" for any.
    std::string name;
    Act act = Act::kFail;
    int err = EIO;
    int from = 1;   // the first of the calls it matches that it takes, counted from 1
    int count = 1;  // how many it takes from there; 0 for all
    std::chrono::milliseconds delay{20};
    bool threadsOnly = true;  // the read-ahead's threads' calls only
  };

  FakeHostCalls() { before_ = host::ReplaceHostCalls(this); }
  ~FakeHostCalls() override {
    Release();
    host::ReplaceHostCalls(before_);
  }
  FakeHostCalls(const FakeHostCalls&) = delete;
  FakeHostCalls& operator=(const FakeHostCalls&) = delete;

  void Add(const Rule& rule) {
    std::lock_guard<std::mutex> lock(mu_);
    rules_.push_back({rule, 0});
  }
  // Lets every held call go, and every one to come.
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    changed_.notify_all();
  }
  // Waits (at most 20 s) until the rules have taken `count` calls: a held one is in its hold.
  bool AwaitActed(int count) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return acted_ >= count; });
  }
  int acted() const {
    std::lock_guard<std::mutex> lock(mu_);
    return acted_;
  }
  // How many calls of the kind the read-ahead's threads began, in all and since Mark().
  int made(Call call) const {
    std::lock_guard<std::mutex> lock(mu_);
    return made_[static_cast<size_t>(call)];
  }
  void Mark() {
    std::lock_guard<std::mutex> lock(mu_);
    marked_ = made_;
  }
  int made_since_mark(Call call) const {
    std::lock_guard<std::mutex> lock(mu_);
    return made_[static_cast<size_t>(call)] - marked_[static_cast<size_t>(call)];
  }

  int Open(const char* path, int flags) override {
    if (const int err = Take(Call::kOpen, path); err != 0) return Failed(err);
    return Opened(host::HostCalls::Open(path, flags), path);
  }
  int OpenAt(int folder, const char* name, int flags) override {
    if (const int err = Take(Call::kOpen, name); err != 0) return Failed(err);
    return Opened(host::HostCalls::OpenAt(folder, name, flags), name);
  }
  int StatusAt(int folder, const char* name, struct stat* info) override {
    if (const int err = Take(Call::kStatus, name); err != 0) return Failed(err);
    return host::HostCalls::StatusAt(folder, name, info);
  }
  int Status(int fd, struct stat* info) override {
    if (const int err = Take(Call::kStatus, NameOf(fd)); err != 0) return Failed(err);
    return host::HostCalls::Status(fd, info);
  }
  ssize_t ReadAt(int fd, void* buffer, size_t size, off_t offset) override {
    if (const int err = Take(Call::kRead, NameOf(fd)); err != 0) return Failed(err);
    return host::HostCalls::ReadAt(fd, buffer, size, offset);
  }
  ssize_t ReadFolder(int fd, void* buffer, size_t size) override {
    if (const int err = Take(Call::kFolderRead, NameOf(fd)); err != 0) return Failed(err);
    return host::HostCalls::ReadFolder(fd, buffer, size);
  }
  int Close(int fd) override {
    const std::string name = NameOf(fd);
    if (const int err = Take(Call::kClose, name); err != 0) {
      // A close that fails has closed the descriptor all the same (Linux).
      Forget(fd);
      host::HostCalls::Close(fd);
      return Failed(err);
    }
    Forget(fd);
    return host::HostCalls::Close(fd);
  }

 private:
  struct Held {
    Rule rule;
    int matched;
  };

  static bool OnAThread() {
    char name[32] = {};
    return ::pthread_getname_np(::pthread_self(), name, sizeof name) == 0 &&
           std::strcmp(name, host::ReadAheadPool::kThreadName) == 0;
  }
  static int Failed(int err) {
    errno = err;
    return -1;
  }

  // What the rules make of this call: 0 to make it, else the errno it fails with.
  int Take(Call call, const std::string& name) {
    const bool thread = OnAThread();
    std::unique_lock<std::mutex> lock(mu_);
    if (thread) ++made_[static_cast<size_t>(call)];
    for (Held& held : rules_) {
      const Rule& rule = held.rule;
      if (rule.call != call || (rule.threadsOnly && !thread) ||
          name.find(rule.name) == std::string::npos) {
        continue;
      }
      const int number = ++held.matched;
      if (number < rule.from || (rule.count != 0 && number >= rule.from + rule.count)) continue;
      ++acted_;
      changed_.notify_all();
      switch (rule.act) {
        case Act::kHold:
          changed_.wait(lock, [&] { return released_; });
          return 0;
        case Act::kFail:
          return rule.err;
        case Act::kSlow:
          lock.unlock();
          std::this_thread::sleep_for(rule.delay);
          return 0;
        case Act::kThrow:
          throw std::runtime_error("a call made to throw");
        case Act::kOutOfMemory:
          throw std::bad_alloc();
      }
    }
    return 0;
  }
  int Opened(int fd, const char* name) {
    if (fd >= 0) {
      std::lock_guard<std::mutex> lock(mu_);
      names_[fd] = name;
    }
    return fd;
  }
  std::string NameOf(int fd) const {
    std::lock_guard<std::mutex> lock(mu_);
    const auto found = names_.find(fd);
    return found == names_.end() ? std::string() : found->second;
  }
  void Forget(int fd) {
    std::lock_guard<std::mutex> lock(mu_);
    names_.erase(fd);
  }

  host::HostCalls* before_ = nullptr;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Held> rules_;
  std::map<int, std::string> names_;
  std::array<int, kCalls> made_{};
  std::array<int, kCalls> marked_{};
  int acted_ = 0;
  bool released_ = false;
};

}  // namespace korvantx::testing

#endif  // KORVANTX_TESTS_SUPPORT_LINUX_FAKE_HOST_CALLS_H_
