// The one case rule of the program: only the ASCII letters a to z have an upper case. Bytes
// from 80h up, digits and punctuation are never changed, in DOS names and strings alike.
#ifndef KORVANTX_HOST_ASCII_H_
#define KORVANTX_HOST_ASCII_H_

#include <string>
#include <string_view>

namespace korvantx {

inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

inline std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

}  // namespace korvantx

#endif  // KORVANTX_HOST_ASCII_H_
