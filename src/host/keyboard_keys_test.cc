/*
 * Checks the key rules with two tables, one for the effect of a key on the request word and one
 * for the length of the first key in a run of bytes. Rows share no state, so they can be added or
 * reordered freely, and a failing row prints its name.
 */
#include "host/keyboard_keys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string_view>

#include "host/keyboard_requests.h"

namespace korvantx::host {
namespace {

using namespace std::literals;

// Typed as uint32_t to match the request word, so rows can combine them, as in kPause | kEcho.
constexpr uint32_t kBreak = kBreakRequest;
constexpr uint32_t kPause = kPauseInForce;
constexpr uint32_t kEcho = kEchoToggle;

// Bits that a key does not concern must survive, which is why some rows start with a second bit
// set. With kPause | kEcho before Ctrl+P, the flip clears the echo, the lift clears the pause, and
// 0 is left.
TEST(KeyboardKeysTest, EachKeyInEachState) {
  static const struct {
    const char* name;
    uint32_t before;
    std::string_view key;
    uint32_t after;
    KeyOutcome outcome;
  } cases[] = {
      // Not paused.
      {"Ctrl+C asks for a break", 0, "\x03", kBreak, KeyOutcome::kConsumed},
      {"Ctrl+S pauses", 0, "\x13", kPause, KeyOutcome::kConsumed},
      {"Ctrl+S while a break is pending does not hold it", kBreak, "\x13", kBreak,
       KeyOutcome::kConsumed},
      {"Ctrl+P flips the echo on", 0, "\x10", kEcho, KeyOutcome::kConsumed},
      {"Ctrl+P flips the echo back", kEcho, "\x10", 0, KeyOutcome::kConsumed},
      {"a letter is typed ahead", 0, "a", 0, KeyOutcome::kTypeAhead},
      {"Enter is typed ahead", 0, "\r", 0, KeyOutcome::kTypeAhead},
      {"an arrow key is typed ahead", 0, "\x1b[A", 0, KeyOutcome::kTypeAhead},
      {"a letter leaves a pending break alone", kBreak, "a", kBreak, KeyOutcome::kTypeAhead},
      // Paused.
      {"Ctrl+C lifts the pause, no break", kPause, "\x03", 0, KeyOutcome::kConsumed},
      {"Ctrl+S does nothing more", kPause, "\x13", kPause, KeyOutcome::kConsumed},
      {"Ctrl+P flips the echo and lifts", kPause, "\x10", kEcho, KeyOutcome::kConsumed},
      {"Ctrl+P flips a pending echo back and lifts", kPause | kEcho, "\x10", 0,
       KeyOutcome::kConsumed},
      {"a letter lifts, consumed", kPause, "a", 0, KeyOutcome::kConsumed},
      {"an arrow key lifts, consumed", kPause, "\x1b[A", 0, KeyOutcome::kConsumed},
      {"a lift keeps a pending echo", kPause | kEcho, "x", kEcho, KeyOutcome::kConsumed},
  };
  for (const auto& c : cases) {
    std::atomic<uint32_t> requests{c.before};
    EXPECT_EQ(ApplyKey(requests, c.key), c.outcome) << c.name;
    // The outcome alone would not tell a held pause from a lifted one, as both consume the key.
    EXPECT_EQ(requests.load(), c.after) << c.name;
  }
}

TEST(KeyboardKeysTest, KeysThatSendSeveralBytesCountOnce) {
  static const struct {
    const char* name;
    std::string_view bytes;
    size_t length;
  } cases[] = {
      {"one byte", "ab", 1},
      {"Ctrl+C after a letter", "a\x03", 1},
      {"ESC alone", "\x1b", 1},
      {"ESC then Ctrl+C", "\x1b\x03", 1},
      {"arrow key", "\x1b[Ax", 3},
      {"F5 with parameters", "\x1b[15~x", 5},
      {"Ctrl+arrow", "\x1b[1;5Cx", 6},
      {"arrow in application mode", "\x1bOAx", 3},
      {"Alt+x", "\x1bxy", 2},
      {"cut short sequence", "\x1b[1", 3},
      {"UTF-8 letter", "\xc3\xa9z", 2},
      {"UTF-8 symbol", "\xe2\x82\xac!", 3},
      {"stray continuation byte", "\x80z", 1},
  };
  // Many rows carry a byte beyond the key, so a length that runs on is caught. In ESC [1;5Cx the
  // parameters end at index 5, the final byte C makes 6, and x is left for the next key.
  for (const auto& c : cases) {
    EXPECT_EQ(FirstKeyLength(c.bytes), c.length) << c.name;
  }
}

}  // namespace
}  // namespace korvantx::host
