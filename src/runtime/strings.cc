#include "runtime/strings.h"

#include <cstring>
#include <vector>

#include "host/ascii.h"
#include "runtime/run_error.h"
#include "runtime/trap.h"

namespace korvantx {

void StringStore::Charge(size_t n) {
  if (n > capacity_ || used_ > capacity_ - n) RaiseRunError(kOutOfStringSpace);
  used_ += n;
}

namespace {

// Heap buffers of strings that ended, kept for the next strings of the same thread. Bounded in
// number and in size, so they hold little memory whatever the run does.
constexpr size_t kMaxSpareBuffers = 32;
constexpr size_t kMaxSpareCapacity = 1024;

std::vector<std::string>& SpareBuffers() {
  thread_local std::vector<std::string> spares = [] {
    std::vector<std::string> v;
    v.reserve(kMaxSpareBuffers);
    return v;
  }();
  return spares;
}

// A buffer that the string held inline (15 bytes with this library) is worth nothing here.
bool HeapHeld(const std::string& s) { return s.capacity() > std::string().capacity(); }

}  // namespace

void ByteString::TakeSpareBuffer(size_t size) {
  if (size <= std::string().capacity()) return;
  std::vector<std::string>& spares = SpareBuffers();
  if (!spares.empty()) {
    bytes_.swap(spares.back());
    spares.pop_back();
  }
}

ByteString::ByteString(std::string_view bytes) {
  if (bytes.size() > static_cast<size_t>(kMaxStringLength)) RaiseRunError(kIllegalFunctionCall);
  StringStore::Charge(bytes.size());
  TakeSpareBuffer(bytes.size());
  bytes_.assign(bytes.data(), bytes.size());
}

ByteString::~ByteString() {
  StringStore::Release(bytes_.size());
  if (HeapHeld(bytes_) && bytes_.capacity() <= kMaxSpareCapacity) {
    std::vector<std::string>& spares = SpareBuffers();
    if (spares.size() < kMaxSpareBuffers) {
      bytes_.clear();
      spares.push_back(std::move(bytes_));
    }
  }
}

ByteString& ByteString::operator=(const ByteString& other) {
  if (this != &other) {
    // Charge the new bytes before letting the old ones go: a failed assignment leaves the
    // target as it was.
    StringStore::Charge(other.bytes_.size());
    StringStore::Release(bytes_.size());
    if (bytes_.capacity() < other.bytes_.size()) TakeSpareBuffer(other.bytes_.size());
    bytes_ = other.bytes_;
  }
  return *this;
}

ByteString& ByteString::operator=(ByteString&& other) noexcept {
  if (this != &other) {
    // The old bytes go with `other`, whose end keeps their buffer for a later string.
    StringStore::Release(bytes_.size());
    bytes_.swap(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

void ByteString::Append(std::string_view bytes) {
  if (bytes.size() > static_cast<size_t>(kMaxStringLength) - bytes_.size()) {
    RaiseRunError(kIllegalFunctionCall);
  }
  StringStore::Charge(bytes.size());
  const bool own_bytes =
      bytes.data() >= bytes_.data() && bytes.data() <= bytes_.data() + bytes_.size();
  if (!own_bytes && !HeapHeld(bytes_) && bytes_.size() + bytes.size() > bytes_.capacity()) {
    const std::string held = bytes_;  // short enough to be held inline: no allocation
    TakeSpareBuffer(held.size() + bytes.size());
    bytes_.assign(held);
  }
  bytes_.append(bytes.data(), bytes.size());
}

void ByteString::AssignJoined(std::string_view a, std::string_view b, bool upper) {
  if (a.size() + b.size() > static_cast<size_t>(kMaxStringLength)) {
    RaiseRunError(kIllegalFunctionCall);
  }
  const auto inside = [this](std::string_view v) {
    return !v.empty() && v.data() >= bytes_.data() && v.data() <= bytes_.data() + bytes_.size();
  };
  if (inside(a) || inside(b)) {
    // Made from its own bytes: gathered apart first.
    std::string joined;
    joined.reserve(a.size() + b.size());
    joined.append(a);
    joined.append(b);
    AssignJoined(joined, std::string_view(), upper);
    return;
  }
  const size_t size = a.size() + b.size();
  StringStore::Charge(size);
  StringStore::Release(bytes_.size());
  bytes_.clear();
  if (bytes_.capacity() < size) TakeSpareBuffer(size);
  bytes_.append(a.data(), a.size());
  bytes_.append(b.data(), b.size());
  if (upper) {
    for (char& c : bytes_) c = UpperAscii(c);
  }
}

void StrAssign(ByteString& target, const ByteString& source) { target = source; }

ByteString StrConcat(const ByteString& a, const ByteString& b) {
  if (static_cast<int>(a.length()) + b.length() > kMaxStringLength) {
    RaiseRunError(kIllegalFunctionCall);
  }
  ByteString joined(a.view());
  joined.Append(b.view());
  return joined;
}

bool StrEqual(const ByteString& a, const ByteString& b) { return a.view() == b.view(); }

ByteString StrLeft(const ByteString& s, int16_t n) {
  if (n < 0) RaiseRunError(kIllegalFunctionCall);
  return ByteString(s.view().substr(0, static_cast<size_t>(n)));
}

ByteString StrMid(const ByteString& s, int16_t start, int16_t count) {
  if (count < 0 || start < 1) RaiseRunError(kIllegalFunctionCall);
  if (start > s.length()) return ByteString();
  return ByteString(s.view().substr(static_cast<size_t>(start - 1), static_cast<size_t>(count)));
}

int16_t StrFind(const ByteString& s, const ByteString& pattern) {
  if (s.empty()) return 0;
  if (pattern.empty()) return 1;
  size_t at = s.view().find(pattern.view());
  return at == std::string_view::npos ? 0 : static_cast<int16_t>(at + 1);
}

int16_t StrLen(const ByteString& s) { return s.length(); }

ByteString StrChar(int16_t code) {
  if (code < 0 || code > 255) RaiseRunError(kIllegalFunctionCall);
  char byte = static_cast<char>(code);
  return ByteString(std::string_view(&byte, 1));
}

ByteString StrUpper(const ByteString& s) {
  ByteString upper(s.view());
  for (char& c : upper.bytes_) c = UpperAscii(c);
  return upper;
}

ByteString StrTrimLeft(const ByteString& s) {
  std::string_view v = s.view();
  size_t first = v.find_first_not_of(' ');
  return ByteString(first == std::string_view::npos ? std::string_view() : v.substr(first));
}

ByteString StrTrimRight(const ByteString& s) {
  std::string_view v = s.view();
  size_t last = v.find_last_not_of(' ');
  return ByteString(last == std::string_view::npos ? std::string_view() : v.substr(0, last + 1));
}

namespace {

// Sign position, then the digits of the magnitude; the magnitude is taken in 64 bits so the
// most negative value of either width is written in full.
ByteString SignedText(int64_t n) {
  char text[24];
  char* end = text + sizeof text;
  char* p = end;
  uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  *--p = n < 0 ? '-' : ' ';
  return ByteString(std::string_view(p, static_cast<size_t>(end - p)));
}

}  // namespace

ByteString StrFromInt(int16_t n) { return SignedText(n); }
ByteString StrFromLong(int32_t n) { return SignedText(n); }
ByteString StrFromInt64(int64_t n) { return SignedText(n); }

ByteString StrFromFixed(const void* field, int16_t length) {
  if (length < 0) RaiseRunError(kIllegalFunctionCall);
  return ByteString(std::string_view(static_cast<const char*>(field), static_cast<size_t>(length)));
}

}  // namespace korvantx
