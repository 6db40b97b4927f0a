// The run's keyboard: how bytes read from the terminal make keys, and what each key does to
// the keyboard request word.
//
// Ctrl+C (03h) is the break key, Ctrl+S (13h) the pause key and Ctrl+P (10h) the printer-echo
// key; every other key is "any other key":
//
//   key            not paused                          paused
//   Ctrl+C         break request                       lifts the pause
//   Ctrl+S         pause (none while a break is        nothing
//                  already pending: the break wins)
//   Ctrl+P         flips the echo toggle               flips the echo toggle, lifts the pause
//   other          left in the type-ahead              lifts the pause
//
// Every key is consumed except "other" while not paused.
#ifndef KORVANTX_HOST_KEYBOARD_KEYS_H_
#define KORVANTX_HOST_KEYBOARD_KEYS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvantx::host {

inline constexpr char kBreakKey = '\x03';
inline constexpr char kPauseKey = '\x13';
inline constexpr char kEchoKey = '\x10';

// The length of the first key in `bytes` (which is not empty), so that a key that sends
// several bytes counts once: an escape sequence (ESC [ ... final byte, or ESC O x), Alt+key
// (ESC and a printable byte), or a UTF-8 character. Every other byte is a key by itself.
size_t FirstKeyLength(std::string_view bytes);

enum class KeyOutcome { kConsumed, kTypeAhead };

// Applies one key to `requests` by the table above, in one atomic change, and notifies the
// waiters of `requests` when the word changed. Returns whether the key stays in the
// type-ahead.
KeyOutcome ApplyKey(std::atomic<uint32_t>& requests, std::string_view key);

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_KEYBOARD_KEYS_H_
