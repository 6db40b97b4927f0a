/*
 * Splits terminal bytes into keys and turns one key into a change of the shared request word.
 * FirstKeyLength only measures. ApplyKey expects exactly one key and decides on local copies, so
 * other threads see its change whole or not at all.
 */
#include "host/keyboard_keys.h"

#include "host/keyboard_requests.h"

namespace korvantx::host {

size_t FirstKeyLength(std::string_view bytes) {
  const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const size_t size = bytes.size();
  if (size < 2) return size;
  const unsigned char lead = at(0);
  if (lead == 0x1B) {
    const unsigned char next = at(1);
    if (next == '[') {
      size_t i = 2;
      while (i < size && at(i) >= 0x30 && at(i) <= 0x3F) ++i;  // parameters
      while (i < size && at(i) >= 0x20 && at(i) <= 0x2F) ++i;  // intermediates
      // A sequence cut short ends where the bytes do: ESC [ 1 gives 3.
      if (i < size && at(i) >= 0x40 && at(i) <= 0x7E) ++i;     // final byte
      return i;
    }
    if (next == 'O') return size < 3 ? size : 3;
    if (next >= 0x20 && next <= 0x7E) return 2;
    // ESC before a control byte stands alone, so a Ctrl+C right after it still counts as a key of
    // its own.
    return 1;
  }
  if (lead >= 0xC0) {
    size_t i = 1;
    while (i < size && i < 4 && (at(i) & 0xC0) == 0x80) ++i;
    return i;
  }
  return 1;
}

KeyOutcome ApplyKey(std::atomic<uint32_t>& requests, std::string_view key) {
  const char first = key.empty() ? '\0' : key[0];
  const bool single = key.size() == 1;
  uint32_t old = requests.load();
  for (;;) {
    uint32_t next = old;
    KeyOutcome outcome = KeyOutcome::kConsumed;
    if ((old & kPauseInForce) == 0) {
      if (single && first == kBreakKey) {
        next |= kBreakRequest;
      } else if (single && first == kPauseKey) {
        if ((old & kBreakRequest) == 0) next |= kPauseInForce;
      } else if (single && first == kEchoKey) {
        next ^= kEchoToggle;
      } else {
        outcome = KeyOutcome::kTypeAhead;
      }
    } else {
      if (single && first == kPauseKey) {
        // Held: the pause key does nothing more.
      } else if (single && first == kEchoKey) {
        next = (next ^ kEchoToggle) & ~uint32_t{kPauseInForce};
      } else {
        next &= ~uint32_t{kPauseInForce};
      }
    }
    if (next == old) return outcome;
    // On failure, old receives the word's current value and the key is decided afresh, since
    // another thread may have set or lifted the pause meanwhile.
    if (requests.compare_exchange_weak(old, next)) {
      requests.notify_all();
      return outcome;
    }
  }
}

}  // namespace korvantx::host
