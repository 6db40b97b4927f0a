// The channel table: numbered file channels 1 to 255, opened for output (TextChannel) or for
// input (LineReader), and the writing of an output channel's buffer to its file.
//
// Everything here speaks DOS full paths and run errors. The files themselves are reached only
// through host::Files(); its errno results become run error codes in RunErrorFromErrno alone.
// Printing on an output channel lives in text_output.h, reading lines in line_input.h.
#ifndef KORVANTX_RUNTIME_CHANNEL_TABLE_H_
#define KORVANTX_RUNTIME_CHANNEL_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/errno_codes.h"
#include "runtime/strings.h"

namespace korvantx {

inline constexpr int kChannelCount = 255;  // channel numbers are 1 to 255
inline constexpr uint16_t kDefaultBufferSize = 512;
inline constexpr int kMaxFullPathLength = 129;
inline constexpr uint8_t kUnlimitedWidth = 255;  // the width of every file channel

enum class ChannelDirection : uint8_t { kOutput, kInput };

// What the host learnt of a file as it opened it for reading: the entry a search for exactly
// the path opened would have found at that moment.
struct FileStatusAtOpen {
  std::string name;  // the host name as it stands on disk
  int64_t size = 0;
  time_t modified = 0;     // modification time, seconds since the epoch
  uint8_t attributes = 0;  // DOS attribute bits: 01h read-only, 10h directory, 20h archive
};

struct ChannelOutcomes;

// What every open channel of the table holds.
struct FileChannel {
  uint8_t number = 0;
  ChannelDirection direction = ChannelDirection::kOutput;
  int file = -1;     // the host handle
  std::string path;  // the DOS full path the file was opened under
  // What the host learnt of the file as it opened it, where it takes the status there.
  bool statusKnown = false;
  FileStatusAtOpen status;
  // Where the channel notes what its reads, writes and closing learn: the record its opener
  // gave it, or null.
  ChannelOutcomes* outcomes = nullptr;
  virtual ~FileChannel() = default;
};

// A file opened for output.
struct TextChannel : FileChannel {
  uint8_t width = kUnlimitedWidth;
  uint8_t column = 0;                       // 0-based column of the next byte; wraps after 255
  std::unique_ptr<unsigned char[]> buffer;  // bytes printed and not yet written
  uint16_t capacity = kDefaultBufferSize;   // the buffer's size
  uint16_t fill = 0;
  // Set at opening: the file's old contents go at the first buffer write.
  bool discardPending = true;
  // The name is a character device: there is nothing on it to cut off.
  bool device = false;
  // The channel writes a replacement that takes the file's place when the channel is closed
  // once the run's output is whole (CommitOutputsOnClose); until then the file keeps its old
  // contents, and a replacement closed before then is removed.
  bool replacing = false;
  // The file was there when the channel was opened (a file that is left as it was then still
  // exists; one that was not there is still missing).
  bool existedBefore = false;
  // Bytes this channel has placed in the file, and how many of them end with the last print
  // statement that reached the file whole: after a failed write the file is cut back to that
  // many, so it holds whole lines only. A line end that a move to a column put inside a
  // statement (a long file name, a large size) is no end of a line here.
  int64_t written = 0;
  int64_t wholeLines = 0;
  // Where the statements ended whose bytes are still in the buffer, in file offsets.
  std::vector<int64_t> lineEnds;
};

// The line ends of an input file.
enum class LineEnds : uint8_t { kNotYetSeen, kDos, kUnix };

// A file opened for input.
struct LineReader : FileChannel {
  bool device = false;   // a character device: 1-byte buffer, 1Ah is an ordinary byte
  bool moreData = true;  // cleared for good when the end of the data is met
  std::unique_ptr<unsigned char[]> buffer;
  uint16_t capacity = kDefaultBufferSize;  // 512 bytes, 1 on a character device
  uint16_t fill = 0;
  uint16_t position = 0;  // index of the next byte to take
  int64_t bytesRead = 0;  // read from the file so far, the buffer's bytes included
  // A device's last line ended at a CR before the byte after it had come: instead of waiting
  // for it, that byte is looked at when it comes, and dropped when it is an LF.
  bool lfAfterCr = false;
  // How lines end, told by the first CR or LF byte of the data: a CR gives the DOS rules (an
  // LF is part of the line), an LF gives a Unix text file (each LF ends a line).
  LineEnds lineEnds = LineEnds::kNotYetSeen;
  // The last line read holds an LF by the DOS rules: a Unix line end in a DOS text file, as
  // an `echo ... >>` leaves it, which joins what follows it to the line.
  bool lineHeldLf = false;
};

// What the host learnt of an input channel's file as it opened it, while nothing has been read
// from it yet; null when it learnt nothing (a device, a host that takes no status there) or
// the channel has been read.
const FileStatusAtOpen* StatusAtOpen(const LineReader& reader);

// What openings, reads, writes and closings of channels learnt, for the reports of the run on
// standard error. Whoever opens a channel may hand it a record of its own (OpenChannel); the
// channel keeps it, and its reads, writes and closing note into it as well.
struct RefusedInput {
  std::string path;
  int err = 0;
  bool inFolder = false;
};
struct HostFailure {
  uint16_t code = 0;
  int err = 0;
};
struct RefusedOutput {
  std::string path;
  int err = 0;
  bool existing = false;  // the file is there and refused to be opened for writing
};
struct ClosedOutput {
  std::string path;
  bool wroteFile = false;
  bool existedBefore = false;
};
struct ChannelOutcomes {
  // The last opening of an input file, when the host refused it: its DOS full path
  // ("C:\BBS\AREA9.LST"), the host's errno and whether the failure lay in a folder on the way.
  // Every opening, of either direction, clears it first, so the path is "" when the last one
  // succeeded or failed before the host was asked (a bad name, a drive that does not exist).
  RefusedInput refusedInput;
  // The last run error code made of a host errno (RunErrorFromErrno), and that errno: a
  // diagnostic gives the system's own reason for a failure whose code is that one.
  HostFailure hostFailure;
  // The last output opening that the host refused: its DOS full path and the host's errno.
  RefusedOutput refusedOutput;
  // The opening, of either direction, that found no descriptor left (EMFILE, ENFILE) after the
  // host gave up its own, and so ended the run with 67 "Too many files", which no target takes.
  RefusedOutput withoutDescriptor;
  // The last output channel closed: its DOS full path, whether the file under that path now
  // holds what the channel wrote (a replacement put in its place, or the file written in place)
  // or was left as it was, and whether the file was there when the channel was opened.
  ClosedOutput lastClosed;
  // The DOS full paths of the output files that a closing left as they were before the run
  // (their replacement removed, or nothing written in place), in closing order; those written
  // in place that now hold part of this run's output only (a file that cannot be replaced in
  // one step and was closed before the output was whole); and those whose replacement took
  // their place, or that were written in place with the whole output (a failure closing the
  // handle afterwards changes nothing of that).
  std::vector<std::string> leftAsTheyWere;
  std::vector<std::string> leftPartial;
  std::vector<std::string> replaced;
  // An output opening was refused because another process holds the lock of the file (one run
  // at a time writes it); lockHolder names that process for the last output opening, or is ""
  // when it cannot be told.
  bool lockRefused = false;
  std::string lockHolder;
};

// RunErrorFromErrno for a failure of the host on `channel`, noted in the channel's outcomes.
uint16_t ChannelFailureCode(const FileChannel& channel, int err, bool inFolder, FileOp op);

// Makes the DOS full path of `name` ("C:\BBS\FILES\AREA7.LST", the root is "C:\"): the drive
// prefix (the byte before a ":" in second place, a letter or not) or the current drive, the drive's
// current directory in front of a relative name, a to z upper-cased, "/" and "\" as separators, "."
// dropped and ".." going up. Raises 68 "Device unavailable" for a drive that does not exist and 64
// "Bad file name" for a forbidden byte, "*" or "?", a part with more than one ".", a part beginning
// with "." that is neither "." nor "..", ".." above the root, or a result longer than 129
// characters. A name that ends in a separator keeps one "\" at the end ("C:\BBS\AREA.LST\"), not
// counted in the 129: it names a folder, so a file under that name fails to open.
ByteString MakeFullPath(const ByteString& name);

// Opens channel `number` on the file `name`. The first letter of `mode` (either case) gives
// the direction: "O" output, "I" input ("R", "A" and "B" pass the mode check only).
// recordLength -1 asks for the 512-byte buffer; a positive value sets the buffer's size.
// Checks, in this order: mode (54), empty name (52), full path (64, 68), number 0 or above 255
// (52), number in use (55), recordLength 0 or below other than -1 (5).
// Output: 55 when any open channel has the same full path; 70 when another process holds the
// file's lock (host::FileSystem::LockForWriting), before anything is opened; opens the existing
// file for writing or creates it; 76, 70, 75 or 67 when the host refuses. Where the host can, the
// bytes go to a replacement that takes the file's place in one step when the channel is closed, so
// until then the file keeps its old contents (or does not exist); otherwise they go to the file
// itself, whose old contents stay until the first buffer write. Either way a channel closed without
// output leaves the file empty, and after a failed write the file holds whole lines only.
// Input: opens for reading; several input channels may share a file; a character device gets a
// 1-byte buffer; 76, 70, 75 or 53 when the host refuses.
// 7 "Out of memory" when the channel cannot be allocated. A failed open leaves the number free.
// `outcomes`, when given, is where the opening notes what the host refused, and where the
// channel notes what its reads, writes and closing learn; it must outlive the channel.
void OpenChannel(const ByteString& mode, int16_t number, const ByteString& name,
                 int16_t recordLength, ChannelOutcomes* outcomes = nullptr);
// OpenChannel for input ("I") with a recordLength of -1, except that when the host refuses the
// file and the armed target takes that failure, it returns null with the failure noted and
// being handled (as TakeRunError leaves it) instead of throwing; the caller runs the recovery.
// Returns the channel opened, with what its opening learnt of the file (StatusAtOpen). Every
// other failure is raised as OpenChannel raises it.
LineReader* OpenInputChannel(int16_t number, const ByteString& name,
                             ChannelOutcomes* outcomes = nullptr);

// Closes channel `number`: an output channel's buffer is written first (so a pending discard
// takes effect now), a replacement is put in its file's place (once CommitOutputsOnClose has
// been called; before that it is removed), then the file is closed and the number freed. A number
// with no open channel is passed over. Afterwards the console is the output target. When writing,
// replacing or closing fails, the file is closed and the number freed before the error (61, 70, 75,
// 57) is raised; a replacement that failed leaves the old file as it was.
void CloseChannel(int16_t number);

// Closes every open channel in number order, as CloseChannel does. When one fails, it is
// already closed and freed when the error is raised, so calling again closes the rest.
void CloseAllChannels();

// Whether what the output channels wrote is the run's whole output. After
// HoldOutputsUntilWhole, and until CommitOutputsOnClose, an output channel closed (or closed
// by a full disk) leaves its file exactly as it was: a replacement is removed and never put
// in place, and a file written in place that has had no buffer write yet is not cut off.
// Otherwise (as when the table is registered) closing puts a replacement in its file's place,
// unless writing its last buffer fails: then it is removed all the same.
void HoldOutputsUntilWhole();
void CommitOutputsOnClose();

// Registers CloseAllChannels as an exit routine and installs the print layer's reset of the
// output target on every raise. Called once at start-up.
void RegisterChannelTable();

// The open channel under `number`, or null when the number is out of range or free.
FileChannel* FindChannel(int number);
TextChannel* FindOutputChannel(int number);
LineReader* FindInputChannel(int number);

// Writes the buffer of an output channel to its file. The first call cuts the file off at its
// write position (the old contents go). After a failed or short write the file is cut back to
// the end of the last print statement placed in it whole. A short write or a full disk then closes
// the file (a replacement is removed, leaving its file as it was), frees the number and raises 61
// "Disk full"; other failures raise 70 or 75 and leave the channel open. The buffer is empty
// afterwards in every case.
void WriteChannelBuffer(TextChannel& channel);

// Notes that a print statement on `channel` ended with the bytes placed in it so far: the
// file is whole up to there once they are written.
void NoteLineEnd(TextChannel& channel);

}  // namespace korvantx

#endif  // KORVANTX_RUNTIME_CHANNEL_TABLE_H_
