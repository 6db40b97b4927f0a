// Console output on Windows. Standard output that is a console gets the screen's text as
// Unicode (WriteConsoleW), so the code page 437 glyphs show whatever the console's code page;
// the screen mode hands them over as UTF-8, which is converted here. Everything else (a
// redirected standard output, standard error, the printer) gets the bytes unchanged.
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "host/console_io.h"

namespace korvantx::host {
namespace {

// Printers opened by OpenPrinter, numbered from kFirstPrinter up.
constexpr int kFirstPrinter = 16;
std::mutex g_printers_mutex;
std::vector<HANDLE> g_printers;

HANDLE HandleFor(int handle) {
  if (handle == kStdoutHandle) return ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == kStderrHandle) return ::GetStdHandle(STD_ERROR_HANDLE);
  std::lock_guard lock(g_printers_mutex);
  const int slot = handle - kFirstPrinter;
  if (slot < 0 || static_cast<size_t>(slot) >= g_printers.size()) return nullptr;
  return g_printers[static_cast<size_t>(slot)];
}

void WriteBytes(HANDLE out, const char* bytes, size_t n) {
  while (n > 0) {
    DWORD written = 0;
    const DWORD want = n > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(n);
    if (!::WriteFile(out, bytes, want, &written, nullptr) || written == 0) return;
    bytes += written;
    n -= written;
  }
}

// A UTF-8 sequence cut off at the end of one write waits here for the rest.
std::string g_unfinished_glyph;

// The length of the complete UTF-8 text at the start of `text`: a lead byte at the end whose
// continuation bytes have not all come yet is left out.
size_t CompleteUtf8(const std::string& text) {
  size_t end = text.size();
  size_t back = 0;
  while (back < 3 && back < end &&
         (static_cast<unsigned char>(text[end - 1 - back]) & 0xC0) == 0x80) {
    ++back;
  }
  if (back == end) return end;
  const unsigned char lead = static_cast<unsigned char>(text[end - 1 - back]);
  size_t needed = 1;
  if (lead >= 0xF0) {
    needed = 4;
  } else if (lead >= 0xE0) {
    needed = 3;
  } else if (lead >= 0xC0) {
    needed = 2;
  }
  return back + 1 < needed ? end - 1 - back : end;
}

void WriteConsoleText(HANDLE out, const char* bytes, size_t n) {
  std::string text = g_unfinished_glyph;
  text.append(bytes, n);
  const size_t complete = CompleteUtf8(text);
  g_unfinished_glyph = text.substr(complete);
  text.resize(complete);
  if (text.empty()) return;
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  const wchar_t* at = wide.data();
  size_t left = wide.size();
  while (left > 0) {
    DWORD written = 0;
    const DWORD want = left > 8192 ? 8192 : static_cast<DWORD>(left);
    if (!::WriteConsoleW(out, at, want, &written, nullptr) || written == 0) return;
    at += written;
    left -= written;
  }
}

}  // namespace

void WriteAllToHost(int handle, const char* bytes, size_t n) {
  if (handle < 0 || n == 0) return;
  HANDLE out = HandleFor(handle);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (handle == kStdoutHandle && ::GetConsoleMode(out, &mode)) {
    WriteConsoleText(out, bytes, n);
  } else {
    WriteBytes(out, bytes, n);
  }
}

std::string WriteAnswer(const char* bytes, size_t n) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out != nullptr && out != INVALID_HANDLE_VALUE && ::GetConsoleMode(out, &mode)) {
    WriteConsoleText(out, bytes, n);
    return "";
  }
  while (n > 0) {
    DWORD written = 0;
    const DWORD want = n > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(n);
    if (out == nullptr || out == INVALID_HANDLE_VALUE ||
        !::WriteFile(out, bytes, want, &written, nullptr) || written == 0) {
      const DWORD code =
          out == nullptr || out == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE : ::GetLastError();
      char text[256] = {};
      const DWORD length =
          ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, sizeof text, nullptr);
      std::string reason(text, length);
      while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                                 reason.back() == ' ' || reason.back() == '.')) {
        reason.pop_back();
      }
      return reason.empty() ? "Windows error " + std::to_string(code) : reason;
    }
    bytes += written;
    n -= written;
  }
  return "";
}

// The name comes from the environment in the ANSI code page, as getenv gives it. A printer
// share (\\server\printer) or a port (LPT1) takes plain writes; a file is appended to.
// The run's files are Win32 handles, which never take the place of a standard handle.
void OpenClosedStandardStreams() {}

int OpenPrinter(const char* name) {
  const int size = ::MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
  if (size <= 1) return -1;
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), size);
  HANDLE printer = ::CreateFileW(wide.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (printer == INVALID_HANDLE_VALUE) {
    printer = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (printer == INVALID_HANDLE_VALUE) return -1;
  if (::GetFileType(printer) == FILE_TYPE_DISK) {
    ::SetFilePointerEx(printer, LARGE_INTEGER{}, nullptr, FILE_END);
  }
  if (::GetFileType(printer) == FILE_TYPE_PIPE) {
    // A named pipe could hold every console write up; a printer is a file or a device.
    ::CloseHandle(printer);
    return -1;
  }
  std::lock_guard lock(g_printers_mutex);
  for (size_t i = 0; i < g_printers.size(); ++i) {
    if (g_printers[i] == nullptr) {
      g_printers[i] = printer;
      return kFirstPrinter + static_cast<int>(i);
    }
  }
  g_printers.push_back(printer);
  return kFirstPrinter + static_cast<int>(g_printers.size() - 1);
}

void ClosePrinter(int handle) {
  std::lock_guard lock(g_printers_mutex);
  const int slot = handle - kFirstPrinter;
  if (slot < 0 || static_cast<size_t>(slot) >= g_printers.size()) return;
  if (g_printers[static_cast<size_t>(slot)] != nullptr) {
    ::CloseHandle(g_printers[static_cast<size_t>(slot)]);
  }
  g_printers[static_cast<size_t>(slot)] = nullptr;
}

}  // namespace korvantx::host
