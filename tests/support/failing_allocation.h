// Running out of memory on request. The test programs replace the nothrow forms of operator
// new, the ones the run uses where a lack of memory is a run error of its own (a channel's
// record and buffer): after FailNextNothrowAllocation, the next such allocation on the same
// thread gives null. Every other allocation goes on as the library's would.
#ifndef KORVANTX_TESTS_SUPPORT_FAILING_ALLOCATION_H_
#define KORVANTX_TESTS_SUPPORT_FAILING_ALLOCATION_H_

namespace korvantx {

void FailNextNothrowAllocation();
// Whether the allocation being made is to fail (and no longer the next one). For the
// replacements of operator new.
bool TakeNothrowAllocationFailure();

}  // namespace korvantx

#endif  // KORVANTX_TESTS_SUPPORT_FAILING_ALLOCATION_H_
