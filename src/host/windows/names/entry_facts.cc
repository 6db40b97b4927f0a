// What the Windows host finds of an entry (entry_facts.h).
#include "host/windows/names/entry_facts.h"

#include <ctime>

#include "host/ascii.h"
#include "host/windows/names/code_page.h"
#include "host/windows/names/resolution.h"

namespace korvantx::host {

namespace {

// Seconds since the epoch of a FILETIME (100 ns steps since 1601), rounded down.
time_t EpochSeconds(const FILETIME& time) {
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  constexpr int64_t kEpochTicks = 116444736000000000;  // 1970-01-01 in FILETIME ticks
  constexpr int64_t kTicksPerSecond = 10000000;
  int64_t since = ticks - kEpochTicks;
  int64_t seconds = since / kTicksPerSecond;
  if (since % kTicksPerSecond < 0) --seconds;
  return static_cast<time_t>(seconds);
}

// What an entry found on disk is: attributes, size and date, the target's for a symbolic
// link (links are followed, as on POSIX).
struct EntryFacts {
  DWORD attributes = 0;
  int64_t size = 0;
  FILETIME written{};
};

void TakeFacts(const BY_HANDLE_FILE_INFORMATION& info, EntryFacts* facts) {
  facts->attributes = info.dwFileAttributes;
  facts->size =
      static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  facts->written = info.ftLastWriteTime;
}

bool FactsOf(Win32Calls& calls, const std::wstring& folder, const WIN32_FIND_DATAW& data,
             EntryFacts* facts) {
  facts->attributes = data.dwFileAttributes;
  facts->size =
      static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  facts->written = data.ftLastWriteTime;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  HANDLE target =
      calls.CreateFileW(Win32Path(JoinHost(folder, data.cFileName)).c_str(), FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS);
  if (target == INVALID_HANDLE_VALUE) return false;  // a link to nothing
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = calls.GetFileInformationByHandle(target, &info) != 0;
  calls.CloseHandle(target);
  if (!known) return false;
  TakeFacts(info, facts);
  return true;
}

// Fills *out from an entry's facts when it matches `mask` by the DOS rules: hidden (02h),
// system (04h) and directory (10h) entries only when the mask holds their bits; devices never.
bool EntryFromFacts(const EntryFacts& facts, std::string_view name, uint16_t mask,
                    FoundEntry* out) {
  if ((facts.attributes & FILE_ATTRIBUTE_DEVICE) != 0) return false;
  const bool directory = (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  uint8_t attributes =
      static_cast<uint8_t>(facts.attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                               FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
  if (directory) attributes = static_cast<uint8_t>((attributes & 0x07) | 0x10);
  if ((attributes & 0x16 & ~mask) != 0) return false;
  out->name.assign(name);
  out->size = directory ? 0 : facts.size;
  out->modified = EpochSeconds(facts.written);
  out->attributes = attributes;
  return true;
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// The last part of the path the system gives for an open file, its long names spelt as on
// disk; "" when it cannot say.
std::wstring FinalName(Win32Calls& calls, HANDLE file) {
  constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_NONE;
  wchar_t room[MAX_PATH];
  DWORD length = calls.GetFinalPathNameByHandleW(file, room, MAX_PATH, kFlags);
  std::wstring_view path(room, length < MAX_PATH ? length : 0);
  std::wstring longer;
  if (length >= MAX_PATH) {
    longer.resize(length);  // the room it needs, its NUL included
    length = calls.GetFinalPathNameByHandleW(file, longer.data(), static_cast<DWORD>(longer.size()),
                                             kFlags);
    if (length < longer.size()) path = std::wstring_view(longer.data(), length);
  }
  const size_t slash = path.find_last_of(L'\\');
  return std::wstring(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

bool MatchEntry(Win32Calls& calls, const std::wstring& folder, const WIN32_FIND_DATAW& data,
                uint16_t mask, FoundEntry* out) {
  const std::wstring_view name(data.cFileName);
  if (name == L"." || name == L"..") return false;
  EntryFacts facts;
  if (!FactsOf(calls, folder, data, &facts)) return false;
  return EntryFromFacts(facts, DosFromWide(name), mask, out);
}

bool EntryOfOpenedFile(Win32Calls& calls, HANDLE file, std::string_view dos_name, FoundEntry* out) {
  // Not GetFileInformationByHandle: it asks the volume for its serial number too, which costs
  // more than the rest (a trip to the mount manager under wine).
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!calls.GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
      !calls.GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
    return false;
  }
  // The name: a search lists the entry under its long name, whatever name found it. Where the
  // name opened is that name but for its case, the two are one; a short name, a link to a file
  // of another name or a name the system matched beyond ASCII case is left to the search.
  const std::string name = DosFromWide(FinalName(calls, file));
  if (!SameIgnoringAsciiCase(name, dos_name)) return false;
  EntryFacts facts;
  facts.attributes = basic.FileAttributes;
  facts.size = standard.EndOfFile.QuadPart;
  facts.written.dwLowDateTime = basic.LastWriteTime.LowPart;
  facts.written.dwHighDateTime = static_cast<DWORD>(basic.LastWriteTime.HighPart);
  return EntryFromFacts(facts, name, 0xFF, out);
}

}  // namespace korvantx::host
