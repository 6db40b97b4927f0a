#include "runtime/text_output.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/channel_table.h"
#include "runtime/console.h"
#include "runtime/run_error.h"
#include "runtime/trap.h"

namespace korvantx {
namespace {

// The channel number print items go to; 0 is the console.
int g_target = 0;

// How many of the `n` bytes at `p` are 20h or above, eight at a time: a byte is below 20h
// when its three top bits are clear.
unsigned CountFrom20h(const char* p, size_t n) {
  constexpr uint64_t kTopBits = 0xE0E0E0E0E0E0E0E0u;
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  uint64_t count = 0;
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    uint64_t word;
    std::memcpy(&word, p + k, 8);
    // Each byte's top three bits as 0 to 7 in its low bits; adding 7Fh sets its high bit
    // when they were not all clear, and carries into no other byte.
    const uint64_t set = ((((word & kTopBits) >> 5) + kLow7) & kHigh) >> 7;
    count += (set * 0x0101010101010101u) >> 56;  // the sum of the eight 0-or-1 bytes
  }
  for (; k < n; ++k) count += static_cast<unsigned char>(p[k]) >= 0x20;
  return static_cast<unsigned>(count);
}

// Appends bytes to a file channel's buffer, writing the buffer out whenever it is full before
// the next byte, and keeps the channel's column.
void WriteFileBytes(TextChannel& channel, std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (channel.fill == channel.capacity) WriteChannelBuffer(channel);
    const size_t n = std::min<size_t>(channel.capacity - channel.fill, bytes.size() - i);
    std::memcpy(channel.buffer.get() + channel.fill, bytes.data() + i, n);
    channel.fill = static_cast<uint16_t>(channel.fill + n);
    // The column: back to 0 at the last CR of the piece, then one more for each byte from 20h
    // up after it (it wraps after 255, as counting one by one does).
    size_t from = i;
    if (const void* cr = std::memchr(bytes.data() + i, '\r', n)) {
      const char* last = static_cast<const char*>(cr);
      const char* end = bytes.data() + i + n;
      while (const void* next =
                 std::memchr(last + 1, '\r', static_cast<size_t>(end - (last + 1)))) {
        last = static_cast<const char*>(next);
      }
      channel.column = 0;
      from = static_cast<size_t>(last - bytes.data()) + 1;
    }
    channel.column =
        static_cast<uint8_t>(channel.column + CountFrom20h(bytes.data() + from, i + n - from));
    i += n;
  }
}

// The same for `count` blanks: each is one more column.
void WriteFileBlanks(TextChannel& channel, size_t count) {
  while (count > 0) {
    if (channel.fill == channel.capacity) WriteChannelBuffer(channel);
    const size_t n = std::min<size_t>(channel.capacity - channel.fill, count);
    std::memset(channel.buffer.get() + channel.fill, ' ', n);
    channel.fill = static_cast<uint16_t>(channel.fill + n);
    channel.column = static_cast<uint8_t>(channel.column + n);
    count -= n;
  }
}

// The output target of the statement: a file channel, or the console when `file` is null.
struct Target {
  TextChannel* file;

  int width() const { return file != nullptr ? file->width : ConsoleChannel::kWidth; }
  int column() const { return file != nullptr ? file->column : Console().column(); }
  void Write(std::string_view bytes) const {
    if (file != nullptr) {
      WriteFileBytes(*file, bytes);
    } else {
      Console().Write(bytes);
    }
  }
  void LineEnd() const {
    if (file != nullptr) {
      WriteFileBytes(*file, "\r\n");
    } else {
      Console().LineEnd();
    }
  }
  void Blanks(int count) const {
    if (file != nullptr) {
      if (count > 0) WriteFileBlanks(*file, static_cast<size_t>(count));
      return;
    }
    static constexpr std::string_view kBlanks =
        "                                                                ";  // 64
    while (count > 0) {
      const int n =
          count < static_cast<int>(kBlanks.size()) ? count : static_cast<int>(kBlanks.size());
      Write(kBlanks.substr(0, static_cast<size_t>(n)));
      count -= n;
    }
  }
};

Target CurrentTarget() {
  if (g_target == 0) return Target{nullptr};
  TextChannel* channel = FindOutputChannel(g_target);
  // A closed channel is never the target (closing resets it); fall back to the console.
  if (channel == nullptr) g_target = 0;
  return Target{channel};
}

bool FitTest(const Target& target, int length) {
  const int width = target.width();
  if (width == kUnlimitedWidth) return true;
  const int column = target.column();
  const bool fits = column + length <= width;
  if (!fits && column != 0) target.LineEnd();
  return fits;
}

}  // namespace

void SelectOutputChannel(int16_t number) {
  ServiceScope scope(kOpSelectOutput);
  FileChannel* channel = FindChannel(number);
  if (channel == nullptr) RaiseRunError(kBadFileNameOrNumber);
  if (channel->direction != ChannelDirection::kOutput) RaiseRunError(kBadFileMode);
  g_target = number;
}

void PrintItem(const ByteString& text, PrintSeparator separator) {
  ServiceScope scope(kOpPrintItem);
  const Target target = CurrentTarget();
  FitTest(target, text.length());
  target.Write(text.view());
  switch (separator) {
    case PrintSeparator::kNoSeparator:
      break;
    case PrintSeparator::kNextZone: {
      const int blanks = kPrintZoneWidth - target.column() % kPrintZoneWidth;
      if (FitTest(target, blanks + kPrintZoneWidth)) target.Blanks(blanks);
      break;
    }
    case PrintSeparator::kLineEnd:
      target.LineEnd();
      if (target.file != nullptr) NoteLineEnd(*target.file);
      g_target = 0;
      break;
  }
}

void TabTo(int16_t n) {
  ServiceScope scope(kOpTabTo);
  const Target target = CurrentTarget();
  const int wanted = std::max(n - 1, 0) % target.width();
  int column = target.column();
  if (wanted < column) {
    target.LineEnd();
    column = target.column();
  }
  target.Blanks(wanted - column);
}

void ResetOutputTarget() { g_target = 0; }

void InstallOutputTargetReset() { SetRaiseHook(&ResetOutputTarget); }

}  // namespace korvantx
