// The file information lookup: a file's name, date, time, size and attributes from a
// directory search, in one fixed 41-byte record.
//
// Both operations return a status and raise no run error. The caller holds the state of its
// search (FileSearch) and hands it to each call; the entries come from the file system's one
// search (host::Files()), so FindNextFileInfo goes on with the most recent LookupFileInfo and a
// new LookupFileInfo ends the old search. The record is written only when the status is 0.
#ifndef KORVANTX_DOSX_FILE_INFO_H_
#define KORVANTX_DOSX_FILE_INFO_H_

#include <bit>
#include <cstddef>
#include <cstdint>

#include "runtime/strings.h"

namespace korvantx {

namespace host {
struct FoundEntry;
}  // namespace host
struct FileStatusAtOpen;
struct LineReader;

// The record, packed with no gaps; numbers little-endian, text fields blank-filled with no
// terminator. Read the packed numbers by value (copy them out); do not bind references to them.
#pragma pack(push, 1)
struct FileInfo {
  char fileName[12];    // the name upper-cased, at most 12 characters, blank-filled
  char dateText[8];     // MM/DD/YY
  char timeText[5];     // HH:MM
  int32_t fileSize;     // the low 32 bits of the size, as a signed number
  uint16_t attributes;  // DOS attribute byte, high byte 0
  int16_t month;        // 1 to 12
  int16_t day;          // 1 to 31
  int16_t year;         // the year minus 1900: 80 for 1980, 105 for 2005
  int16_t hour;         // 0 to 23
  int16_t minute;       // 0 to 59
};
#pragma pack(pop)

static_assert(std::endian::native == std::endian::little,
              "FileInfo keeps its numbers in the host's byte order, which must be little-endian");
static_assert(sizeof(FileInfo) == 41);
static_assert(offsetof(FileInfo, fileName) == 0);
static_assert(offsetof(FileInfo, dateText) == 12);
static_assert(offsetof(FileInfo, timeText) == 20);
static_assert(offsetof(FileInfo, fileSize) == 25);
static_assert(offsetof(FileInfo, attributes) == 29);
static_assert(offsetof(FileInfo, month) == 31);
static_assert(offsetof(FileInfo, day) == 33);
static_assert(offsetof(FileInfo, year) == 35);
static_assert(offsetof(FileInfo, hour) == 37);
static_assert(offsetof(FileInfo, minute) == 39);

// A directory search under way, held by its caller from LookupFileInfo to the FindNextFileInfo
// calls that go on with it.
struct FileSearch {
  // The lookup was answered from what the opening of its file learnt, not by a search: the
  // search has no further entries.
  bool answeredAtOpen = false;
};

// Searches for the first entry matching `path` and `attributeMask` (0: ordinary files only;
// 10h adds folders) and fills `record` from it. `path` must end in a NUL (00h); the bytes
// before the first NUL are the DOS path, drive and folders optional, wildcards "*" and "?"
// allowed in the last part.
// Returns 0 when an entry was found and the record filled; -1 when the path is empty or its
// last byte is not a NUL (nothing is searched); otherwise the DOS error code of the search
// (2 file not found, 3 path not found, 18 no more files), the record untouched.
int16_t LookupFileInfo(FileInfo& record, const ByteString& path, uint16_t attributeMask,
                       FileSearch& search);

// Fills `record` from the next entry of the most recent LookupFileInfo search, which began
// with `search`. Returns 0, or the DOS error code (18 when no further entry matches) with the
// record untouched.
int16_t FindNextFileInfo(FileInfo& record, FileSearch& search);

// What a lookup gives besides the record: its status, as LookupFileInfo and FindNextFileInfo
// return it, and when that is 0 the full size of the entry found. The record's fileSize keeps
// only the low 32 bits, as the search interface has it; `size` is the size a file of 2 GiB or
// more really has (0 when nothing was found).
struct FileLookup {
  int16_t status = 0;
  int64_t size = 0;
};

// LookupFileInfo and FindNextFileInfo, with the full size of the entry found in the result.
FileLookup LookupFileInfoWithSize(FileInfo& record, const ByteString& path, uint16_t attributeMask,
                                  FileSearch& search);
FileLookup FindNextFileInfoWithSize(FileInfo& record, FileSearch& search);

// LookupFileInfoWithSize of ordinary files (mask 0) for a file just opened on input channel
// `opened`. When `path` names exactly the DOS full path the channel was opened under and the
// channel still holds what its opening learnt of the file (StatusAtOpen), that answers the
// lookup as a search would, and the search ends there (FindNextFileInfo gives 18); the host
// walks no path and takes no status again. Otherwise it searches as LookupFileInfoWithSize.
FileLookup LookupOpenedFileInfo(FileInfo& record, const ByteString& path, const LineReader& opened,
                                FileSearch& search);

// Fills every field of `record` from `entry`: the name upper-cased and cut to 12 characters,
// the modification time in local time, seconds dropped. Dates outside 1980 to 2107 are shown
// as they are: the year minus 1900 in `year`, that number modulo 100 in `dateText`.
void FillFileInfo(FileInfo& record, const host::FoundEntry& entry);
void FillFileInfo(FileInfo& record, const FileStatusAtOpen& status);

}  // namespace korvantx

#endif  // KORVANTX_DOSX_FILE_INFO_H_
