// Byte strings of the run and the fourteen operations the catalogue builder uses.
//
// A ByteString holds 0 to 32,767 bytes of any value, with no terminator and no character-set
// conversion. Strings are values. Every string lives in the bounded string store: making one
// that the store cannot hold raises 14 "Out of string space". Positions are 1-based; positions,
// counts and lengths are 16-bit signed.
#ifndef KORVANTX_RUNTIME_STRINGS_H_
#define KORVANTX_RUNTIME_STRINGS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvantx {

inline constexpr int16_t kMaxStringLength = 32767;

// The store all strings are charged against, in bytes of string data.
class StringStore {
 public:
  // 1 MiB: room for the longest line many times over.
  static constexpr size_t kDefaultCapacity = 1u << 20;

  // Charges `n` bytes; raises 14 "Out of string space" when they do not fit.
  static void Charge(size_t n);
  static void Release(size_t n) { used_ -= n; }
  static size_t used() { return used_; }
  static size_t capacity() { return capacity_; }
  // Sets the store's size; tests make it small to show 14.
  static void SetCapacity(size_t bytes) { capacity_ = bytes; }

 private:
  static inline size_t used_ = 0;
  static inline size_t capacity_ = kDefaultCapacity;
};

class ByteString {
 public:
  ByteString() = default;
  // Makes a string of these bytes. Raises 14 when the store cannot hold them and 5 when they
  // are more than 32,767.
  ByteString(std::string_view bytes);  // NOLINT: literals convert
  ByteString(const char* bytes) : ByteString(std::string_view(bytes)) {}  // NOLINT
  ByteString(const ByteString& other) : ByteString(other.view()) {}
  ByteString(ByteString&& other) noexcept : bytes_(std::move(other.bytes_)) {
    other.bytes_.clear();
  }
  ByteString& operator=(const ByteString& other);
  ByteString& operator=(ByteString&& other) noexcept;
  ~ByteString();

  std::string_view view() const { return bytes_; }
  const char* data() const { return bytes_.data(); }
  int16_t length() const { return static_cast<int16_t>(bytes_.size()); }
  bool empty() const { return bytes_.empty(); }
  unsigned char operator[](size_t i) const { return static_cast<unsigned char>(bytes_[i]); }

  // Appends bytes in place; the line reader gathers its pieces with it. Raises 5 past 32,767
  // bytes and 14 when the store cannot hold them; the string is unchanged then.
  void Append(std::string_view bytes);

  // Makes the string hold the bytes of `a` followed by those of `b`, a to z upper-cased when
  // `upper` is set: what StrConcat (and StrUpper) give, made in the string's own room without a
  // string in between. Raises 5 past 32,767 bytes and 14 when the store cannot hold them; the
  // string is unchanged then.
  void AssignJoined(std::string_view a, std::string_view b, bool upper);

  bool operator==(const ByteString& other) const { return bytes_ == other.bytes_; }

 private:
  friend ByteString StrUpper(const ByteString& s);
  // Takes a heap buffer that an earlier string let go of, when there is one: the strings of
  // one listing entry come and go by the dozen, and their buffers are used again rather than
  // allocated anew for every entry.
  void TakeSpareBuffer(size_t size);
  std::string bytes_;
};

// The target holds a copy of the source's bytes.
void StrAssign(ByteString& target, const ByteString& source);
// a followed by b; 5 when the result would pass 32,767 bytes.
ByteString StrConcat(const ByteString& a, const ByteString& b);
// Same length and the same bytes in the same places.
bool StrEqual(const ByteString& a, const ByteString& b);
// The same against a constant of the program text, which takes no room in the string store.
inline bool StrEqual(const ByteString& a, const char* constant) { return a.view() == constant; }
// First n bytes; 5 when n is negative.
ByteString StrLeft(const ByteString& s, int16_t n);
// Up to count bytes from position start on; 5 when count is negative or start below 1.
ByteString StrMid(const ByteString& s, int16_t start, int16_t count);
// 1-based position of the first occurrence of pattern, 0 when none; empty s gives 0, an empty
// pattern in a non-empty s gives 1.
int16_t StrFind(const ByteString& s, const ByteString& pattern);
int16_t StrLen(const ByteString& s);
// One byte of value code; 5 when code is below 0 or above 255.
ByteString StrChar(int16_t code);
// a to z upper-cased; every other byte unchanged.
ByteString StrUpper(const ByteString& s);
// Without the blanks (20h only) at the start, or at the end.
ByteString StrTrimLeft(const ByteString& s);
ByteString StrTrimRight(const ByteString& s);
// Decimal text with a sign position: a blank for 0 and up, "-" for negative values.
ByteString StrFromInt(int16_t n);
ByteString StrFromLong(int32_t n);
// The same for a 64-bit number: a file's full size, which a 32-bit number cannot hold.
ByteString StrFromInt64(int64_t n);
// A copy of exactly `length` bytes of a fixed-length record field.
ByteString StrFromFixed(const void* field, int16_t length);

}  // namespace korvantx

#endif  // KORVANTX_RUNTIME_STRINGS_H_
