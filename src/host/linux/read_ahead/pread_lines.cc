#include "host/linux/read_ahead/pread_lines.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/ascii.h"
#include "host/dos_path.h"
#include "host/linux/calls/host_calls.h"
#include "host/linux/names/folder_names.h"
#include "host/listing_rules.h"

namespace korvantx::host {

namespace {
constexpr unsigned char kEndMark = 0x1A;
}  // namespace

void PreadLines::Reset(int fd, int64_t from, Ends ends, const std::atomic<bool>* cancelled) {
  fd_ = fd;
  offset_ = blockOffset_ = from;
  fill_ = at_ = 0;
  end_ = false;
  lines_ = 0;
  atFileStart_ = from == 0;
  ends_ = ends;
  cancelled_ = cancelled;
  bytes_ = nullptr;
  bytesSize_ = 0;
}

void PreadLines::ResetToBytes(std::string_view bytes) {
  Reset(-1, 0, Ends::kNotYetSeen);
  bytes_ = bytes.data();
  bytesSize_ = bytes.size();
}

bool PreadLines::Next(std::string* line) {
  line->clear();
  int byte = NextByte();
  if (atFileStart_) {
    // The first block holds the file's first three bytes whenever the file has them.
    atFileStart_ = false;
    const char* data = bytes_ != nullptr ? bytes_ : block_.get();
    if (byte >= 0 && blockOffset_ == 0 && at_ == 1 && fill_ >= 3 &&
        std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
      at_ = 3;
      byte = NextByte();
    }
  }
  if (byte < 0) return false;
  ++lines_;
  while (byte >= 0) {
    if (byte == '\r') {
      if (ends_ == Ends::kNotYetSeen) ends_ = Ends::kDos;
      const int next = NextByte();
      if (next >= 0 && next != '\n') --at_;  // it begins the next line
      return true;
    }
    if (byte == '\n') {
      if (ends_ == Ends::kNotYetSeen) ends_ = Ends::kUnix;
      if (ends_ == Ends::kUnix) return true;
      line->push_back('\n');
      byte = NextByte();
      if (byte == '\r') {
        line->push_back('\r');
        byte = NextByte();
      }
      continue;
    }
    if (byte != 0) {
      if (line->size() >= kLongestLine) {
        end_ = true;  // the run's reading ends in a failure here
        at_ = fill_;
        return false;
      }
      line->push_back(static_cast<char>(byte));
    }
    byte = NextByte();
  }
  return true;
}

int PreadLines::NextByte() {
  if (at_ == fill_) {
    // The one atomic read of a flag that only ever goes from false to true; a block read more
    // or less after it is set changes nothing, so relaxed order is enough.
    if (end_ || (cancelled_ != nullptr && cancelled_->load(std::memory_order_relaxed))) {
      return -1;
    }
    ssize_t got;
    if (bytes_ != nullptr) {
      got = offset_ == 0 ? static_cast<ssize_t>(bytesSize_) : 0;
    } else {
      if (!block_) block_.reset(new char[kBlock]);
      // The threads that read block every signal but the faults, which end the process:
      // pread is never interrupted there.
      got = Calls().ReadAt(fd_, block_.get(), kBlock, offset_);
    }
    if (got <= 0) {
      end_ = true;
      return -1;
    }
    blockOffset_ = offset_;
    offset_ += got;
    fill_ = static_cast<size_t>(got);
    at_ = 0;
  }
  const unsigned char byte =
      static_cast<unsigned char>(bytes_ != nullptr ? bytes_[at_++] : block_[at_++]);
  if (byte == kEndMark) {
    end_ = true;
    at_ = fill_;
    return -1;
  }
  return byte;
}

bool PlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?') return false;
  }
  return DosDeviceOf(name) == DosDevice::kNone;
}

bool NextEntry(PreadLines& lines, const FolderNames& names, std::string* line, int64_t* number,
               std::string_view* name, const char** host) {
  for (;;) {
    if (!lines.Next(line)) return false;
    if (!IsListingEntry(*line)) continue;
    *number = lines.lines();
    *host = nullptr;
    const size_t blank = line->find(' ');
    for (size_t i = 0; i < blank; ++i) (*line)[i] = UpperAscii((*line)[i]);
    *name = std::string_view(line->data(), blank);
    if (PlainName(*name)) *host = names.Find(*name);
    return true;
  }
}

}  // namespace korvantx::host
