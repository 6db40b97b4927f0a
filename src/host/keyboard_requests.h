// The keyboard request word: where the keyboard watcher and the break signals (or console
// events) note what the user asked for, and where the run's check before every statement
// reads it. It lives in the host layer because the host writes it; the run only reads and
// clears it.
#ifndef KORVANTX_HOST_KEYBOARD_REQUESTS_H_
#define KORVANTX_HOST_KEYBOARD_REQUESTS_H_

#include <atomic>
#include <cstdint>

namespace korvantx {

// Keyboard requests, noted asynchronously (keyboard watcher, break signals) and acted on by
// StatementCheck on the run's own thread.
enum KeyboardRequest : uint32_t {
  kBreakRequest = 1u << 0,  // set: stop the run at the next statement
  kPauseInForce = 1u << 1,  // set while the run is to be held; cleared to lift the pause
  kEchoToggle = 1u << 2,    // flipped (xor) by each printer-echo key; acted on and cleared
};

// The request word. Writers change it with fetch_or / fetch_and / fetch_xor and, from a thread,
// call notify_all afterwards so a held StatementCheck wakes. Signal handlers only fetch_or.
// The run's check before every statement reads the word itself (runtime/run_end.h).
extern std::atomic<uint32_t> g_keyboardRequests;
inline std::atomic<uint32_t>& KeyboardRequests() { return g_keyboardRequests; }

}  // namespace korvantx

#endif  // KORVANTX_HOST_KEYBOARD_REQUESTS_H_
