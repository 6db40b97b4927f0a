#include <cstdint>

#include "host/local_time.h"

namespace korvantx::host {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Beyond this the day arithmetic below is not trusted; localtime_r answers alone.
constexpr int64_t kArithmeticLimit = int64_t{1} << 40;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The calendar fields of `local`, seconds since 1970-01-01 00:00 of a clock with no time
// zone: the proleptic Gregorian calendar by whole days (days from civil, inverted).
void BreakDown(int64_t local, std::tm* out) {
  const int64_t days = FloorDiv(local, kSecondsPerDay);
  const int64_t second_of_day = local - days * kSecondsPerDay;
  const int64_t z = days + 719468;  // days since 0000-03-01
  const int64_t era = FloorDiv(z, 146097);
  const int64_t day_of_era = z - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year_from_march =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t mp = (5 * day_of_year_from_march + 2) / 153;
  const int64_t mday = day_of_year_from_march - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;  // 1 to 12
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static constexpr int kDaysBeforeMonth[12] = {0,   31,  59,  90,  120, 151,
                                               181, 212, 243, 273, 304, 334};
  int yday = kDaysBeforeMonth[month - 1] + static_cast<int>(mday) - 1;
  if (leap && month > 2) ++yday;

  out->tm_sec = static_cast<int>(second_of_day % 60);
  out->tm_min = static_cast<int>(second_of_day / 60 % 60);
  out->tm_hour = static_cast<int>(second_of_day / 3600);
  out->tm_mday = static_cast<int>(mday);
  out->tm_mon = static_cast<int>(month - 1);
  out->tm_year = static_cast<int>(year - 1900);
  out->tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
  out->tm_yday = yday;
}

bool SameFields(const std::tm& a, const std::tm& b) {
  return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour &&
         a.tm_mday == b.tm_mday && a.tm_mon == b.tm_mon && a.tm_year == b.tm_year &&
         a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday;
}

// The zone set up by the last tzset (localtime_r reads TZ once, on its first call, and again
// only after a tzset): the names and offset it leaves in the C library's globals.
struct ZoneKey {
  const char* standardName = nullptr;
  const char* daylightName = nullptr;
  long standardOffset = 0;
  int hasDaylight = 0;
  bool operator==(const ZoneKey&) const = default;
};

ZoneKey CurrentZone() { return ZoneKey{tzname[0], tzname[1], timezone, daylight}; }

// One day (UTC midnight to midnight) over which the zone's offset was found not to change, so
// that a time in it is broken down as the time plus that offset, without the C library. The
// files of a board come in by the hundred on the same day, and the breakdown is most of the
// cost of a date.
struct ZoneDay {
  bool known = false;
  bool surveyed = false;
  bool steady = false;  // false: the day holds a change (or the test failed): ask localtime_r
  int64_t day = 0;      // days since 1970-01-01
  ZoneKey zoneKey;      // the zone it was found under
  long offset = 0;      // seconds east of UTC
  int isDst = 0;
  const char* zone = nullptr;
  // The calendar day last broken down, in local days since 1970-01-01.
  bool haveLocalDay = false;
  int64_t localDay = 0;
  std::tm localDate{};
};

// Whether the zone's offset holds all of `day` long: localtime_r at its first and its last
// second gives the same offset and daylight flag, and at both the time plus that offset breaks
// down to exactly localtime_r's fields (a zone that counts leap seconds does not). Offsets
// change at most a few times a year, never there and back within a day.
void Survey(int64_t day, ZoneDay* found) {
  found->steady = false;
  const time_t first = static_cast<time_t>(day * kSecondsPerDay);
  const time_t last = static_cast<time_t>(day * kSecondsPerDay + kSecondsPerDay - 1);
  std::tm a{}, b{};
  if (localtime_r(&first, &a) == nullptr || localtime_r(&last, &b) == nullptr) return;
  if (a.tm_gmtoff != b.tm_gmtoff || a.tm_isdst != b.tm_isdst) return;
  std::tm check{};
  BreakDown(static_cast<int64_t>(first) + a.tm_gmtoff, &check);
  if (!SameFields(check, a)) return;
  BreakDown(static_cast<int64_t>(last) + b.tm_gmtoff, &check);
  if (!SameFields(check, b)) return;
  found->steady = true;
  found->offset = a.tm_gmtoff;
  found->isDst = a.tm_isdst;
  found->zone = a.tm_zone;
}

ZoneDay& Cached() {
  thread_local ZoneDay cached;
  return cached;
}

}  // namespace

bool LocalTime(time_t t, std::tm* out) {
  const int64_t seconds = static_cast<int64_t>(t);
  if (seconds > kArithmeticLimit || seconds < -kArithmeticLimit) {
    return localtime_r(&t, out) != nullptr;
  }
  ZoneDay& cached = Cached();
  const int64_t day = FloorDiv(seconds, kSecondsPerDay);
  if (!cached.known || cached.day != day || !(cached.zoneKey == CurrentZone())) {
    // A day seen for the first time: localtime_r answers, and the day is surveyed only when a
    // second time of it comes, so times that each fall on a day of their own cost no more.
    const bool ok = localtime_r(&t, out) != nullptr;
    cached.known = true;
    cached.surveyed = false;
    cached.steady = false;
    cached.haveLocalDay = false;
    cached.day = day;
    cached.zoneKey = CurrentZone();  // as localtime_r left it
    return ok;
  }
  if (!cached.surveyed) {
    cached.surveyed = true;
    Survey(day, &cached);
  }
  if (!cached.steady) return localtime_r(&t, out) != nullptr;
  const int64_t local = seconds + cached.offset;
  const int64_t localDay = FloorDiv(local, kSecondsPerDay);
  if (!cached.haveLocalDay || cached.localDay != localDay) {
    BreakDown(localDay * kSecondsPerDay, &cached.localDate);
    cached.localDay = localDay;
    cached.haveLocalDay = true;
  }
  std::tm result = cached.localDate;
  const int second_of_day = static_cast<int>(local - localDay * kSecondsPerDay);
  result.tm_hour = second_of_day / 3600;
  result.tm_min = second_of_day / 60 % 60;
  result.tm_sec = second_of_day % 60;
  result.tm_isdst = cached.isDst;
  result.tm_gmtoff = cached.offset;
  result.tm_zone = cached.zone;
  *out = result;
  return true;
}

}  // namespace korvantx::host
