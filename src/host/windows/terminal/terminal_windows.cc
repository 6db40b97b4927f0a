// The console, the keyboard watcher and the console's events on Windows.
//
// Events. A console control handler takes Ctrl+C and Ctrl+Break as break requests (the
// handler runs on a thread of its own, so it may lift a held pause and wake the waiters
// directly); closing the console window, logging off and shutting down are break requests too,
// and give the console's modes back first, since the system ends the process soon after. An
// unhandled exception ends the process with the "run-time error R60xx" report on standard
// output and status 255, after the console's modes have been given back.
//
// The console. When standard input is a console, its input mode is saved and line input,
// echo and processed input are turned off for the run, so Ctrl+C, Ctrl+S and Ctrl+P reach the
// watcher as keys (Ctrl+Break still comes as an event). The mode is given back by
// GiveTerminalBack, at exit and by the crash report.
//
// The watcher. One thread waits on the console input and a stop event; it reads key events,
// makes each key pressed a key of keyboard_keys.h (control keys as their control byte, other
// characters in UTF-8, keys without a character as "any other key"; Shift, Ctrl, Alt and the
// lock keys alone are no keys) and applies them to the request word; keys that are not
// requests wait in a type-ahead of our own. While the closing prompt waits (WaitForKey), the
// next key is handed to the prompt instead, uninterpreted.
#include "host/windows/terminal/terminal_windows.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "host/crash_report.h"
#include "host/keyboard_keys.h"
#include "host/keyboard_requests.h"
#include "host/keyboard_state.h"
#include "host/terminal.h"
#include "host/windows/calls/win32_calls.h"

namespace korvantx::host {
namespace {

DWORD g_saved_mode = 0;
std::atomic<bool> g_mode_applied{false};
bool g_handlers_installed = false;
bool g_terminal_taken = false;

std::thread* g_watcher = nullptr;
HANDLE g_stop_event = nullptr;

HANDLE Input() { return ::GetStdHandle(STD_INPUT_HANDLE); }

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

void GiveModeBack() {
  if (g_mode_applied.exchange(false)) ::SetConsoleMode(Input(), g_saved_mode);
}

bool BreakPending() { return (KeyboardRequests().load() & kBreakRequest) != 0; }

// A break came by an event: a pause must not hold it, and a waiting prompt gives up.
void TakeBreak() {
  std::atomic<uint32_t>& requests = KeyboardRequests();
  requests.fetch_or(kBreakRequest);
  requests.fetch_and(~uint32_t{kPauseInForce});
  requests.notify_all();
  WakeKeyboardWaiters();
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      TakeBreak();
      return TRUE;
    default:
      // The window closes or the session ends: the process is ended after this returns.
      TakeBreak();
      GiveModeBack();
      return FALSE;
  }
}

CrashKind CrashKindOf(DWORD code) {
  switch (code) {
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
      return CrashKind::kDivideByZero;
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
      return CrashKind::kUnexpectedInterrupt;
    case EXCEPTION_STACK_OVERFLOW:
      return CrashKind::kStackOverflow;
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_IN_PAGE_ERROR:
      return CrashKind::kFarPointer;
    default:
      return CrashKind::kNearPointer;
  }
}

// The replacement being written, removed by the crash report (SetFileToRemoveAtCrash).
std::atomic<const char*> g_remove_at_crash{nullptr};
std::atomic<const char*> g_left_line{nullptr};

// The lock file of the run (SetLockToRemoveAtCrash), marked for removal after the replacement.
std::atomic<void*> g_lock_at_crash{nullptr};

void RemoveFileLeftBehind() {
  const char* path = g_remove_at_crash.exchange(nullptr);
  if (void* lock = g_lock_at_crash.exchange(nullptr); lock != nullptr) RemoveOnClose(lock);
  if (path == nullptr) return;
  ::DeleteFileA(path);
  if (const char* line = g_left_line.load(); line != nullptr) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line,
                static_cast<DWORD>(std::char_traits<char>::length(line)), &written, nullptr);
  }
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS* info) {
  GiveModeBack();
  RemoveFileLeftBehind();
  const std::string_view report =
      CrashReportText(CrashKindOf(info->ExceptionRecord->ExceptionCode));
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  ::WriteFile(out, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
  ::TerminateProcess(::GetCurrentProcess(), kCrashExitStatus);
  return EXCEPTION_EXECUTE_HANDLER;
}

void InstallHandlers() {
  if (g_handlers_installed) return;
  g_handlers_installed = true;
  // Room on the stack for the crash report after a stack overflow.
  ULONG guarantee = 64 * 1024;
  ::SetThreadStackGuarantee(&guarantee);
  ::SetUnhandledExceptionFilter(OnCrash);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

// --- the watcher ---------------------------------------------------------------------------

// The key a key event stands for: "" for a key that is no key by itself (a modifier).
std::string KeyText(const KEY_EVENT_RECORD& event) {
  switch (event.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return {};
    default:
      break;
  }
  const wchar_t c = event.uChar.UnicodeChar;
  if (c == 0) return std::string(1, '\0');  // a function or cursor key: any other key
  char bytes[8];
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, &c, 1, bytes, sizeof bytes, nullptr, nullptr);
  return size > 0 ? std::string(bytes, static_cast<size_t>(size)) : std::string(1, '\0');
}

void WatchKeyboard() {
  HANDLE waits[2] = {g_stop_event, Input()};
  INPUT_RECORD records[64];
  for (;;) {
    const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0) return;
    if (woke != WAIT_OBJECT_0 + 1) {
      CloseKeyboardInput();
      ::WaitForSingleObject(g_stop_event, INFINITE);
      return;
    }
    DWORD got = 0;
    if (!::ReadConsoleInputW(Input(), records, 64, &got)) {
      CloseKeyboardInput();
      ::WaitForSingleObject(g_stop_event, INFINITE);
      return;
    }
    for (DWORD i = 0; i < got; ++i) {
      if (records[i].EventType != KEY_EVENT || !records[i].Event.KeyEvent.bKeyDown) continue;
      const std::string key = KeyText(records[i].Event.KeyEvent);
      if (key.empty()) continue;
      for (WORD n = 0; n < records[i].Event.KeyEvent.wRepeatCount; ++n) TakeKey(key);
    }
  }
}

