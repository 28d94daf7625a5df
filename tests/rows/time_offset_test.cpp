// The time text's offset follows the zone in force, hour after hour and
// across a change of the zone or of its clocks.
#include <gtest/gtest.h>

#include <string>

#include "rows/time_text.h"
#include "local_zone.h"

namespace {

std::string timeText(int y, int mo, int d, int h, int mi) {
  client::TimeValue t{};
  t.year = static_cast<unsigned>(y);
  t.month = static_cast<unsigned>(mo);
  t.day = static_cast<unsigned>(d);
  t.hour = static_cast<unsigned>(h);
  t.minute = static_cast<unsigned>(mi);
  t.kind = client::TimeKind::DateTime;
  std::string out;
  rows::appendTimeText(t, false, out);
  return out;
}

TEST(TimeOffset, SameHourInTwoZonesOneAfterTheOther) {
  {
    datatest::LocalZone zone("Asia/Shanghai");
    EXPECT_EQ(timeText(2025, 10, 20, 13, 45), "2025-10-20T13:45:00+08:00");
  }
  {
    datatest::LocalZone zone("America/New_York");
    EXPECT_EQ(timeText(2025, 10, 20, 13, 45), "2025-10-20T13:45:00-04:00");
  }
  {
    datatest::LocalZone zone("UTC");
    EXPECT_EQ(timeText(2025, 10, 20, 13, 45), "2025-10-20T13:45:00Z");
  }
}

TEST(TimeOffset, HoursAroundAClockChange) {
  datatest::LocalZone zone("America/New_York");
  // Clocks went forward at 02:00 on 9 March 2025 and back at 02:00 on
  // 2 November 2025; the same rows read in order, as a page would.
  struct Case {
    int mo, d, h;
    const char* want;
  } cases[] = {
      {3, 8, 23, "2025-03-08T23:30:00-05:00"}, {3, 9, 1, "2025-03-09T01:30:00-05:00"},
      {3, 9, 3, "2025-03-09T03:30:00-04:00"},  {3, 9, 23, "2025-03-09T23:30:00-04:00"},
      {3, 10, 1, "2025-03-10T01:30:00-04:00"}, {11, 1, 23, "2025-11-01T23:30:00-04:00"},
      {11, 2, 3, "2025-11-02T03:30:00-05:00"}, {11, 3, 1, "2025-11-03T01:30:00-05:00"},
      {3, 8, 23, "2025-03-08T23:30:00-05:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(timeText(2025, c.mo, c.d, c.h, 30), c.want);
}

}  // namespace
