// Fuzz target: the line reader on arbitrary bytes, read through reads cut short at sizes the
// input chooses, must give exactly the lines (and failures) that the line rules give when
// they are applied to the whole of the bytes at once.
//
// Input: byte 0 bit 0 set reads the bytes as a character device (1Ah is an ordinary byte),
// bytes 1 to 3 are the read sizes taken in turn (0: a whole block), the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/channel_table.h"
#include "runtime/line_input.h"
#include "runtime/run_error.h"
#include "runtime/trap.h"
#include "support/faulty_file_system.h"
#include "support/memory_file_system.h"
#include "support/run_frame.h"
#include "support/trap_test_util.h"

namespace korvantx {
namespace {

// One ReadLine: the line it gives, or the run error it raises.
struct Outcome {
  std::string line;
  uint16_t code = 0;
  bool heldLf = false;  // the reader marked the line as one that holds an LF
  bool operator==(const Outcome&) const = default;
};

constexpr unsigned char kCr = 0x0D, kLf = 0x0A, kNul = 0x00, kEndMark = 0x1A;
constexpr size_t kPiece = 255;
constexpr size_t kLongestLine = 32766;

// The line rules applied to all of `bytes` (the DOS rules, or a Unix text file's): every ReadLine
// outcome up to the first 62. A line that grows to 32,767 bytes fails with 5 as soon as a 255-byte
// piece of it is full (or at its end, whichever comes first), and reading goes on after the bytes
// taken.
std::vector<Outcome> Expected(std::string bytes, bool device) {
  if (!device) {
    // A disk file's byte-order mark is no part of its first line.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    const size_t mark = bytes.find(static_cast<char>(kEndMark));
    if (mark != std::string::npos) bytes.resize(mark);
  }
  std::vector<Outcome> out;
  size_t pos = 0;
  const size_t n = bytes.size();
  // A Unix text file: the first CR or LF byte is an LF, and then every LF ends a line.
  const size_t firstEnd = bytes.find_first_of("\r\n");
  const bool unixText = firstEnd != std::string::npos && bytes[firstEnd] == '\n';
  auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  while (pos < n) {
    std::string line;
    bool failed = false;
    // Adds a byte; false when the line just grew past what a string can take back.
    auto add = [&](unsigned char b) {
      line.push_back(static_cast<char>(b));
      if (line.size() % kPiece == 0 && line.size() > kLongestLine) failed = true;
      return !failed;
    };
    unsigned char b = at(pos++);
    for (;;) {
      if (b == kCr) {
        if (pos < n && at(pos) == kLf) ++pos;
        break;
      }
      if (b == kLf) {
        if (unixText) break;
        if (!add(kLf)) break;
        if (pos == n) break;
        b = at(pos++);
        if (b == kCr) {
          if (!add(kCr)) break;
          if (pos == n) break;
          b = at(pos++);
        }
        continue;
      }
      if (b != kNul && !add(b)) break;
      if (pos == n) break;
      b = at(pos++);
    }
    if (failed || line.size() > kLongestLine) {
      out.push_back(Outcome{"", kIllegalFunctionCall});
    } else {
      out.push_back(Outcome{line, 0, line.find('\n') != std::string::npos});
    }
  }
  out.push_back(Outcome{"", kInputPastEndOfFile});
  return out;
}

Outcome ReadOne() {
  Outcome got;
  got.code = testing::RaisedCode([&] { got.line = std::string(ReadLine(3).view()); });
  if (got.code == 0) got.heldLf = FindInputChannel(3)->lineHeldLf;
  return got;
}

std::string Shown(const Outcome& o) {
  if (o.code != 0) return "error " + std::to_string(o.code);
  std::string text =
      "line of " + std::to_string(o.line.size()) + " bytes" + (o.heldLf ? " (held an LF):" : ":");
  for (size_t i = 0; i < o.line.size() && i < 64; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned char>(o.line[i]));
    text += hex;
  }
  return text;
}

[[noreturn]] void Mismatch(size_t index, const Outcome& want, const Outcome& got) {
  std::fprintf(stderr, "ReadLine %zu: want %s\n              got  %s\n", index, Shown(want).c_str(),
               Shown(got).c_str());
  std::abort();
}

}  // namespace
}  // namespace korvantx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvantx;
  if (size < 4) return 0;
  const bool device = (data[0] & 1) != 0;
  std::vector<size_t> sizes;
  for (int i = 1; i <= 3; ++i) sizes.push_back(data[i] == 0 ? kDefaultBufferSize : data[i]);
  const std::string bytes(reinterpret_cast<const char*>(data) + 4, size - 4);

  testing::MemoryFileSystem memory;
  memory.AddDrive('C');
  memory.PutFile("C:\\IN.TXT", bytes,
                 device ? testing::MemoryFileSystem::Kind::kCharDevice
                        : testing::MemoryFileSystem::Kind::kRegular);
  host::FaultyFileSystem faulty(&memory);
  faulty.ShortenReads(sizes);
  host::SetFiles(&faulty);
  testing::ResetTrap();

  if (testing::RaisedCode([] { OpenChannel("I", 3, "C:\\IN.TXT", -1); }) != 0) std::abort();
  const std::vector<Outcome> want = Expected(bytes, device);
  for (size_t i = 0; i < want.size(); ++i) {
    const Outcome got = ReadOne();
    if (!(got == want[i])) Mismatch(i + 1, want[i], got);
  }
  // At the end the channel stays at its end.
  const Outcome again = ReadOne();
  if (!(again == want.back())) Mismatch(want.size() + 1, want.back(), again);
  if (testing::RaisedCode([] { CloseAllChannels(); }) != 0) std::abort();
  if (memory.openHandles() != 0 || faulty.open_handles() != 0) std::abort();
  host::SetFiles(nullptr);
  return 0;
}
