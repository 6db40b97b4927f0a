/*
 * Joins the arguments into one static string, then hands out its length and its text without
 * leading blanks. SetCommandTail has to run first; until then the getters see an empty tail.
 */
#include "dosx/command_tail.h"

#include <string_view>

namespace korvantx {
namespace {

std::string& Tail() {
  static std::string tail;
  return tail;
}

}  // namespace

void SetCommandTail(int argc, const char* const* argv) {
  std::string& tail = Tail();
  tail.clear();
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail.push_back(' ');
    tail.append(argv[i]);
  }
}

int16_t GetCommandTailLength() {
  size_t length = Tail().size();
  return length > static_cast<size_t>(kMaxStringLength) ? kMaxStringLength
                                                        : static_cast<int16_t>(length);
}

ByteString GetCommandTail() {
  std::string_view tail = Tail();
  int16_t n = GetCommandTailLength();
  size_t first = 0;
  while (n > 0 && first < tail.size() && tail[first] == ' ') {
    // Both move together, so the end stays fixed: "  ptr.far  " goes from n 11, first 0 to n 9,
    // first 2.
    --n;
    ++first;
  }
  if (n == 0) return ByteString();
  return ByteString(tail.substr(first, static_cast<size_t>(n)));
}

ByteString MakeBlankString(int16_t n) {
  if (n <= 0) return ByteString();
  return ByteString(std::string(static_cast<size_t>(n), ' '));
}

}  // namespace korvantx
