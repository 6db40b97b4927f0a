#include "support/failing_allocation.h"

#include <cstddef>
#include <new>

namespace korvantx {

namespace {
thread_local bool g_fail_next = false;
}  // namespace

bool TakeNothrowAllocationFailure() {
  const bool fail = g_fail_next;
  g_fail_next = false;
  return fail;
}

void FailNextNothrowAllocation() { g_fail_next = true; }

}  // namespace korvantx

#if !defined(KORVANTX_THREAD_SANITIZER)
// The memory comes from the ordinary forms, so the ordinary delete that frees it (the
// nothrow delete forms call it) matches them, for the sanitizers too.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (korvantx::TakeNothrowAllocationFailure()) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (korvantx::TakeNothrowAllocationFailure()) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}
#endif  // !KORVANTX_THREAD_SANITIZER
