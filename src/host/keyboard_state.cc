#include "host/keyboard_state.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/keyboard_keys.h"
#include "host/keyboard_requests.h"
#include "host/terminal.h"

namespace korvantx::host {
namespace {

// Room for keys typed ahead; more are dropped, as a full PC keyboard buffer drops them.
constexpr size_t kTypeAheadKeys = 64;
// Room for keys kept for the console's reads: enough for a pointer file pasted at once.
constexpr size_t kConsoleKeys = 64 * 1024;

bool BreakPending() { return (KeyboardRequests().load() & kBreakRequest) != 0; }

}  // namespace

KeyboardState& Keys() {
  static KeyboardState* state = new KeyboardState;
  return *state;
}

void TakeKey(std::string_view key) {
  KeyboardState& keys = Keys();
  std::lock_guard lock(keys.mutex);
  if (keys.promptWaiting) {
    keys.promptWaiting = false;
    keys.promptAnswered = true;
    keys.changed.notify_all();
    return;
  }
  if (keys.consoleReaders > 0) {
    // The console's reads take every key but the break key. A pause noted before the console
    // was opened is still lifted by the next key, as always.
    const bool break_key = key.size() == 1 && key[0] == kBreakKey;
    const bool paused = (KeyboardRequests().load() & kPauseInForce) != 0;
    if (!break_key && !paused) {
      if (keys.typeAhead.size() < kConsoleKeys) keys.typeAhead.emplace_back(key);
    } else {
      ApplyKey(KeyboardRequests(), key);
    }
    keys.changed.notify_all();
    return;
  }
  if (ApplyKey(KeyboardRequests(), key) == KeyOutcome::kTypeAhead &&
      keys.typeAhead.size() < kTypeAheadKeys) {
    keys.typeAhead.emplace_back(key);
  }
}

void WakeKeyboardWaiters() {
  KeyboardState& keys = Keys();
  std::lock_guard lock(keys.mutex);
  keys.changed.notify_all();
}

void CloseKeyboardInput() {
  std::atomic<uint32_t>& requests = KeyboardRequests();
  if (requests.fetch_and(~uint32_t{kPauseInForce}) & kPauseInForce) requests.notify_all();
  KeyboardState& keys = Keys();
  std::lock_guard lock(keys.mutex);
  keys.inputClosed = true;
  keys.changed.notify_all();
}

void ForgetTypeAhead() {
  KeyboardState& keys = Keys();
  std::lock_guard lock(keys.mutex);
  keys.typeAhead.clear();
}

void AwaitPromptKey() {
  KeyboardState& keys = Keys();
  std::unique_lock lock(keys.mutex);
  if (!keys.typeAhead.empty()) {
    keys.typeAhead.pop_front();
    return;
  }
  keys.promptWaiting = true;
  keys.promptAnswered = false;
  keys.changed.wait(lock,
                    [&] { return keys.promptAnswered || keys.inputClosed || BreakPending(); });
  keys.promptWaiting = false;
}

void WaitForKey() {
  if (KeyboardWatcherRuns()) {
    AwaitPromptKey();
  } else {
    ReadOneKeyDirectly();
  }
}

void ResetKeyboardState() {
  KeyboardState& keys = Keys();
  std::lock_guard lock(keys.mutex);
  keys.typeAhead.clear();
  keys.promptWaiting = false;
  keys.inputClosed = false;
}

}  // namespace korvantx::host
