// Each table's own cutoff: local midnight keep_days days back (120 hours
// for the default five, as always), and the Unix time an integer time
// column is compared with, at the same local midnight.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "archive/db_manager.h"
#include "mover/time_cutoff.h"

namespace {

using namespace std::chrono;

// TZ for the scope of a case, back to UTC (the tests' zone) after it.
class Zone {
 public:
  explicit Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST(ArchiveCutoffOfKeepDays, TwentyFourHoursADayBackAtLocalMidnightAsUtc) {
  struct Case {
    const char* tz;
    base::SysTime now;
    int keepDays;
    base::SysTime want;
  } cases[] = {
      {"UTC", sys_days(year(2026) / 12 / 28) + hours(4), 5, sys_days(year(2026) / 12 / 23)},
      {"UTC", sys_days(year(2026) / 12 / 28) + hours(4), 10, sys_days(year(2026) / 12 / 18)},
      {"UTC", sys_days(year(2026) / 12 / 28) + hours(4), 1, sys_days(year(2026) / 12 / 27)},
      {"UTC", sys_days(year(2026) / 12 / 28) + hours(4), 36500, sys_days(year(1927) / 1 / 22)},
      {"UTC", sys_days(year(2027) / 1 / 3) + hours(4), 30, sys_days(year(2026) / 12 / 4)},
      // 04:00 in Shanghai is 20:00 UTC the day before.
      {"Asia/Shanghai", sys_days(year(2026) / 12 / 27) + hours(20), 10, sys_days(year(2026) / 12 / 18)},
      // 00:30 CEST on 31 March is 22:30 UTC on the 30th; 240 hours earlier
      // the clocks had not yet gone forward: 23:30 CET on the 20th.
      {"Europe/Berlin", sys_days(year(2026) / 3 / 30) + hours(22) + minutes(30), 10, sys_days(year(2026) / 3 / 20)},
      {"Europe/Berlin", sys_days(year(2026) / 3 / 30) + hours(22) + minutes(30), 1, sys_days(year(2026) / 3 / 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " keep " + std::to_string(c.keepDays));
    Zone zone(c.tz);
    EXPECT_EQ(archive::archiveCutoff(c.now, c.keepDays), c.want);
  }
  // The default is the five days it always was.
  Zone zone("Europe/Berlin");
  const base::SysTime now = sys_days(year(2026) / 3 / 30) + hours(22) + minutes(30);
  EXPECT_EQ(archive::archiveCutoff(now), archive::archiveCutoff(now, 5));
  EXPECT_EQ(archive::archiveCutoff(now), sys_days(year(2026) / 3 / 25));
}

TEST(ComparedCutoffValue, TheUnixTimeOfLocalMidnightInSecondsOrMilliseconds) {
  const base::SysTime cutoff = sys_days(year(2026) / 12 / 15);  // as archiveCutoff gives it
  const std::int64_t utcMidnight = duration_cast<seconds>(cutoff.time_since_epoch()).count();
  struct Case {
    const char* tz;
    base::SysTime cutoff;
    std::int64_t seconds;  // of the local midnight
  } cases[] = {
      {"UTC", cutoff, utcMidnight},
      {"Asia/Shanghai", cutoff, utcMidnight - 8 * 3600},
      {"America/New_York", cutoff, utcMidnight + 5 * 3600},
      // Clocks went from 23:59:59 to 01:00 on 2018-11-04: the day began at
      // the first instant after the gap, 03:00 UTC.
      {"America/Sao_Paulo", sys_days(year(2018) / 11 / 4),
       duration_cast<seconds>(sys_days(year(2018) / 11 / 4).time_since_epoch()).count() + 3 * 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    Zone zone(c.tz);
    EXPECT_EQ(mover::comparedCutoffValue(config::TimeUnit::Seconds, c.cutoff), c.seconds);
    EXPECT_EQ(mover::comparedCutoffValue(config::TimeUnit::Milliseconds, c.cutoff), c.seconds * 1000);
    // The same instant a TIMESTAMP column is cut at.
    const std::string utc = mover::timestampCutoffText(c.cutoff);
    std::tm tm{};
    ASSERT_NE(strptime(utc.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr) << utc;
    EXPECT_EQ(timegm(&tm), c.seconds) << utc;
  }
}

}  // namespace
