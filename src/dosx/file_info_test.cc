#include "dosx/file_info.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "runtime/channel_table.h"
#include "runtime/line_input.h"
#include "support/faulty_file_system.h"
#include "support/host_files.h"
#include "support/scoped_zone.h"
#include "support/temp_drive.h"
#include "support/trap_test_util.h"

namespace korvantx {
namespace {

// Seconds since the epoch of a UTC date and time (days from the civil date, proleptic
// Gregorian calendar).
time_t Utc(int year, int month, int day, int hour, int minute, int second) {
  // Years are counted from March, which puts the leap day at the end of its year: 29 February 2024
  // belongs to year 2023.
  const int64_t y = year - (month <= 2 ? 1 : 0);
  // Taking 399 off a negative year makes the division round down, so of_era stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t of_era = y - era * 400;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0, 31, 61, 92
  // and so on. February is m = 11 with 337 days before it, so its 29th is day 365, counted from 0.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = of_era * 365 + of_era / 4 - of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days, and 719468 days lie between 1 March of year 0 and 1
  // January 1970. 29 February 2024 gives 5 * 146097 + 8765 - 719468 = 19782.
  const int64_t days = era * 146097 + day_of_era - 719468;
  return static_cast<time_t>(((days * 24 + hour) * 60 + minute) * 60 + second);
}

// Built from single bytes, so alignment and the host's byte order play no part: 69h 00h reads as
// 105.
int LittleEndian16(const unsigned char* at) { return at[0] | at[1] << 8; }
uint32_t LittleEndian32(const unsigned char* at) {
  // The casts come before the shifts because a top byte of 80h or more would not fit a signed int
  // once shifted by 24.
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}
// Takes exactly n bytes: the text fields have no terminator, and the next field follows at once.
std::string Text(const unsigned char* at, size_t n) {
  return std::string(reinterpret_cast<const char*>(at), n);
}

// A record whose every byte is 0xAB: any write into it shows.
FileInfo Untouched() {
  FileInfo r;
  std::memset(&r, 0xAB, sizeof r);
  return r;
}
// Comparing raw memory is exact here because the packed record has no padding bytes.
bool SameBytes(const FileInfo& a, const FileInfo& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

ByteString WithNul(const std::string& path) { return ByteString(path + std::string(1, '\0')); }

// Local time is UTC while one lives; the old TZ comes back afterwards.
class ScopedUtc : public testing::ScopedZone {
 public:
  ScopedUtc() : ScopedZone("UTC") {}
};

// Real files in a temporary folder mapped as drive D:, with local time fixed to UTC.
class FileInfoTest : public ::testing::Test {
 protected:
  void MakeFile(const std::string& name, std::uintmax_t size, time_t modified,
                bool readOnly = false) {
    const std::string path = drive_.HostPath("DRIVED/" + name);
    { std::ofstream(path, std::ios::binary | std::ios::trunc); }
    // Resizing alters the modification time, so the wanted time has to be set after it. No data is
    // written through the stream, which keeps the file of 4,700,000,000 bytes in a later test
    // practical.
    std::filesystem::resize_file(path, size);
    ASSERT_TRUE(testing::SetModified(path, modified)) << name;
    // Write permission goes last, since the resizing above needs it.
    if (readOnly) {
      std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
    }
  }

  ScopedUtc utc_;
  testing::TempDrive drive_{{{'D', "DRIVED"}}};
  FileSearch search_;  // the search each test's lookups begin and go on with
};

TEST_F(FileInfoTest, RecordBytesAtTheirOffsets) {
  static const struct {
    const char* name;  // on disk
    time_t modified;
    size_t size;
    bool readOnly;
    const char* fileName;  // 12 bytes
    const char* dateText;
    const char* timeText;
    int attributes, month, day, year, hour, minute;
  } cases[] = {
      {"zero.dat", Utc(1980, 1, 1, 0, 0, 0), 0, false, "ZERO.DAT    ", "01/01/80", "00:00", 0x20, 1,
       1, 80, 0, 0},
      {"y1999.txt", Utc(1999, 12, 31, 23, 59, 58), 1, false, "Y1999.TXT   ", "12/31/99", "23:59",
       0x20, 12, 31, 99, 23, 59},
      {"Oct2000", Utc(2000, 10, 11, 12, 13, 0), 10, false, "OCT2000     ", "10/11/00", "12:13",
       0x20, 10, 11, 100, 12, 13},
      {"March5.ZIP", Utc(2005, 3, 7, 9, 4, 0), 123456, false, "MARCH5.ZIP  ", "03/07/05", "09:04",
       0x20, 3, 7, 105, 9, 4},
      {"ABCDEFGH.ZIP", Utc(1991, 3, 15, 1, 2, 3), 45123, false, "ABCDEFGH.ZIP", "03/15/91", "01:02",
       0x20, 3, 15, 91, 1, 2},
      {"sixsix", Utc(2024, 2, 29, 18, 30, 59), 7, false, "SIXSIX      ", "02/29/24", "18:30", 0x20,
       2, 29, 124, 18, 30},
      {"averylongname.archive", Utc(2010, 1, 2, 3, 4, 5), 5, false, "AVERYLONGNAM", "01/02/10",
       "03:04", 0x20, 1, 2, 110, 3, 4},
      {"readonly.txt", Utc(1995, 8, 24, 7, 0, 0), 2, true, "READONLY.TXT", "08/24/95", "07:00",
       0x21, 8, 24, 95, 7, 0},
      {"early.txt", Utc(1975, 6, 1, 8, 9, 0), 3, false, "EARLY.TXT   ", "06/01/75", "08:09", 0x20,
       6, 1, 75, 8, 9},
      {"late.txt", Utc(2110, 11, 30, 22, 5, 0), 4, false, "LATE.TXT    ", "11/30/10", "22:05", 0x20,
       11, 30, 210, 22, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeFile(c.name, c.size, c.modified, c.readOnly);
    FileInfo record = Untouched();
    std::string dos_name = c.name;
    for (char& ch : dos_name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_EQ(LookupFileInfo(record, WithNul("D:\\" + dos_name), 0, search_), 0);

    unsigned char raw[sizeof(FileInfo)];
    std::memcpy(raw, &record, sizeof raw);
    EXPECT_EQ(Text(raw + 0, 12), c.fileName);
    EXPECT_EQ(Text(raw + 12, 8), c.dateText);
    EXPECT_EQ(Text(raw + 20, 5), c.timeText);
    EXPECT_EQ(LittleEndian32(raw + 25), c.size);
    EXPECT_EQ(LittleEndian16(raw + 29), c.attributes);
    EXPECT_EQ(LittleEndian16(raw + 31), c.month);
    EXPECT_EQ(LittleEndian16(raw + 33), c.day);
    EXPECT_EQ(LittleEndian16(raw + 35), c.year);
    EXPECT_EQ(LittleEndian16(raw + 37), c.hour);
    EXPECT_EQ(LittleEndian16(raw + 39), c.minute);
    // The named fields read the same bytes.
    EXPECT_EQ(int32_t{record.fileSize}, static_cast<int32_t>(c.size));
    EXPECT_EQ(int16_t{record.year}, c.year);
  }
}

TEST(FillFileInfoTest, SizeKeepsItsLow32BitsAsASignedNumber) {
  ScopedUtc utc;
  // From 2^31 on the field turns negative: 3000000000 - 4294967296 = -1294967296. From 2^32 on it
  // wraps: 5000000000 - 4294967296 = 705032704. Calling FillFileInfo directly needs no files of
  // these sizes.
  static const struct {
    int64_t size;
    int32_t fileSize;
  } cases[] = {
      {0, 0},
      {123456, 123456},
      {2147483647, 2147483647},
      {2147483648LL, -2147483647 - 1},
      {3000000000LL, -1294967296},
      {5000000000LL, 705032704},
  };
  for (const auto& c : cases) {
    host::FoundEntry entry{"BIG.ISO", c.size, Utc(2001, 9, 9, 1, 46, 40), 0x20};
    FileInfo record = Untouched();
    FillFileInfo(record, entry);
    EXPECT_EQ(int32_t{record.fileSize}, c.fileSize) << c.size;
    EXPECT_EQ(std::string(record.dateText, 8), "09/09/01");
  }
}

TEST_F(FileInfoTest, TheFullSizeOfTheMatchTravelsInTheResult) {
  MakeFile("dvd.iso", std::uintmax_t{4700000000}, Utc(2004, 1, 2, 3, 4, 0));
  MakeFile("small.zip", 42, Utc(2004, 1, 2, 3, 4, 0));
  FileInfo record = Untouched();
  FileLookup found = LookupFileInfoWithSize(record, WithNul("D:\\DVD.ISO"), 0, search_);
  ASSERT_EQ(found.status, 0);
  EXPECT_EQ(int32_t{record.fileSize}, static_cast<int32_t>(uint32_t{405032704}));
  EXPECT_EQ(found.size, 4700000000LL);
  // A search that finds nothing gives no size, and leaves the record alone.
  found = LookupFileInfoWithSize(record, WithNul("D:\\NOTHERE.ZIP"), 0, search_);
  ASSERT_NE(found.status, 0);
  EXPECT_EQ(found.size, 0);
  EXPECT_EQ(int32_t{record.fileSize}, static_cast<int32_t>(uint32_t{405032704}));
  found = LookupFileInfoWithSize(record, WithNul("D:\\S*.ZIP"), 0, search_);
  ASSERT_EQ(found.status, 0);
  EXPECT_EQ(found.size, 42);
  found = LookupFileInfoWithSize(record, WithNul("D:\\*.*"), 0, search_);
  ASSERT_EQ(found.status, 0);
  EXPECT_EQ(found.size, 4700000000LL);
  found = FindNextFileInfoWithSize(record, search_);
  ASSERT_EQ(found.status, 0);
  EXPECT_EQ(std::string(record.fileName, 9), "SMALL.ZIP");
  EXPECT_EQ(found.size, 42);
  found = FindNextFileInfoWithSize(record, search_);
  EXPECT_EQ(found.status, 18);
  EXPECT_EQ(found.size, 0);
  // The designed interface gives the same status.
  EXPECT_EQ(LookupFileInfo(record, WithNul("D:\\DVD.ISO"), 0, search_), 0);
}

TEST_F(FileInfoTest, FailedLookupsLeaveTheRecordAlone) {
  MakeFile("known.zip", 42, Utc(1993, 4, 5, 6, 7, 0));
  MakeFile(".hidden", 1, Utc(1993, 4, 5, 6, 7, 0));
  ASSERT_TRUE(testing::MarkHidden(drive_.HostPath("DRIVED/.hidden")));
  std::filesystem::create_directory(drive_.HostPath("DRIVED/SUB"));
  host::FaultyFileSystem counting(&drive_.fs());
  host::SetFiles(&counting);

  FileInfo before = Untouched();
  ASSERT_EQ(LookupFileInfo(before, WithNul("D:\\KNOWN.ZIP"), 0, search_), 0);
  static const struct {
    const char* name;
    std::string path;
    uint16_t mask;
    int16_t status;
    int searches;  // FindFirst calls made
  } cases[] = {
      {"empty path", "", 0, -1, 0},
      {"no NUL at the end", "D:\\KNOWN.ZIP", 0, -1, 0},
      {"NUL not last", std::string("D:\\KNOWN.ZIP\0X", 14), 0, -1, 0},
      {"missing file", "D:\\NOPE.ZIP" + std::string(1, '\0'), 0, 2, 1},
      {"missing folder", "D:\\NOPE\\KNOWN.ZIP" + std::string(1, '\0'), 0, 3, 1},
      {"no wildcard match", "D:\\*.XYZ" + std::string(1, '\0'), 0, 18, 1},
      {"folder with mask 0", "D:\\SUB" + std::string(1, '\0'), 0, 2, 1},
      {"hidden file with mask 0", "D:\\.HIDDEN" + std::string(1, '\0'), 0, 2, 1},
  };
  for (const auto& c : cases) {
    FileInfo record = before;
    const int searches = counting.calls().findFirst;
    EXPECT_EQ(LookupFileInfo(record, ByteString(c.path), c.mask, search_), c.status) << c.name;
    EXPECT_TRUE(SameBytes(record, before)) << c.name;
    EXPECT_EQ(counting.calls().findFirst - searches, c.searches) << c.name;
  }

  // The path ends at its first NUL, as the search service reads it.
  FileInfo record = Untouched();
  EXPECT_EQ(
      LookupFileInfo(record, ByteString(std::string("D:\\KNOWN.ZIP\0junk\0", 18)), 0, search_), 0);
  EXPECT_TRUE(SameBytes(record, before));
  // Folders and hidden files are found when the mask asks for them.
  EXPECT_EQ(LookupFileInfo(record, WithNul("D:\\SUB"), 0x10, search_), 0);
  EXPECT_EQ(uint16_t{record.attributes}, 0x10);
  EXPECT_EQ(LookupFileInfo(record, WithNul("D:\\.HIDDEN"), 0x02, search_), 0);
  EXPECT_EQ(uint16_t{record.attributes}, 0x22);
}

TEST_F(FileInfoTest, FindNextWalksTheMatchesThenReports18) {
  MakeFile("b.lst", 2, Utc(2001, 1, 1, 0, 0, 0));
  MakeFile("a.lst", 1, Utc(2002, 2, 2, 0, 0, 0));
  MakeFile("c.txt", 3, Utc(2003, 3, 3, 0, 0, 0));
  FileInfo record = Untouched();
  ASSERT_EQ(LookupFileInfo(record, WithNul("D:\\*.LST"), 0, search_), 0);
  EXPECT_EQ(std::string(record.fileName, 12), "A.LST       ");
  EXPECT_EQ(std::string(record.dateText, 8), "02/02/02");
  ASSERT_EQ(FindNextFileInfo(record, search_), 0);
  EXPECT_EQ(std::string(record.fileName, 12), "B.LST       ");
  EXPECT_EQ(int32_t{record.fileSize}, 2);
  const FileInfo last = record;
  EXPECT_EQ(FindNextFileInfo(record, search_), 18);
  EXPECT_TRUE(SameBytes(record, last));
  EXPECT_EQ(FindNextFileInfo(record, search_), 18);

  // A new lookup starts a new search.
  ASSERT_EQ(LookupFileInfo(record, WithNul("D:\\C.TXT"), 0, search_), 0);
  EXPECT_EQ(FindNextFileInfo(record, search_), 18);
  EXPECT_TRUE(SameBytes(record, [&] {
    FileInfo r = Untouched();
    LookupFileInfo(r, WithNul("D:\\C.TXT"), 0, search_);
    return r;
  }()));
}

// The lookup of a file open on an input channel, under the path it was opened by, is answered
// from the status its opening took: the record is the one a search gives, no search is made and
// the search ends there. A lookup that asks for more than plain files, one of another path,
// or one after the channel has been read searches.
TEST_F(FileInfoTest, TheLookupOfAFileJustOpenedTakesTheStatusOfItsOpening) {
  MakeFile("Known.Zip", 4242, Utc(1993, 4, 5, 6, 7, 0));
  MakeFile("other.zip", 7, Utc(2001, 2, 3, 4, 5, 0));
  host::FaultyFileSystem counting(&drive_.fs());
  host::SetFiles(&counting);
  FileInfo searched = Untouched();
  const FileLookup searchedLookup =
      LookupFileInfoWithSize(searched, WithNul("D:\\KNOWN.ZIP"), 0, search_);
  ASSERT_EQ(searchedLookup.status, 0);
  EXPECT_EQ(searchedLookup.size, 4242);

  ASSERT_EQ(testing::RaisedCode([] { OpenChannel("I", 4, "D:\\KNOWN.ZIP", -1); }), 0);
  const LineReader* opened = FindInputChannel(4);
  ASSERT_NE(opened, nullptr);
  // A host whose opening takes no status (Windows) searches every time.
  const bool learns = StatusAtOpen(*opened) != nullptr;
  static const struct {
    const char* name;
    const char* path;
    bool ofTheChannel;  // the lookup of the open channel, else a lookup of folders too
    int searches;
  } cases[] = {
      {"the path opened", "D:\\KNOWN.ZIP", true, 0},
      {"folders asked for too", "D:\\KNOWN.ZIP", false, 1},
      {"another path", "D:\\OTHER.ZIP", true, 1},
      {"the path opened again", "D:\\KNOWN.ZIP", true, 0},
  };
  for (const auto& c : cases) {
    FileInfo record = Untouched();
    const int searches = counting.calls().findFirst;
    const FileLookup found = c.ofTheChannel
                                 ? LookupOpenedFileInfo(record, WithNul(c.path), *opened, search_)
                                 : LookupFileInfoWithSize(record, WithNul(c.path), 0x10, search_);
    ASSERT_EQ(found.status, 0) << c.name;
    EXPECT_EQ(counting.calls().findFirst - searches, learns ? c.searches : 1) << c.name;
    if (std::string(c.path) == "D:\\KNOWN.ZIP") {
      EXPECT_TRUE(SameBytes(record, searched)) << c.name;
      EXPECT_EQ(found.size, searchedLookup.size) << c.name;
    }
  }
  // Answered from the opening, the search has no further entries.
  FileInfo record = Untouched();
  ASSERT_EQ(LookupOpenedFileInfo(record, WithNul("D:\\KNOWN.ZIP"), *opened, search_).status, 0);
  const int nexts = counting.calls().findNext;
  EXPECT_EQ(FindNextFileInfo(record, search_), 18);
  EXPECT_EQ(counting.calls().findNext, nexts + (learns ? 0 : 1));
  // A path without its NUL is no lookup, of an open channel or not.
  EXPECT_EQ(LookupOpenedFileInfo(record, ByteString("D:\\KNOWN.ZIP"), *opened, search_).status, -1);

  // Once the channel has been read, its file may have changed since: the lookup searches.
  ASSERT_EQ(testing::RaisedCode([] { (void)ReadLine(4); }), 0);
  const int searches = counting.calls().findFirst;
  ASSERT_EQ(LookupOpenedFileInfo(record, WithNul("D:\\KNOWN.ZIP"), *opened, search_).status, 0);
  EXPECT_EQ(counting.calls().findFirst - searches, 1);
  ASSERT_EQ(testing::RaisedCode([] { CloseAllChannels(); }), 0);
}

}  // namespace
}  // namespace korvantx
