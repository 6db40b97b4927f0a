#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "host/local_time.h"
#include "support/scoped_zone.h"

namespace korvantx::host {
namespace {

using testing::ScopedZone;

std::string Fields(const std::tm& t) {
  return std::to_string(t.tm_year) + "-" + std::to_string(t.tm_mon) + "-" +
         std::to_string(t.tm_mday) + " " + std::to_string(t.tm_hour) + ":" +
         std::to_string(t.tm_min) + ":" + std::to_string(t.tm_sec) + " wday " +
         std::to_string(t.tm_wday) + " yday " + std::to_string(t.tm_yday) + " dst " +
         std::to_string(t.tm_isdst) + " off " + std::to_string(t.tm_gmtoff) + " " +
         (t.tm_zone != nullptr ? t.tm_zone : "(none)");
}

// The answer kept for a day is localtime_r's answer, to the second, in zones with daylight
// saving both ways, offsets of half and quarter hours, a change of 30 minutes, leap seconds,
// a rule given as a POSIX string, and times before 1970 and after 2038; times come many to a
// day (the cached path), across the changes, and each on a day of its own.
TEST(LocalTimeTest, GivesTheCLibrarysAnswerInEveryZone) {
  const char* zones[] = {"UTC",
                         "America/New_York",
                         "Europe/Dublin",
                         "Australia/Lord_Howe",
                         "Asia/Kathmandu",
                         "America/St_Johns",
                         "right/Europe/Berlin",
                         "EST5EDT,M3.2.0,M11.1.0",
                         "Pacific/Apia"};
  const struct {
    time_t from;
    time_t step;
    int count;
  } sweeps[] = {
      {time_t{1293840000}, 997, 100000},   // 2011 to 2014, many to a day
      {time_t{-2208988800}, 86413, 2000},  // from 1900, each on a day of its own
      {time_t{2145916800}, 3607, 30000},   // from 2038
      {time_t{-86400 * 3}, 601, 2000},     // around 1970
  };
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    ScopedZone scoped(zone);
    int mismatches = 0;
    for (const auto& sweep : sweeps) {
      for (int i = 0; i < sweep.count && mismatches < 5; ++i) {
        const time_t t = sweep.from + sweep.step * i;
        std::tm expected{}, got{};
        const bool expectedOk = localtime_r(&t, &expected) != nullptr;
        ASSERT_EQ(LocalTime(t, &got), expectedOk) << t;
        if (!expectedOk) continue;
        if (Fields(expected) != Fields(got)) {
          ++mismatches;
          ADD_FAILURE() << "at " << t << ": " << Fields(got) << ", localtime_r "
                        << Fields(expected);
        }
      }
    }
  }
}

// A zone set up anew (TZ and tzset) is the one the next answer is in, even for a day already
// answered under the old one.
TEST(LocalTimeTest, FollowsAZoneSetUpAnew) {
  const time_t t = 1700000000;  // 2023-11-14 22:13:20 UTC
  std::tm got{};
  {
    ScopedZone utc("UTC");
    ASSERT_TRUE(LocalTime(t, &got));
    ASSERT_TRUE(LocalTime(t + 60, &got));
    EXPECT_EQ(got.tm_hour, 22);
    {
      ScopedZone tokyo("Asia/Tokyo");
      ASSERT_TRUE(LocalTime(t + 60, &got));
      EXPECT_EQ(got.tm_hour, 7);
      EXPECT_EQ(got.tm_mday, 15);
    }
  }
}

}  // namespace
}  // namespace korvantx::host
