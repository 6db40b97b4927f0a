// Captures what the run writes on standard output (the console) or standard error for the
// life of the object, through the host's write sink, so a test reads back the exact bytes on
// every platform. Captures nest: one of standard output and one of standard error may live at
// once.
#ifndef KORVANTX_TESTS_SUPPORT_CONSOLE_CAPTURE_H_
#define KORVANTX_TESTS_SUPPORT_CONSOLE_CAPTURE_H_

#include <cstddef>
#include <string>

#include "host/console_io.h"
#include "runtime/console.h"

namespace korvantx::testing {

// The bytes written to one handle while it lives; the others go on as before.
class HandleCapture : public host::WriteSink {
 public:
  explicit HandleCapture(int handle) : handle_(handle), before_(host::SetWriteSink(this)) {}
  ~HandleCapture() override { host::SetWriteSink(before_); }
  HandleCapture(const HandleCapture&) = delete;
  HandleCapture& operator=(const HandleCapture&) = delete;

  bool Write(int handle, const char* bytes, size_t n) override {
    if (handle == handle_) {
      text_.append(bytes, n);
      return true;
    }
    return before_ != nullptr && before_->Write(handle, bytes, n);
  }
  const std::string& text() const { return text_; }
  void Clear() { text_.clear(); }

 private:
  const int handle_;
  host::WriteSink* const before_;
  std::string text_;
};

// The console in stream mode on standard output, captured.
class ConsoleCapture {
 public:
  ConsoleCapture() { Console().Start(ConsoleMode::kStream, host::kStdoutHandle, 0); }
  ~ConsoleCapture() {
    Console().Flush();
    Console().Start(ConsoleMode::kStream, host::kStdoutHandle, 0);
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  bool ok() const { return true; }

  // Everything written on the console so far.
  std::string Text() const {
    Console().Flush();
    return capture_.text();
  }

 private:
  HandleCapture capture_{host::kStdoutHandle};
};

// Standard error, captured.
class StderrCapture {
 public:
  std::string Text() const { return capture_.text(); }

 private:
  HandleCapture capture_{host::kStderrHandle};
};

}  // namespace korvantx::testing

#endif  // KORVANTX_TESTS_SUPPORT_CONSOLE_CAPTURE_H_
