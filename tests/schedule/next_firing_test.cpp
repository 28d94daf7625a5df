/*
 * Pins the instant that schedule::nextFiring gives for a five-field cron expression and a
 * reference instant, with the expression read in the process's local time zone. Most tests are
 * tables that check() runs row by row through next(), which parses the expression and asks for one
 * firing. References and expected firings are written in UTC, so a test for another zone sets TZ
 * with ScopedTz before it calls check(), and its rows hold the converted times. InUtc sets no zone
 * and so needs a process that already runs in UTC.
 */
#include "schedule/next_firing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "time_helpers.h"

namespace {

using base::SysTime;
using scheduletest::ScopedTz;
using scheduletest::utc;
using namespace std::chrono;

// Only for expressions that parse: gtest's fatal ASSERT macros need a void function, so a parse
// error is noted here without ending the call.
std::optional<SysTime> next(const char* expr, SysTime ref) {
  auto e = schedule::parseCron(expr);
  EXPECT_TRUE(e.ok()) << e.message();
  return schedule::nextFiring(e.value(), ref);
}

struct Case {
  const char* what;
  const char* expr;
  SysTime ref;
  // Empty when the expression matches no date at all, such as 30 February.
  std::optional<SysTime> expected;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(next(c.expr, c.ref), c.expected);
  }
}

// The firing is strictly later than the reference: 04:00:00 itself gives the next day, while
// 03:59:59.9 gives 04:00 a tenth of a second later. When both day fields are restricted, either
// one is enough, so "0 0 13 * 5" fires on Friday the 6th, a week before the 13th. The search must
// also reach far enough for the eight years between the leap days of 2096 and 2104.
TEST(NextFiring, InUtc) {
  check({
      {"before 04:00", "0 4 * * *", utc(2024, 5, 1, 3, 0), utc(2024, 5, 1, 4, 0)},
      {"after 04:00", "0 4 * * *", utc(2024, 5, 1, 5, 0), utc(2024, 5, 2, 4, 0)},
      {"exactly 04:00:00", "0 4 * * *", utc(2024, 5, 1, 4, 0), utc(2024, 5, 2, 4, 0)},
      {"03:59:59.9", "0 4 * * *", utc(2024, 5, 1, 3, 59, 59, 900), utc(2024, 5, 1, 4, 0)},
      {"04:00:00.4", "0 4 * * *", utc(2024, 5, 1, 4, 0, 0, 400), utc(2024, 5, 2, 4, 0)},
      {"03:59:55 plus the probe's 10 s", "0 4 * * *", utc(2024, 5, 1, 4, 0, 5),
       utc(2024, 5, 2, 4, 0)},
      {"month end", "0 4 * * *", utc(2024, 4, 30, 4, 0), utc(2024, 5, 1, 4, 0)},
      {"year end", "0 4 * * *", utc(2024, 12, 31, 23, 59, 59, 999), utc(2025, 1, 1, 4, 0)},
      {"into a leap day", "0 4 * * *", utc(2024, 2, 28, 4, 0), utc(2024, 2, 29, 4, 0)},
      {"out of a leap day", "0 4 * * *", utc(2024, 2, 29, 4, 0), utc(2024, 3, 1, 4, 0)},
      {"no leap day in 2023", "0 4 * * *", utc(2023, 2, 28, 4, 0), utc(2023, 3, 1, 4, 0)},
      {"next leap day", "0 4 29 2 *", utc(2024, 2, 29, 4, 0), utc(2028, 2, 29, 4, 0)},
      {"2100 is no leap year", "0 4 29 2 *", utc(2096, 3, 1, 0, 0), utc(2104, 2, 29, 4, 0)},
      {"the 31st skips short months", "0 4 31 * *", utc(2024, 1, 31, 5, 0),
       utc(2024, 3, 31, 4, 0)},
      {"every minute", "* * * * *", utc(2024, 5, 1, 10, 7, 30), utc(2024, 5, 1, 10, 8)},
      {"every quarter hour", "*/15 * * * *", utc(2024, 5, 1, 10, 7, 30),
       utc(2024, 5, 1, 10, 15)},
      {"quarter hour at the hour's end", "*/15 * * * *", utc(2024, 5, 1, 23, 45),
       utc(2024, 5, 2, 0, 0)},
      {"friday the 13th or any friday", "0 0 13 * 5", utc(2024, 9, 1, 0, 0),
       utc(2024, 9, 6, 0, 0)},
      {"weekdays only", "30 8 * * 1-5", utc(2024, 9, 6, 9, 0), utc(2024, 9, 9, 8, 30)},
      {"never", "0 0 30 2 *", utc(2024, 1, 1, 0, 0), std::nullopt},
  });
}

// XST is UTC-3, XDT UTC-2. On 2024-03-10 the clock jumps from 04:00 to
// 05:00, so it never reads 04:00; on 2024-11-03 it falls back from 05:00 to
// 04:00, so it reads 04:00 twice, an hour apart.
constexpr const char* kGapAndOverlapAt4 = "XST3XDT,M3.2.0/4,M11.1.0/5";

// 04:00 is 07:00 UTC in standard time and 06:00 UTC in daylight time. The firing after 9 March is
// therefore 47 hours later, on 11 March. 05:30 does exist on the 10th and comes half an hour after
// the jump, at 07:30 UTC.
TEST(NextFiring, SkipsADayWhose0400FallsInASpringForwardGap) {
  ScopedTz tz(kGapAndOverlapAt4);
  check({
      {"from the firing of the day before", "0 4 * * *", utc(2024, 3, 9, 7, 0),
       utc(2024, 3, 11, 6, 0)},
      {"from just before the gap", "0 4 * * *", utc(2024, 3, 10, 6, 59, 59),
       utc(2024, 3, 11, 6, 0)},
      {"other readings of the day still fire", "30 5 * * *", utc(2024, 3, 10, 6, 59, 59),
       utc(2024, 3, 10, 7, 30)},
  });
}

