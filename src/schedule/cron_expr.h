// Five-field cron expressions: minute, hour, day of month, month, day of
// week. Seconds are not part of an expression and are always 0.
#pragma once

#include <bitset>
#include <chrono>
#include <string_view>

#include "base/result.h"

namespace schedule {

// The values an expression allows, one set per field.
struct CronExpr {
  std::bitset<60> minutes;      // 0-59
  std::bitset<24> hours;        // 0-23
  std::bitset<32> daysOfMonth;  // 1-31 (bit 0 unused)
  std::bitset<13> months;       // 1-12 (bit 0 unused)
  std::bitset<7> daysOfWeek;    // 0-6, Sunday is 0

  // A day field written as anything but "*" (or "*/1") restricts the day.
  // When both day fields restrict it, a date matches if either of them
  // does; otherwise both must (the usual cron rule).
  bool dayOfMonthRestricted = false;
  bool dayOfWeekRestricted = false;

  // Whether the date passes the month and the two day fields.
  bool matchesDate(std::chrono::year_month_day date) const;
};

// Parses `text`: five fields separated by blanks; each field a
// comma-separated list of "*", a value "5", a range "1-5", or any of these
// with a step "*/15", "1-30/5", "10/5" (from 10 to the field's maximum).
// Months may be named JAN-DEC and days of the week SUN-SAT (any case); day of
// week 7 is Sunday, like 0. A bad expression gives an error naming the
// offending part, e.g. "end of range (70) above maximum (59): 0-70".
base::Result<CronExpr> parseCron(std::string_view text);

}  // namespace schedule
