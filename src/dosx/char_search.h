// Right-to-left character search.
#ifndef KORVANTX_DOSX_CHAR_SEARCH_H_
#define KORVANTX_DOSX_CHAR_SEARCH_H_

#include <cstdint>

#include "runtime/strings.h"

namespace korvantx {

// The 1-based position, counted from the left, of the n-th occurrence of the pattern's first
// byte counted from the right end of subject (n = 1 is the last occurrence). -1 when there is
// no such occurrence, when subject or pattern is empty, or when n is 0 or negative. The
// comparison is byte-exact. One pass from the right; nothing is allocated.
int16_t FindCharFromRight(const ByteString& subject, const ByteString& pattern, int16_t n);

}  // namespace korvantx

#endif  // KORVANTX_DOSX_CHAR_SEARCH_H_
