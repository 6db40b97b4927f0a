/*
 * Makes a chosen heap allocation fail on demand. A test arms a flag belonging to its own thread,
 * and the next matching operator new takes and clears it, so one request gives one failure. The
 * nothrow forms look at their flag first, then forward to the throwing forms, which have a
 * separate flag where they are replaced too.
 */
#include "support/failing_allocation.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace korvantx {

namespace {
thread_local bool g_fail_next = false;
thread_local bool g_fail_next_throwing = false;
}  // namespace

bool TakeNothrowAllocationFailure() {
  const bool fail = g_fail_next;
  g_fail_next = false;
  return fail;
}

void FailNextNothrowAllocation() { g_fail_next = true; }

bool TakeAllocationFailure() {
  const bool fail = g_fail_next_throwing;
  g_fail_next_throwing = false;
  return fail;
}

void FailNextAllocation() { g_fail_next_throwing = true; }

}  // namespace korvantx

#if !defined(KORVANTX_THREAD_SANITIZER)
// The memory comes from the ordinary forms, so the ordinary delete that frees it (the
// nothrow delete forms call it) matches them, for the sanitizers too.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (korvantx::TakeNothrowAllocationFailure()) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    // A failure armed by FailNextAllocation can surface here as well: the inner bad_alloc becomes
    // null, since nothing may leave a noexcept function.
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

#if !defined(KORVANTX_THREAD_SANITIZER) && !defined(_WIN32)
void* operator new(std::size_t size) {
  if (korvantx::TakeAllocationFailure()) throw std::bad_alloc();
  for (;;) {
    // malloc(0) may return null, which would pass for exhaustion, so a request for 0 bytes asks
    // for 1.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    // The handler may have freed memory, so malloc is tried again until it succeeds or no handler
    // is left.
    handler();
  }
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
#endif  // !KORVANTX_THREAD_SANITIZER && !_WIN32
