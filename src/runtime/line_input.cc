#include "runtime/line_input.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "host/file_system.h"
#include "runtime/channel_table.h"
#include "runtime/run_end.h"
#include "runtime/run_error.h"
#include "runtime/trap.h"

namespace korvantx {
namespace {

constexpr int kEndOfData = -1;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kNul = 0x00;
constexpr unsigned char kEndMark = 0x1A;

// The bytes that a line read looks at one by one: CR, LF, NUL, and in a disk file 1Ah.
constexpr std::array<bool, 256> SpecialBytes(bool device) {
  std::array<bool, 256> table{};
  table[kCr] = table[kLf] = table[kNul] = true;
  if (!device) table[kEndMark] = true;
  return table;
}
constexpr std::array<bool, 256> kSpecialInFile = SpecialBytes(false);
constexpr std::array<bool, 256> kSpecialOnDevice = SpecialBytes(true);

// The line read passes bytes from 20h up eight at a time: none of them may be special.
constexpr bool NoSpecialFrom20h(const std::array<bool, 256>& table) {
  for (int b = 0x20; b < 256; ++b) {
    if (table[static_cast<size_t>(b)]) return false;
  }
  return true;
}
static_assert(NoSpecialFrom20h(kSpecialInFile) && NoSpecialFrom20h(kSpecialOnDevice));

// The bytes of one ReadLine call. A line that goes on past the block it began in may never
// end (a file of NUL bytes, a device that gives nothing), so from the second block on, and
// whenever a device read gives up for a break, a pending break ends the run here instead of
// at the next statement.
class ByteSource {
 public:
  explicit ByteSource(LineReader& reader) : reader_(reader) {}

  // Takes the next byte of the channel, refilling the buffer by one block read when it is
  // used up. Returns the byte, or kEndOfData once the data is over.
  int Take() {
    LineReader& reader = reader_;
    if (!reader.moreData) return kEndOfData;
    if (reader.position == reader.fill) {
      if (refills_++ > 0) ActOnPendingBreak();
      reader.fill = reader.position = 0;
      if (ReadMore() == 0) {
        reader.moreData = false;
        return kEndOfData;
      }
    }
    const unsigned char byte = reader.buffer[reader.position++];
    if (byte == kEndMark && !reader.device) {
      reader.moreData = false;
      return kEndOfData;
    }
    return byte;
  }

  // One read into the buffer after the bytes it holds; returns how many came (0 at the end).
  size_t ReadMore() {
    LineReader& reader = reader_;
    size_t got = 0;
    host::HostStatus status = host::Files().Read(reader.file, reader.buffer.get() + reader.fill,
                                                 reader.capacity - reader.fill, &got);
    if (!status.ok()) {
      if (status.err == EINTR) ActOnPendingBreak();
      RaiseRunError(ChannelFailureCode(reader, status.err, status.inFolder,
                                       reader.device ? FileOp::kReadDevice : FileOp::kRead));
    }
    reader.fill = static_cast<uint16_t>(reader.fill + got);
    reader.bytesRead += static_cast<int64_t>(got);
    return got;
  }

  // A device whose next byte has not come yet: a look at it would wait for the next key.
  bool NextWouldWait() const {
    return reader_.device && reader_.moreData && reader_.position == reader_.fill &&
           !host::Files().InputReady(reader_.file);
  }

  // Puts the byte just taken back: the next Take gives it again.
  void PutBack() { --reader_.position; }

  // Before the first byte of a disk file: a UTF-8 byte-order mark (EF BB BF), which Windows
  // editors may write and no DOS text file begins with, is passed over. The first bytes are
  // read until there are three of them, however the reads come.
  void DropByteOrderMark() {
    LineReader& reader = reader_;
    if (reader.device || reader.bytesRead != 0 || !reader.moreData) return;
    while (reader.fill < 3 && ReadMore() > 0) {
    }
    if (reader.fill >= 3 && std::memcmp(reader.buffer.get(), "\xEF\xBB\xBF", 3) == 0) {
      reader.position = 3;
    }
  }

 private:
  LineReader& reader_;
  int refills_ = 0;
};

// Gathers a line in 255-byte pieces, so a long line costs one append per piece.
class LineBuilder {
 public:
  void Add(unsigned char byte) {
    piece_[fill_++] = static_cast<char>(byte);
    if (fill_ == kLinePieceSize) Flush();
  }

