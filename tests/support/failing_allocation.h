// Running out of memory on request. The test programs replace the nothrow forms of operator
// new, the ones the run uses where a lack of memory is a run error of its own (a channel's
// record and buffer): after FailNextNothrowAllocation, the next such allocation on the same
// thread gives null. Every other allocation goes on as the library's would. Under
// ThreadSanitizer, whose runtime has an operator new of its own, nothing is replaced:
// kNothrowAllocationFails is false there.
#ifndef KORVANTX_TESTS_SUPPORT_FAILING_ALLOCATION_H_
#define KORVANTX_TESTS_SUPPORT_FAILING_ALLOCATION_H_

namespace korvantx {

#if defined(KORVANTX_THREAD_SANITIZER)
inline constexpr bool kNothrowAllocationFails = false;
#else
inline constexpr bool kNothrowAllocationFails = true;
#endif

void FailNextNothrowAllocation();
// Whether the allocation being made is to fail (and no longer the next one). For the
// replacements of operator new.
bool TakeNothrowAllocationFailure();

// The throwing forms too, on Linux (but under ThreadSanitizer): after FailNextAllocation, the
// next allocation by operator new on the same thread throws std::bad_alloc. They and the
// forms of operator delete that free what they give take their memory from malloc.
#if defined(KORVANTX_THREAD_SANITIZER) || defined(_WIN32)
inline constexpr bool kAllocationFails = false;
#else
inline constexpr bool kAllocationFails = true;
#endif
void FailNextAllocation();
bool TakeAllocationFailure();

}  // namespace korvantx

#endif  // KORVANTX_TESTS_SUPPORT_FAILING_ALLOCATION_H_
