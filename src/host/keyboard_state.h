// What the keyboard watcher thread hands the run, the same on every platform: the keys typed
// ahead, the answer to a waiting prompt, the end of input. The watcher (one per platform)
// reads keys from the terminal or console and gives each to TakeKey; the run waits here.
#ifndef KORVANTX_HOST_KEYBOARD_STATE_H_
#define KORVANTX_HOST_KEYBOARD_STATE_H_

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace korvantx::host {

struct KeyboardState {
  std::mutex mutex;
  std::condition_variable changed;  // notified on every change below and on a break
  std::deque<std::string> typeAhead;
  bool promptWaiting = false;
  bool promptAnswered = false;
  bool inputClosed = false;
  // Console devices open for input on the run's own terminal: while there is one, the keys
  // (all but the break key) are kept in typeAhead for its reads.
  int consoleReaders = 0;
};

// The one state of the process. Never destroyed: the watcher may still run while the process
// exits.
KeyboardState& Keys();

// One key from the terminal, on the watcher's thread: it answers a waiting prompt; while a
// console device is read, it goes to that read (all but the break key); otherwise it is
// applied to the request word, and a key that stays in the type-ahead is kept (64 at most, as
// a PC keyboard buffer holds).
void TakeKey(std::string_view key);

// A break came by a signal or a console event: a waiting prompt gives up.
void WakeKeyboardWaiters();

// Input is gone (hung up, an error): a pause is lifted, and nobody can answer a prompt.
void CloseKeyboardInput();

// After the watcher has stopped: no key typed ahead, no prompt waiting, input open again.
void ResetKeyboardState();

// Forgets the keys typed ahead.
void ForgetTypeAhead();

// The prompt's wait for one key while the watcher runs: takes a key typed ahead, or waits
// until a key comes, input is gone or a break is pending.
void AwaitPromptKey();

// The platform's part of the closing prompt's wait (WaitForKey, terminal.h, written once in
// keyboard_state.cc): whether the keyboard watcher runs, and the one key read from the
// terminal or console itself when it does not (nothing when standard input is none in the
// foreground; it gives up when a break is pending).
bool KeyboardWatcherRuns();
void ReadOneKeyDirectly();

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_KEYBOARD_STATE_H_
