#include "dosx/file_info.h"

#include <cstring>
#include <ctime>
#include <string_view>

#include "host/ascii.h"
#include "host/local_time.h"
#include "runtime/channel_table.h"

namespace korvantx {

namespace {

// Two decimal digits of a number 0 to 99.
void PutTwoDigits(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10 % 10);
  at[1] = static_cast<char>('0' + value % 10);
}

// The last lookup was answered from the status an opening took: it has no further entries.
bool g_searchEnded = false;

FileLookup Outcome(host::FindStatus status, const host::FoundEntry& entry, FileInfo& record) {
  if (status != host::FindStatus::kFound) return FileLookup{static_cast<int16_t>(status), 0};
  FillFileInfo(record, entry);
  return FileLookup{0, entry.size};
}

}  // namespace

void FillFileInfo(FileInfo& record, const host::FoundEntry& entry) {
  FileInfo filled;
  std::memset(&filled, ' ', sizeof filled.fileName);
  const size_t name_length = entry.name.size() < 12 ? entry.name.size() : 12;
  for (size_t i = 0; i < name_length; ++i) filled.fileName[i] = UpperAscii(entry.name[i]);

  // A time the host cannot break down (far outside any calendar in use) shows as zeros.
  std::tm local{};
  if (!host::LocalTime(entry.modified, &local)) {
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

  filled.fileSize = static_cast<int32_t>(static_cast<uint32_t>(entry.size));
  filled.attributes = entry.attributes;
  filled.month = static_cast<int16_t>(month);
  filled.day = static_cast<int16_t>(local.tm_mday);
  filled.year = static_cast<int16_t>(year);
  filled.hour = static_cast<int16_t>(local.tm_hour);
  filled.minute = static_cast<int16_t>(local.tm_min);
  record = filled;
}

FileLookup LookupFileInfoWithSize(FileInfo& record, const ByteString& path,
                                  uint16_t attributeMask) {
  if (path.empty() || path[static_cast<size_t>(path.length()) - 1] != 0) return FileLookup{-1, 0};
  std::string_view pattern = path.view();
  pattern = pattern.substr(0, pattern.find('\0'));
  // The catalogue builder looks up each entry right after opening it on channel 4, under the
  // same full path: a search would walk the same path to the same host entry and take the
  // status the opening took already. That status answers it, and the search ends there.
  if (attributeMask == 0) {
    if (const host::FoundEntry* opened = StatusAtOpen(pattern)) {
      g_searchEnded = true;
      if ((opened->attributes & 0x16) != 0) {
        return FileLookup{static_cast<int16_t>(host::FindStatus::kFileNotFound), 0};
      }
      return Outcome(host::FindStatus::kFound, *opened, record);
    }
  }
  g_searchEnded = false;
  host::FoundEntry entry;
  return Outcome(host::Files().FindFirst(pattern, attributeMask, &entry), entry, record);
}

FileLookup FindNextFileInfoWithSize(FileInfo& record) {
  if (g_searchEnded) return FileLookup{static_cast<int16_t>(host::FindStatus::kNoMoreFiles), 0};
  host::FoundEntry entry;
  return Outcome(host::Files().FindNext(&entry), entry, record);
}

int16_t LookupFileInfo(FileInfo& record, const ByteString& path, uint16_t attributeMask) {
  return LookupFileInfoWithSize(record, path, attributeMask).status;
}

int16_t FindNextFileInfo(FileInfo& record) { return FindNextFileInfoWithSize(record).status; }

}  // namespace korvantx
