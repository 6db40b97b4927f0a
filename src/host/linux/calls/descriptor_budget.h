// The descriptors the host layer keeps open for itself beside the run's own files: a kept
// folder's descriptor (DirectoryIndex) and the read-ahead's listing and folder. How many it
// may keep is sized from the process's limit of open files, so that what the run opens itself
// (its four channels, the standard streams, the terminal, the printer, the catalogue's lock)
// always finds room; and what it keeps is the first thing given up when the system says no
// descriptor is left (EMFILE, ENFILE), before any file is reported missing for want of one.
//
// A holder takes a descriptor from the budget before it keeps one and gives it back when it
// closes it; one that is refused works without (a folder is then opened by its path).
// Thread-safe: the read-ahead's threads give back what their work held.
#ifndef KORVANTX_HOST_LINUX_CALLS_DESCRIPTOR_BUDGET_H_
#define KORVANTX_HOST_LINUX_CALLS_DESCRIPTOR_BUDGET_H_

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "host/linux/calls/unique_fd.h"

namespace korvantx::host {

class DescriptorBudget {
 public:
  // Descriptors always left to the run itself under any limit.
  static constexpr uint64_t kLeftToTheRun = 24;
  // The most kept ever: the folder index's 64 folders, and beside them the read-ahead's areas
  // to come (two each, up to 32), its listing and pointer file with their folders, one open
  // for each of its threads and what the run has let go of until a thread closes it. Sized so
  // that a full index leaves the areas ahead their room: at 96 the index's folders of areas
  // the run had left took the units the areas to come needed, and a third of those areas
  // came to the run unprepared.
  static constexpr size_t kMostKept = 192;

  // How many a process may keep under a limit of `open_files` descriptors: half of what the
  // run leaves, at most kMostKept; none under a limit of kLeftToTheRun or less.
  static size_t AllowedUnder(uint64_t open_files);
  // The same for this process's limit (RLIMIT_NOFILE, its soft value).
  static size_t ForProcess();

  explicit DescriptorBudget(size_t allowed = kMostKept) : allowed_(allowed) {}
  DescriptorBudget(const DescriptorBudget&) = delete;
  DescriptorBudget& operator=(const DescriptorBudget&) = delete;

  // Takes `count` descriptors when that many are left; false (nothing taken) otherwise.
  bool Take(size_t count = 1);
  void Give(size_t count = 1);
  // From now on nothing more is taken (after the system ran out of descriptors once).
  void Close() { allowed_.store(0); }

  size_t allowed() const { return allowed_.load(); }
  size_t taken() const { return taken_.load(); }

 private:
  std::atomic<size_t> allowed_;
  std::atomic<size_t> taken_{0};
};

// A descriptor that holds one unit of a budget (or of none), given back when it is closed.
class BudgetFd {
 public:
  BudgetFd() = default;
  BudgetFd(UniqueFd fd, DescriptorBudget* budget) : fd_(std::move(fd)), budget_(budget) {}
  BudgetFd(BudgetFd&&) = default;
  BudgetFd& operator=(BudgetFd&& other) {
    Reset();
    fd_ = std::move(other.fd_);
    budget_ = other.budget_;
    return *this;
  }
  ~BudgetFd() { Reset(); }
  int get() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }
  // The descriptor, now the caller's own: its unit goes back to the budget.
  int Release() {
    if (!fd_.valid()) return -1;
    if (budget_ != nullptr) budget_->Give();
    return fd_.Release();
  }
  // Closes it; its unit goes back once it is closed, so the budget never counts fewer than
  // are open.
  void Reset() {
    const bool counted = fd_.valid() && budget_ != nullptr;
    fd_.Reset();
    if (counted) budget_->Give();
  }

 private:
  UniqueFd fd_;
  DescriptorBudget* budget_ = nullptr;
};

// Opens `name` in the folder open as `folder` (openat, with `flags`) as a descriptor that holds
// one unit of `budget`: an invalid one when the budget has none left or the open fails, the unit
// then given back however the open ends.
BudgetFd OpenCounted(DescriptorBudget* budget, int folder, const char* name, int flags);

// The system had no descriptor to give: the process's limit (EMFILE) or the system's (ENFILE).
inline bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_CALLS_DESCRIPTOR_BUDGET_H_
