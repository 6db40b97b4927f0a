// The one case rule of the program: only the ASCII letters a to z have an upper case. Bytes
// from 80h up, digits and punctuation are never changed, in DOS names and strings alike.
#ifndef KORVANTX_HOST_ASCII_H_
#define KORVANTX_HOST_ASCII_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace korvantx {

inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

inline std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

// FNV-1a over the upper-cased bytes: a name and every spelling of it in other case hash alike.
inline uint32_t UpperHash(std::string_view name) {
  uint32_t h = 2166136261u;
  for (char c : name) {
    h ^= static_cast<unsigned char>(UpperAscii(c));
    h *= 16777619u;
  }
  return h;
}

}  // namespace korvantx

#endif  // KORVANTX_HOST_ASCII_H_
