#include "runtime/line_input.h"

#include <string_view>

#include "host/file_system.h"
#include "runtime/channel_table.h"
#include "runtime/run_error.h"
#include "runtime/trap.h"

namespace korvantx {
namespace {

constexpr int kEndOfData = -1;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kNul = 0x00;
constexpr unsigned char kEndMark = 0x1A;

// Takes the next byte of the channel, refilling the buffer by one block read when it is used
// up. Returns the byte, or kEndOfData once the data is over.
int TakeByte(LineReader& reader) {
  if (!reader.moreData) return kEndOfData;
  if (reader.position == reader.fill) {
    size_t got = 0;
    host::HostStatus status = host::Files().Read(reader.file, reader.buffer.get(), reader.capacity, &got);
    if (!status.ok()) {
      RaiseRunError(RunErrorFromErrno(status.err, status.inFolder,
                                      reader.device ? FileOp::kReadDevice : FileOp::kRead));
    }
    if (got == 0) {
      reader.moreData = false;
      return kEndOfData;
    }
    reader.fill = static_cast<uint16_t>(got);
    reader.position = 0;
  }
  const unsigned char byte = reader.buffer[reader.position++];
  if (byte == kEndMark && !reader.device) {
    reader.moreData = false;
    return kEndOfData;
  }
  return byte;
}

// Gathers a line in 255-byte pieces, so a long line costs one append per piece.
class LineBuilder {
 public:
  void Add(unsigned char byte) {
    piece_[fill_++] = static_cast<char>(byte);
    if (fill_ == kLinePieceSize) Flush();
  }

  ByteString Finish() {
    Flush();
    return std::move(line_);
  }

 private:
  void Flush() {
    if (fill_ == 0) return;
    // The longest line a string can take back is one byte short of the string limit.
    if (static_cast<int>(line_.length()) + fill_ >= kMaxStringLength) {
      RaiseRunError(kIllegalFunctionCall);
    }
    line_.Append(std::string_view(piece_, static_cast<size_t>(fill_)));
    fill_ = 0;
  }

  ByteString line_;
  char piece_[kLinePieceSize];
  int fill_ = 0;
};

}  // namespace

ByteString ReadLine(int16_t number) {
  ServiceScope scope(kOpReadLine);
  FileChannel* channel = FindChannel(number);
  if (channel == nullptr) RaiseRunError(kBadFileNameOrNumber);
  if (channel->direction != ChannelDirection::kInput) RaiseRunError(kInputPastEndOfFile);
  LineReader& reader = static_cast<LineReader&>(*channel);

  int byte = TakeByte(reader);
  if (byte == kEndOfData) RaiseRunError(kInputPastEndOfFile);

  LineBuilder line;
  while (byte != kEndOfData) {
    if (byte == kCr) {
      const int next = TakeByte(reader);
      if (next != kEndOfData && next != kLf) --reader.position;  // it begins the next line
      break;
    }
    if (byte == kLf) {
      // An LF never ends a line; the byte after it is looked at first: another LF is handled
      // the same way, a CR is kept and the line goes on.
      line.Add(kLf);
      reader.bareLineFeed = true;
      byte = TakeByte(reader);
      if (byte == kCr) {
        line.Add(kCr);
        byte = TakeByte(reader);
      }
      continue;
    }
    if (byte != kNul) line.Add(static_cast<unsigned char>(byte));
    byte = TakeByte(reader);
  }
  return line.Finish();
}

}  // namespace korvantx
