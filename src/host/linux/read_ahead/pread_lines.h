// The rules by which the run cuts its pointer file and its listings into lines and tells a
// listing's entries from its other lines, for the threads that read those files ahead of it
// with pread: the same lines, numbered as the run numbers them, the same entries.
#ifndef KORVANTX_HOST_LINUX_READ_AHEAD_PREAD_LINES_H_
#define KORVANTX_HOST_LINUX_READ_AHEAD_PREAD_LINES_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace korvantx::host {

class FolderNames;

// A file read with pread from a given offset on, cut into lines as the run's line reading cuts
// them: at a CR (an LF right after it taken along), and at an LF in a Unix text file (told, as
// the run tells it, by the first CR or LF of the data: by the DOS rules an LF is part of the
// line, and so is a CR right after it); a UTF-8 byte-order mark at the start of the file
// dropped, NUL bytes dropped, the data ending at a 1Ah byte, and at a line the run's reading
// refuses as too long.
class PreadLines {
 public:
  enum class Ends { kNotYetSeen, kDos, kUnix };
  static constexpr size_t kLongestLine = 32766;

  // Reads `fd` from `from` on. `cancelled`, when given, ends the data at the next block once it
  // is set, so that a dropped file is left within a block however long its line.
  void Reset(int fd, int64_t from, Ends ends, const std::atomic<bool>* cancelled = nullptr);
  // Cuts `bytes` (a whole file read already, which must outlive the reading) instead.
  void ResetToBytes(std::string_view bytes);

  // Where the bytes not taken yet begin: after a line, where the next one begins.
  int64_t position() const { return blockOffset_ + static_cast<int64_t>(at_); }
  // How many lines were taken since Reset: the number of the last one.
  int64_t lines() const { return lines_; }

  // The next line into *line; false at the end of the data.
  bool Next(std::string* line);

 private:
  static constexpr size_t kBlock = 16384;
  int NextByte();

  int fd_ = -1;
  int64_t offset_ = 0;       // where the next block is read
  int64_t blockOffset_ = 0;  // where the block held begins
  std::unique_ptr<char[]> block_;
  size_t fill_ = 0;
  size_t at_ = 0;
  bool end_ = false;
  int64_t lines_ = 0;
  bool atFileStart_ = false;  // read from the file's first byte: a byte-order mark is dropped
  Ends ends_ = Ends::kNotYetSeen;
  const std::atomic<bool>* cancelled_ = nullptr;
  const char* bytes_ = nullptr;  // the file read already, when it is
  size_t bytesSize_ = 0;
};

// A name the run looks up in the listing's folder as it stands: what the full-path rules leave
// of a name unchanged (no separator, no drive, no wildcard, not "." or ".."), and no device.
bool PlainName(std::string_view name);

// The next entry of a listing into *line, with its line number in *number, its name
// upper-cased as the run names it in *name (a view into *line), and the host name of its file in
// `names` in *host, or null when the run looks for the file otherwise (its name is no plain
// name, or the folder does not hold it). False at the end of the listing.
bool NextEntry(PreadLines& lines, const FolderNames& names, std::string* line, int64_t* number,
               std::string_view* name, const char** host);

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_READ_AHEAD_PREAD_LINES_H_