  // The same as taking each of `n` bytes and Add()ing it, copied in runs: `position` moves
  // past each byte before a full piece is flushed, as it would byte by byte, so a line found
  // too long leaves the reader where it always has.
  void AddRun(const unsigned char* bytes, size_t n, uint16_t& position) {
    while (n > 0) {
      const size_t room = static_cast<size_t>(kLinePieceSize - fill_);
      const size_t take = n < room ? n : room;
      std::memcpy(piece_ + fill_, bytes, take);
      fill_ += static_cast<int>(take);
      position = static_cast<uint16_t>(position + take);
      bytes += take;
      n -= take;
      if (fill_ == kLinePieceSize) Flush();
    }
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

namespace {

// The input channel `number`, for a line read: 52 "Bad file name or number" when no channel is
// open under it, 62 "Input past end of file" for an output channel.
LineReader& ReaderOf(int16_t number) {
  FileChannel* channel = FindChannel(number);
  if (channel == nullptr) RaiseRunError(kBadFileNameOrNumber);
  if (channel->direction != ChannelDirection::kInput) RaiseRunError(kInputPastEndOfFile);
  return static_cast<LineReader&>(*channel);
}

// The first byte of the line, or kEndOfData: a byte-order mark at the start of a disk file is
// passed over, and so is the LF after a device's last CR.
int FirstByte(LineReader& reader, ByteSource& source) {
  source.DropByteOrderMark();
  reader.lineHeldLf = false;
  int byte = source.Take();
  if (reader.lfAfterCr) {
    reader.lfAfterCr = false;
    if (byte == kLf) byte = source.Take();
  }
  return byte;
}

// A CR, which ends the line: an LF right after it goes with it, any other byte begins the next
// line. A line typed at the console is taken when its CR comes, not at the next key.
void EndAtCr(LineReader& reader, ByteSource& source) {
  if (reader.lineEnds == LineEnds::kNotYetSeen) reader.lineEnds = LineEnds::kDos;
  if (source.NextWouldWait()) {
    reader.lfAfterCr = true;
    return;
  }
  const int next = source.Take();
  if (next != kEndOfData && next != kLf) source.PutBack();  // it begins the next line
}

// An LF. True when it ends the line, in a Unix text file (a CR right before it has ended it
// already and taken it along). By the DOS rules an LF never ends a line: it is added, and so is
// a CR right after it, and *byte is the byte to look at next (another LF is handled the same
// way).
bool EndsAtLf(LineReader& reader, ByteSource& source, LineBuilder& line, int* byte) {
  if (reader.lineEnds == LineEnds::kNotYetSeen) reader.lineEnds = LineEnds::kUnix;
  if (reader.lineEnds == LineEnds::kUnix) return true;
  reader.lineHeldLf = true;
  line.Add(kLf);
  *byte = source.Take();
  if (*byte == kCr) {
    line.Add(kCr);
    *byte = source.Take();
  }
  return false;
}

// Adds the ordinary bytes that follow in the buffer as one run: byte by byte they would each be
// added with nothing else happening (no block read, so no break check).
void AddOrdinaryRun(LineReader& reader, LineBuilder& line) {
  const unsigned char* from = reader.buffer.get() + reader.position;
  const unsigned char* end = reader.buffer.get() + reader.fill;
  const unsigned char* stop = from;
  const bool* special = reader.device ? kSpecialOnDevice.data() : kSpecialInFile.data();
  // Every byte looked at one by one is below 20h: eight bytes from 20h up are passed at
  // once (a byte is below 20h when its three top bits are clear).
  constexpr uint64_t kTopBits = 0xE0E0E0E0E0E0E0E0u;
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  while (end - stop >= 8) {
    uint64_t word;
    std::memcpy(&word, stop, 8);
    if (((((word & kTopBits) >> 5) + kLow7) & kHigh) != kHigh) break;
    stop += 8;
  }
  while (stop < end && !special[*stop]) ++stop;
  line.AddRun(from, static_cast<size_t>(stop - from), reader.position);
}

// The line read; at the end of the data, with `taken` given, the failure is taken in place and
// false comes back.
bool ReadLineInto(int16_t number, ByteString* out, TrapScope* taken) {
  ServiceScope scope(kOpReadLine);
  LineReader& reader = ReaderOf(number);
  ByteSource source(reader);
  int byte = FirstByte(reader, source);
  if (byte == kEndOfData) {
    if (taken == nullptr) RaiseRunError(kInputPastEndOfFile);
    *taken = TakeRunError(kInputPastEndOfFile);
    return false;
  }
  LineBuilder line;
  while (byte != kEndOfData) {
    if (byte == kCr) {
      EndAtCr(reader, source);
      break;
    }
    if (byte == kLf) {
      if (EndsAtLf(reader, source, line, &byte)) break;
      continue;
    }
    if (byte != kNul) {
      line.Add(static_cast<unsigned char>(byte));
      AddOrdinaryRun(reader, line);
    }
    byte = source.Take();
  }
  *out = line.Finish();
  return true;
}

}  // namespace

ByteString ReadLine(int16_t number) {
  ByteString line;
  ReadLineInto(number, &line, nullptr);
  return line;
}

bool ReadLineOrTakeEnd(int16_t number, ByteString* line, TrapScope* taken) {
  return ReadLineInto(number, line, taken);
}

int64_t NextLineAt(const LineReader& reader) {
  return reader.bytesRead - (reader.fill - reader.position);
}

}  // namespace korvantx