// The two 04:00 readings are 06:00 and 07:00 UTC, and the first as reference must give the second,
// not the next day. 03:30 lies before the repeated hour, so it fires once, at 05:30 UTC, and then
// at 06:30 UTC on the 4th.
TEST(NextFiring, FiresTwiceOnADayThatShows0400Twice) {
  ScopedTz tz(kGapAndOverlapAt4);
  check({
      {"first 04:00, daylight time", "0 4 * * *", utc(2024, 11, 2, 8, 0), utc(2024, 11, 3, 6, 0)},
      {"second 04:00, standard time", "0 4 * * *", utc(2024, 11, 3, 6, 0),
       utc(2024, 11, 3, 7, 0)},
      {"from inside the first hour", "0 4 * * *", utc(2024, 11, 3, 6, 30),
       utc(2024, 11, 3, 7, 0)},
      {"the day after", "0 4 * * *", utc(2024, 11, 3, 7, 0), utc(2024, 11, 4, 7, 0)},
      {"a reading before the repeat hour, once", "30 3 * * *", utc(2024, 11, 3, 5, 30),
       utc(2024, 11, 4, 6, 30)},
  });
}

// Lets the test below be skipped, not failed, on a machine without the zone files.
bool haveZone(const char* name) {
  return std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / name);
}

TEST(NextFiring, FollowsTheZoneDatabase) {
  if (!haveZone("America/Havana") || !haveZone("Europe/Berlin") || !haveZone("Asia/Kolkata")) {
    GTEST_SKIP() << "zone database not installed";
  }
  const struct {
    const char* tz;
    Case c;
  } cases[] = {
      // Havana goes from 00:00 to 01:00 on 2024-03-10, back from 01:00 to
      // 00:00 on 2024-11-03 (UTC-5 / UTC-4).
      {"America/Havana",
       {"midnight in the gap", "0 0 * * *", utc(2024, 3, 9, 5, 0), utc(2024, 3, 11, 4, 0)}},
      {"America/Havana",
       {"first midnight", "0 0 * * *", utc(2024, 11, 2, 4, 0), utc(2024, 11, 3, 4, 0)}},
      {"America/Havana",
       {"second midnight", "0 0 * * *", utc(2024, 11, 3, 4, 0), utc(2024, 11, 3, 5, 0)}},
      // Berlin: 02:00 to 03:00 on 2024-03-31, 03:00 back to 02:00 on 2024-10-27.
      {"Europe/Berlin",
       {"02:30 in the gap", "30 2 * * *", utc(2024, 3, 30, 1, 30), utc(2024, 4, 1, 0, 30)}},
      {"Europe/Berlin",
       {"02:30 twice", "30 2 * * *", utc(2024, 10, 27, 0, 30), utc(2024, 10, 27, 1, 30)}},
      {"/usr/share/zoneinfo/Europe/Berlin",
       {"zone file by path", "0 4 * * *", utc(2024, 7, 1, 0, 0), utc(2024, 7, 1, 2, 0)}},
      {"Europe/Berlin",
       {"04:00 on the fall-back day", "0 4 * * *", utc(2024, 10, 26, 2, 0),
        utc(2024, 10, 27, 3, 0)}},
      // A half-hour zone east of UTC: 04:00 local is 22:30 UTC the day before.
      {"Asia/Kolkata",
       {"half-hour offset", "0 4 * * *", utc(2024, 5, 1, 0, 0), utc(2024, 5, 1, 22, 30)}},
      {"", {"empty TZ is UTC", "0 4 * * *", utc(2024, 5, 1, 0, 0), utc(2024, 5, 1, 4, 0)}},
      {"UTC", {"TZ=UTC", "0 4 * * *", utc(2024, 5, 1, 0, 0), utc(2024, 5, 1, 4, 0)}},
  };
  for (const auto& [zone, c] : cases) {
    SCOPED_TRACE(zone);
    // Lives for one row, so the old TZ is back before the next row sets its own.
    ScopedTz tz(zone);
    check({c});
  }
}

TEST(NextFiring, EveryMinuteAcrossAnOverlapVisitsEachInstantOnce) {
  // Stepping from firing to firing through the repeated hour gives one
  // firing per real minute: 60 in daylight time, 60 more in standard time.
  ScopedTz tz(kGapAndOverlapAt4);
  auto e = schedule::parseCron("* 4 * * *");
  ASSERT_TRUE(e.ok());
  std::vector<SysTime> firings;
  // This is 03:00 daylight time, an hour before the first match.
  SysTime t = utc(2024, 11, 3, 5, 0);
  // The 120 firings of the day and one more, to show that the next one falls on the following day.
  while (firings.size() < 121) {
    auto n = schedule::nextFiring(e.value(), t);
    ASSERT_TRUE(n);
    firings.push_back(*n);
    // Feeding each firing back as the reference moves on only because the result is strictly later
    // than the reference.
    t = *n;
  }
  EXPECT_EQ(firings.front(), utc(2024, 11, 3, 6, 0));
  EXPECT_EQ(firings[59], utc(2024, 11, 3, 6, 59));
  // One real minute after 04:59 daylight time the clock reads 04:00 again, now in standard time.
  EXPECT_EQ(firings[60], utc(2024, 11, 3, 7, 0));
  EXPECT_EQ(firings[119], utc(2024, 11, 3, 7, 59));
  EXPECT_EQ(firings[120], utc(2024, 11, 4, 7, 0));
}

}  // namespace
