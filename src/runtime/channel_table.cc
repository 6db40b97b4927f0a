#include "runtime/channel_table.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "host/ascii.h"
#include "host/dos_path.h"
#include "host/file_system.h"
#include "host/host_errno.h"
#include "runtime/run_end.h"
#include "runtime/run_error.h"
#include "runtime/text_output.h"
#include "runtime/trap.h"

namespace korvantx {
namespace {

std::array<std::unique_ptr<FileChannel>, kChannelCount + 1>& Table() {
  static std::array<std::unique_ptr<FileChannel>, kChannelCount + 1> table;
  return table;
}

// Whether the run's output is whole, so closing puts replacements in place.
bool& CommitOnClose() {
  static bool commit = true;
  return commit;
}

// RunErrorFromErrno, with the code and the errno noted in `outcomes` when it is given.
uint16_t NotedCode(ChannelOutcomes* outcomes, const host::HostStatus& status, FileOp op) {
  const uint16_t code = RunErrorFromErrno(status.err, status.inFolder, op);
  if (outcomes != nullptr) outcomes->hostFailure = {code, status.err};
  return code;
}

// The process or the system had no descriptor left (EMFILE, ENFILE), and the host had none of
// its own left to give up (it gives them up and tries again before it says so). That is no
// failure of the file being opened, which a target could take for a missing file or area:
// it is a failure of the run, 67 "Too many files", reported whatever target is armed.
void EndRunWhenOutOfDescriptors(const host::HostStatus& status, const std::string& path,
                                ChannelOutcomes* outcomes) {
  if (status.err != EMFILE && status.err != ENFILE) return;
  if (outcomes != nullptr) outcomes->withoutDescriptor = {path, status.err};
  ReportRunFailure(kTooManyFiles);
}

[[noreturn]] void RaiseFromHost(const host::HostStatus& status, FileOp op, const std::string& path,
                                ChannelOutcomes* outcomes) {
  EndRunWhenOutOfDescriptors(status, path, outcomes);
  RaiseRunError(NotedCode(outcomes, status, op));
}

std::string FullPathText(std::string_view name) {
  host::FileSystem& fs = host::Files();
  if (host::IsFullDosPath(name)) {
    if (!fs.DriveExists(name[0])) RaiseRunError(kDeviceUnavailable);
    return std::string(name);
  }
  host::DosPath path;
  switch (host::ParseDosName(fs, name, &path)) {
    case host::DosPathStatus::kOk:
      return path.Text();
    case host::DosPathStatus::kNoDrive:
      RaiseRunError(kDeviceUnavailable);
    default:
      RaiseRunError(kBadFileName);
  }
}

// Notes `n` bytes just placed in the channel's file: where its last whole line ends now.
void NoteWritten(TextChannel& channel, size_t n) {
  channel.written += static_cast<int64_t>(n);
  for (const int64_t end : channel.lineEnds) {
    if (end <= channel.written) channel.wholeLines = end;
  }
}

// After a failed write: the part of a line that reached the file goes again, so the file ends
// with its last whole line. When the host cannot cut the file, it stays as the write left it;
// the failure that is raised says what went wrong.
void CutBackToWholeLines(TextChannel& channel) {
  if (channel.device || channel.written == channel.wholeLines) return;
  if (host::Files().CutBack(channel.file, channel.wholeLines).ok()) {
    channel.written = channel.wholeLines;
    // The next byte begins a line of the file.
    channel.column = 0;
  }
}

// Writes the buffer out. Returns 0, or the run error code of the failure. The buffer is empty
// afterwards whatever happened: bytes a failed write did not place are lost, and so is the
// part of a line that did reach the file.
uint16_t FlushBuffer(TextChannel& channel) {
  host::FileSystem& fs = host::Files();
  const size_t count = channel.fill;
  channel.fill = 0;
  if (channel.discardPending) {
    channel.discardPending = false;
    // A device has no contents to cut off.
    if (!channel.device) {
      host::HostStatus status = fs.TruncateHere(channel.file);
      if (!status.ok()) {
        channel.lineEnds.clear();
        return NotedCode(channel.outcomes, status, FileOp::kTruncate);
      }
    }
  }
  size_t done = 0;
  while (done < count) {
    size_t wrote = 0;
    const unsigned char* from = channel.buffer.get() + done;
    host::HostStatus status = fs.Write(channel.file, from, count - done, &wrote);
    NoteWritten(channel, std::min(wrote, count - done));
    uint16_t code = 0;
    if (!status.ok()) {
      code = NotedCode(channel.outcomes, status, FileOp::kWrite);
    } else if (wrote == 0) {
      // The host wrote less than it was given and cannot take more: the disk is full.
      code = kDiskFull;
    }
    if (code != 0) {
      channel.lineEnds.clear();
      CutBackToWholeLines(channel);
      return code;
    }
    done += wrote;
  }
  channel.lineEnds.clear();
  return 0;
}

// One input channel record kept after its close, buffer and all, for the next opening: the
// catalogue builder opens and closes channel 4 for every entry, and this spares it the
// allocations.
std::unique_ptr<LineReader>& SpareReader() {
  static std::unique_ptr<LineReader> spare;
  return spare;
}

void KeepAsSpare(std::unique_ptr<FileChannel>& channel) {
  if (channel->direction != ChannelDirection::kInput || SpareReader()) return;
  auto& reader = static_cast<LineReader&>(*channel);
  if (reader.capacity != kDefaultBufferSize) return;
  SpareReader().reset(static_cast<LineReader*>(channel.release()));
}

// How a closing leaves an output file.
enum class FileLeft { kDevice, kReplaced, kAsItWas, kPartial };

// Notes in the channel's outcomes how its closing left its file.
void NoteClosing(const TextChannel& output, FileLeft left) {
  ChannelOutcomes* outcomes = output.outcomes;
  if (outcomes == nullptr) return;
  if (left == FileLeft::kReplaced) outcomes->replaced.push_back(output.path);
  if (left == FileLeft::kAsItWas) outcomes->leftAsTheyWere.push_back(output.path);
  if (left == FileLeft::kPartial) outcomes->leftPartial.push_back(output.path);
  // Whether the file at the path now holds bytes of this run.
  const bool wroteFile = left == FileLeft::kReplaced || left == FileLeft::kPartial;
  outcomes->lastClosed = {output.path, wroteFile, output.existedBefore};
}

// Puts a replacement in its file's place when `commit` says the output is whole, then closes
// the handle; closing a replacement that was not put in place removes it. Returns 0 or the run
// error code of the first failure; the handle is closed either way. Notes an output file that
// is left as it was, or written in place with part of the run's output only.
uint16_t CloseFile(FileChannel& channel, bool commit) {
  host::FileSystem& fs = host::Files();
  uint16_t code = 0;
  if (channel.direction == ChannelDirection::kOutput) {
    auto& output = static_cast<TextChannel&>(channel);
    FileLeft left = FileLeft::kDevice;
    if (output.replacing && commit) {
      host::HostStatus status = fs.CommitReplacement(channel.file);
      if (!status.ok()) code = NotedCode(channel.outcomes, status, FileOp::kCommit);
      left = status.ok() ? FileLeft::kReplaced : FileLeft::kAsItWas;
    } else if (output.replacing || (!commit && !output.device && output.discardPending)) {
      left = FileLeft::kAsItWas;
    } else if (!commit && !output.device) {
      left = FileLeft::kPartial;
    } else if (!output.device) {
      left = FileLeft::kReplaced;  // written in place, whole
    }
    NoteClosing(output, left);
  }
  host::HostStatus status = fs.Close(channel.file);
  if (code == 0 && !status.ok()) code = NotedCode(channel.outcomes, status, FileOp::kClose);
  return code;
}

// Takes the channel out of the table, writes what it still holds and closes its file. The
// number is free before any failure is raised. Before the run's output is whole, a file
// written in place keeps its old contents when nothing was written to it yet: its pending
// discard is not carried out. A replacement writes its last block as any file does, though it
// is removed then, so that a disk that is full is reported whatever end the run came to.
void CloseOne(int number) {
  std::unique_ptr<FileChannel> channel = std::move(Table()[number]);
  if (!channel) return;
  uint16_t code = 0;
  const bool commit = CommitOnClose();
  if (channel->direction == ChannelDirection::kOutput) {
    auto& output = static_cast<TextChannel&>(*channel);
    if (commit || output.device || output.replacing || !output.discardPending) {
      code = FlushBuffer(output);
    }
  }
  const uint16_t closing = CloseFile(*channel, commit && code == 0);
  if (code == 0) code = closing;
  KeepAsSpare(channel);
  channel.reset();
  if (code != 0) RaiseRunError(code);
}

// Allocates a channel record and its buffer; null when no memory is left.
template <typename Channel>
std::unique_ptr<Channel> AllocateChannel(uint16_t capacity) {
  if constexpr (std::is_same_v<Channel, LineReader>) {
    if (SpareReader() && capacity == SpareReader()->capacity) {
      std::unique_ptr<LineReader> reader = std::move(SpareReader());
      std::unique_ptr<unsigned char[]> buffer = std::move(reader->buffer);
      std::string path = std::move(reader->path);
      *reader = LineReader{};
      reader->buffer = std::move(buffer);
      reader->capacity = capacity;
      reader->path = std::move(path);  // its bytes are replaced; its room is used again
      return reader;
    }
  }
  std::unique_ptr<Channel> channel(new (std::nothrow) Channel);
  if (!channel) return nullptr;
  channel->buffer.reset(new (std::nothrow) unsigned char[capacity]);
  if (!channel->buffer) return nullptr;
  channel->capacity = capacity;
  return channel;
}

// Makes the channel record for a file just opened and puts it in the table. When no memory is
// left for it the file is closed again and 7 "Out of memory" raised; the number stays free.
template <typename Channel>
Channel& InstallChannel(int number, ChannelDirection direction, const std::string& path,
                        const host::OpenedFile& opened, uint16_t capacity,
                        ChannelOutcomes* outcomes) {
  std::unique_ptr<Channel> channel = AllocateChannel<Channel>(capacity);
  if (!channel) {
    host::Files().Close(opened.handle);
    RaiseRunError(kOutOfMemory);
  }
  channel->number = static_cast<uint8_t>(number);
  channel->direction = direction;
  channel->file = opened.handle;
  channel->path.assign(path);
  channel->device = opened.charDevice;
  channel->outcomes = outcomes;
  channel->statusKnown = opened.statusKnown;
  if (opened.statusKnown) {
    channel->status.name = opened.status.name;
    channel->status.size = opened.status.size;
    channel->status.modified = opened.status.modified;
    channel->status.attributes = opened.status.attributes;
  }
  Channel& installed = *channel;
  Table()[number] = std::move(channel);
  return installed;
}

// Opens an output channel; what the host refuses is noted in `outcomes`, when given.
TextChannel& OpenOutput(int number, const std::string& path, uint16_t capacity,
                        ChannelOutcomes* outcomes) {
  for (const auto& open : Table()) {
    if (open && open->path == path) RaiseRunError(kFileAlreadyOpen);
  }
  host::FileSystem& fs = host::Files();
  // One run at a time writes the file: a run that finds another holding it touches nothing
  // and fails as a lock violation does.
  std::string holder;
  std::string& lockHolder = outcomes != nullptr ? outcomes->lockHolder : holder;
  lockHolder.clear();
  if (const host::HostStatus locked = fs.LockForWriting(path, &lockHolder); !locked.ok()) {
    EndRunWhenOutOfDescriptors(locked, path, outcomes);
    // Only a lock another process holds is another run; any other refusal (no room for the
    // lock file, say) is the folder's, said as the file's own would be.
    if (outcomes != nullptr && (locked.err == EWOULDBLOCK || locked.err == EAGAIN)) {
      outcomes->lockRefused = true;
    } else if (outcomes != nullptr) {
      const std::string hostPath = fs.HostPathOf(path);
      const bool there = !hostPath.empty() &&
                         fs.KindOf(hostPath, nullptr) != host::FileSystem::EntryKind::kMissing;
      outcomes->refusedOutput = {path, locked.err, there};
    }
    RaiseFromHost(locked, FileOp::kOpenWrite, path, outcomes);
  }
  host::OpenedFile opened;
  // The file is opened (or found missing) as it would be for writing in place, so every
  // refusal is the one the file itself gives; only then is a replacement asked for.
  bool replacing = false;
  host::HostStatus status = fs.OpenWrite(path, &opened);
  if (status.ok()) {
    host::OpenedFile replacement;
    if (!opened.charDevice && fs.OpenReplacement(path, &replacement)) {
      fs.Close(opened.handle);
      opened = replacement;
      replacing = true;
    }
  } else {
    if (status.err != ENOENT || status.inFolder) {
      if (outcomes != nullptr) {
        outcomes->refusedOutput = {path, status.err, status.err != ENOENT && !status.inFolder};
      }
      RaiseFromHost(status, FileOp::kOpenWrite, path, outcomes);
    }
    replacing = fs.OpenReplacement(path, &opened);
    if (!replacing) {
      status = fs.Create(path, &opened);
      if (!status.ok()) {
        if (outcomes != nullptr) outcomes->refusedOutput = {path, status.err};
        RaiseFromHost(status, FileOp::kCreate, path, outcomes);
      }
    }
  }
  const bool existed = status.ok();
  TextChannel& channel = InstallChannel<TextChannel>(number, ChannelDirection::kOutput, path,
                                                     opened, capacity, outcomes);
  channel.replacing = replacing;
  channel.existedBefore = existed;
  return channel;
}

// Opens an input channel; what the host refuses is noted in `outcomes`, when given. Null when
// the host refused the file and `takeRefusal` asked for the failure to be taken in place
// (TakeRunError) rather than raised.
LineReader* OpenInput(int number, const std::string& path, uint16_t capacity, bool takeRefusal,
                      ChannelOutcomes* outcomes) {
  host::FileSystem& fs = host::Files();
  host::OpenedFile opened;
  host::HostStatus status = fs.OpenRead(path, &opened);
  if (!status.ok()) {
    if (outcomes != nullptr) outcomes->refusedInput = {path, status.err, status.inFolder};
    if (!takeRefusal) RaiseFromHost(status, FileOp::kOpenRead, path, outcomes);
    EndRunWhenOutOfDescriptors(status, path, outcomes);
    TakeRunError(NotedCode(outcomes, status, FileOp::kOpenRead));
    return nullptr;
  }
  // A character device is read one byte at a time, so nothing is taken from it early.
  return &InstallChannel<LineReader>(number, ChannelDirection::kInput, path, opened,
                                     opened.charDevice ? uint16_t{1} : capacity, outcomes);
}

}  // namespace

const FileStatusAtOpen* StatusAtOpen(const LineReader& reader) {
  const bool unread = reader.fill == 0 && reader.position == 0 && reader.moreData;
  return reader.statusKnown && unread ? &reader.status : nullptr;
}

ByteString MakeFullPath(const ByteString& name) { return ByteString(FullPathText(name.view())); }

namespace {

// The channel opened; null when the host refused an input file and `takeRefusal` had the
// failure taken in place.
FileChannel* OpenNamedChannel(std::string_view mode, int16_t number, const ByteString& name,
                              int16_t recordLength, bool takeRefusal, ChannelOutcomes* outcomes) {
  ServiceScope scope(kOpOpenChannel);
  if (outcomes != nullptr) outcomes->refusedInput = {};
  const char letter = mode.empty() ? '\0' : UpperAscii(static_cast<char>(mode[0]));
  if (letter != 'I' && letter != 'O' && letter != 'R' && letter != 'A' && letter != 'B') {
    RaiseRunError(kBadFileMode);
  }
  if (name.empty()) RaiseRunError(kBadFileNameOrNumber);
  // One buffer for the full path of every opening: a name that is a full path already (every
  // listed file's) is copied into its room, so opening costs no allocation.
  static std::string path;
  if (host::IsFullDosPath(name.view())) {
    if (!host::Files().DriveExists(name.view()[0])) RaiseRunError(kDeviceUnavailable);
    path.assign(name.view());
  } else {
    path = FullPathText(name.view());
  }
  if (number <= 0 || number > kChannelCount) RaiseRunError(kBadFileNameOrNumber);
  if (Table()[number]) RaiseRunError(kFileAlreadyOpen);
  uint16_t capacity = kDefaultBufferSize;
  if (recordLength > 0) {
    capacity = static_cast<uint16_t>(recordLength);
  } else if (recordLength != -1) {
    RaiseRunError(kIllegalFunctionCall);
  }
  if (letter == 'O') return &OpenOutput(number, path, capacity, outcomes);
  // Only input and output are ever asked for; the other letters that pass the mode check
  // are opened for input, which changes nothing on disk.
  return OpenInput(number, path, capacity, takeRefusal, outcomes);
}

}  // namespace

void OpenChannel(const ByteString& mode, int16_t number, const ByteString& name,
                 int16_t recordLength, ChannelOutcomes* outcomes) {
  OpenNamedChannel(mode.view(), number, name, recordLength, false, outcomes);
}

LineReader* OpenInputChannel(int16_t number, const ByteString& name, ChannelOutcomes* outcomes) {
  return static_cast<LineReader*>(OpenNamedChannel("I", number, name, -1, true, outcomes));
}

uint16_t ChannelFailureCode(const FileChannel& channel, int err, bool inFolder, FileOp op) {
  return NotedCode(channel.outcomes, host::HostStatus{err, inFolder}, op);
}

void CloseChannel(int16_t number) {
  ServiceScope scope(kOpCloseChannel);
  ResetOutputTarget();
  if (number > 0 && number <= kChannelCount) CloseOne(number);
}

void CloseAllChannels() {
  ServiceScope scope(kOpCloseAll);
  ResetOutputTarget();
  for (int number = 1; number <= kChannelCount; ++number) CloseOne(number);
}

void HoldOutputsUntilWhole() { CommitOnClose() = false; }
void CommitOutputsOnClose() { CommitOnClose() = true; }

void RegisterChannelTable() {
  CommitOnClose() = true;
  RegisterExitRoutine(&CloseAllChannels);
  InstallOutputTargetReset();
}

FileChannel* FindChannel(int number) {
  if (number <= 0 || number > kChannelCount) return nullptr;
  return Table()[number].get();
}

TextChannel* FindOutputChannel(int number) {
  FileChannel* channel = FindChannel(number);
  if (channel == nullptr || channel->direction != ChannelDirection::kOutput) return nullptr;
  return static_cast<TextChannel*>(channel);
}

LineReader* FindInputChannel(int number) {
  FileChannel* channel = FindChannel(number);
  if (channel == nullptr || channel->direction != ChannelDirection::kInput) return nullptr;
  return static_cast<LineReader*>(channel);
}

void WriteChannelBuffer(TextChannel& channel) {
  const uint16_t code = FlushBuffer(channel);
  if (code == 0) return;
  if (code == kDiskFull) {
    const int number = channel.number;
    // A replacement is removed and its file stays as it was; a file written in place keeps
    // the whole lines that reached it. The report names the full disk.
    (void)CloseFile(channel, false);
    Table()[number].reset();
  }
  RaiseRunError(code);
}

void NoteLineEnd(TextChannel& channel) {
  channel.lineEnds.push_back(channel.written + channel.fill);
}

}  // namespace korvantx
