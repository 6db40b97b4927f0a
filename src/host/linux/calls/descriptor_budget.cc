/*
 * Sizes and counts the host layer's kept descriptors with atomics, without a lock. OpenCounted
 * takes its unit before opening, and the returned BudgetFd carries it.
 */
#include "host/linux/calls/descriptor_budget.h"

#include <sys/resource.h>

#include <algorithm>

#include "host/linux/calls/host_calls.h"

namespace korvantx::host {

size_t DescriptorBudget::AllowedUnder(uint64_t open_files) {
  // Keeps the unsigned subtraction below from wrapping; a limit of 100 gives (100 - 24) / 2 = 38.
  if (open_files <= kLeftToTheRun) return 0;
  return static_cast<size_t>(std::min<uint64_t>((open_files - kLeftToTheRun) / 2, kMostKept));
}

size_t DescriptorBudget::ForProcess() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return kMostKept;
  }
  return AllowedUnder(static_cast<uint64_t>(limit.rlim_cur));
}

bool DescriptorBudget::Take(size_t count) {
  size_t taken = taken_.load();
  do {
    // A failed exchange reloads `taken`, so the allowance is checked again against the fresh
    // count.
    if (taken + count > allowed_.load()) return false;
  } while (!taken_.compare_exchange_weak(taken, taken + count));
  return true;
}

void DescriptorBudget::Give(size_t count) { taken_.fetch_sub(count); }

BudgetFd OpenCounted(DescriptorBudget* budget, int folder, const char* name, int flags) {
  if (!budget->Take()) return BudgetFd();
  int fd = -1;
  try {
    fd = Calls().OpenAt(folder, name, flags);
  } catch (...) {
    // No BudgetFd holds the unit yet, so nothing else would return it.
    budget->Give();
    throw;
  }
  if (fd < 0) {
    budget->Give();
    return BudgetFd();
  }
  return BudgetFd(UniqueFd(fd), budget);
}

}  // namespace korvantx::host
