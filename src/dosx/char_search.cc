/*
 * Walks from the last byte down and counts matches up to n; a negative n is never met, which
 * leaves -1.
 */
#include "dosx/char_search.h"

namespace korvantx {

int16_t FindCharFromRight(const ByteString& subject, const ByteString& pattern, int16_t n) {
  if (subject.empty() || pattern.empty() || n == 0) return -1;
  const unsigned char sought = pattern[0];
  int16_t count = 0;
  for (int16_t i = subject.length(); i >= 1; --i) {
    if (subject[static_cast<size_t>(i - 1)] == sought && ++count == n) return i;
  }
  return -1;
}

}  // namespace korvantx