void StartWatcher() {
  g_stop_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_stop_event == nullptr) return;
  g_watcher = new std::thread(WatchKeyboard);
}

void StopWatcher() {
  if (g_watcher == nullptr) return;
  ::SetEvent(g_stop_event);
  g_watcher->join();
  delete g_watcher;
  g_watcher = nullptr;
  ::CloseHandle(g_stop_event);
  g_stop_event = nullptr;
  ResetKeyboardState();
}

}  // namespace

// The prompt without a watcher: the console's mode is changed for the one key only, and a
// break is noticed within 100 ms.
void ReadOneKeyDirectly() {
  HANDLE input = Input();
  DWORD saved = 0;
  if (!::GetConsoleMode(input, &saved)) return;
  ::SetConsoleMode(input, saved & ~DWORD{ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT});
  while (!BreakPending()) {
    const DWORD woke = ::WaitForSingleObject(input, 100);
    if (woke == WAIT_TIMEOUT) continue;
    if (woke != WAIT_OBJECT_0) break;
    INPUT_RECORD record;
    DWORD got = 0;
    if (!::ReadConsoleInputW(input, &record, 1, &got)) break;
    if (got == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        !KeyText(record.Event.KeyEvent).empty()) {
      break;
    }
  }
  ::SetConsoleMode(input, saved);
}

bool StdinIsTerminal() { return IsConsole(Input()); }
bool StdoutIsTerminal() { return IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE)); }

// A process has one console: both handles on a console show on the same one.
bool StderrSharesStdoutTerminal() {
  return StdoutIsTerminal() && IsConsole(::GetStdHandle(STD_ERROR_HANDLE));
}

void TakeTerminal() {
  if (g_terminal_taken) return;
  g_terminal_taken = true;
  InstallHandlers();
  HANDLE input = Input();
  if (!IsConsole(input)) return;
  if (!::GetConsoleMode(input, &g_saved_mode)) return;
  const DWORD run_mode =
      g_saved_mode & ~DWORD{ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT};
  if (!::SetConsoleMode(input, run_mode)) return;
  g_mode_applied.store(true);
  static bool exit_hook = false;
  if (!exit_hook) {
    exit_hook = true;
    std::atexit(GiveTerminalBack);
  }
  StartWatcher();
}

void GiveTerminalBack() {
  StopWatcher();
  GiveModeBack();
  g_terminal_taken = false;
}

int BreakSignal() { return 0; }

const char* SignalName(int signal_number, char (&room)[16]) {
  std::snprintf(room, sizeof room, "signal %d", signal_number);
  return room;
}

void SetFileToRemoveAtCrash(const char* host_path, const char* left_line) {
  g_left_line.store(left_line);
  g_remove_at_crash.store(host_path);
}

void SetLockToRemoveAtCrash(void* handle) { g_lock_at_crash.store(handle); }

void PauseBriefly() { ::Sleep(250); }

void DiscardTypeAhead() {
  if (StdinIsTerminal()) ::FlushConsoleInputBuffer(Input());
  ForgetTypeAhead();
}

bool KeyboardWatcherRuns() { return g_watcher != nullptr; }

}  // namespace korvantx::host
