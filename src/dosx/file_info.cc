#include "dosx/file_info.h"

#include <cstring>
#include <ctime>
#include <string_view>

#include "host/ascii.h"
#include "host/file_system.h"
#include "host/local_time.h"
#include "runtime/channel_table.h"

namespace korvantx {

namespace {

// Two decimal digits of a number 0 to 99.
void PutTwoDigits(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10 % 10);
  at[1] = static_cast<char>('0' + value % 10);
}

FileLookup Outcome(host::FindStatus status, const host::FoundEntry& entry, FileInfo& record) {
  if (status != host::FindStatus::kFound) return FileLookup{static_cast<int16_t>(status), 0};
  FillFileInfo(record, entry);
  return FileLookup{0, entry.size};
}

// Fills every field of `record` from an entry's name, size, time and attributes.
void Fill(FileInfo& record, std::string_view name, int64_t size, time_t modified,
          uint8_t attributes) {
  FileInfo filled;
  std::memset(&filled, ' ', sizeof filled.fileName);
  const size_t name_length = name.size() < 12 ? name.size() : 12;
  for (size_t i = 0; i < name_length; ++i) filled.fileName[i] = UpperAscii(name[i]);

  // A time the host cannot break down (far outside any calendar in use) shows as zeros.
  std::tm local{};
  if (!host::LocalTime(modified, &local)) {
    local = std::tm{};
    local.tm_mon = -1;
  }
  const int month = local.tm_mon + 1;
  const int year = local.tm_year;  // the year minus 1900
  const int two_digit_year = (year % 100 + 100) % 100;

  PutTwoDigits(filled.dateText, month);
  filled.dateText[2] = '/';
  PutTwoDigits(filled.dateText + 3, local.tm_mday);
  filled.dateText[5] = '/';
  PutTwoDigits(filled.dateText + 6, two_digit_year);
  PutTwoDigits(filled.timeText, local.tm_hour);
  filled.timeText[2] = ':';
  PutTwoDigits(filled.timeText + 3, local.tm_min);

  filled.fileSize = static_cast<int32_t>(static_cast<uint32_t>(size));
  filled.attributes = attributes;
  filled.month = static_cast<int16_t>(month);
  filled.day = static_cast<int16_t>(local.tm_mday);
  filled.year = static_cast<int16_t>(year);
  filled.hour = static_cast<int16_t>(local.tm_hour);
  filled.minute = static_cast<int16_t>(local.tm_min);
  record = filled;
}

// The bytes of `path` before its first NUL, or nothing (and false) when the path is empty or
// does not end in a NUL.
bool SearchPattern(const ByteString& path, std::string_view* pattern) {
  if (path.empty() || path[static_cast<size_t>(path.length()) - 1] != 0) return false;
  *pattern = path.view();
  *pattern = pattern->substr(0, pattern->find('\0'));
  return true;
}

FileLookup Search(FileInfo& record, std::string_view pattern, uint16_t attributeMask,
                  FileSearch& search) {
  search.answeredAtOpen = false;
  host::FoundEntry entry;
  return Outcome(host::Files().FindFirst(pattern, attributeMask, &entry), entry, record);
}

}  // namespace

void FillFileInfo(FileInfo& record, const host::FoundEntry& entry) {
  Fill(record, entry.name, entry.size, entry.modified, entry.attributes);
}

void FillFileInfo(FileInfo& record, const FileStatusAtOpen& status) {
  Fill(record, status.name, status.size, status.modified, status.attributes);
}

FileLookup LookupFileInfoWithSize(FileInfo& record, const ByteString& path, uint16_t attributeMask,
                                  FileSearch& search) {
  std::string_view pattern;
  if (!SearchPattern(path, &pattern)) return FileLookup{-1, 0};
  return Search(record, pattern, attributeMask, search);
}

FileLookup LookupOpenedFileInfo(FileInfo& record, const ByteString& path, const LineReader& opened,
                                FileSearch& search) {
  std::string_view pattern;
  if (!SearchPattern(path, &pattern)) return FileLookup{-1, 0};
  // A search would walk the same path to the same host entry and take the status the opening
  // took already.
  const FileStatusAtOpen* status = StatusAtOpen(opened);
  if (status == nullptr || opened.path != pattern) return Search(record, pattern, 0, search);
  search.answeredAtOpen = true;
  if ((status->attributes & 0x16) != 0) {
    return FileLookup{static_cast<int16_t>(host::FindStatus::kFileNotFound), 0};
  }
  FillFileInfo(record, *status);
  return FileLookup{0, status->size};
}

FileLookup FindNextFileInfoWithSize(FileInfo& record, FileSearch& search) {
  if (search.answeredAtOpen) {
    return FileLookup{static_cast<int16_t>(host::FindStatus::kNoMoreFiles), 0};
  }
  host::FoundEntry entry;
  return Outcome(host::Files().FindNext(&entry), entry, record);
}

int16_t LookupFileInfo(FileInfo& record, const ByteString& path, uint16_t attributeMask,
                       FileSearch& search) {
  return LookupFileInfoWithSize(record, path, attributeMask, search).status;
}

int16_t FindNextFileInfo(FileInfo& record, FileSearch& search) {
  return FindNextFileInfoWithSize(record, search).status;
}

}  // namespace korvantx
