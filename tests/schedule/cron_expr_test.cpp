/*
 * Checks how parseCron turns a five-field expression into sets of allowed values, which error text
 * it gives for a bad one, and which dates a parsed expression matches. The first two tests are
 * tables of expressions with their expected result. Accepted expressions have their bitsets turned
 * into plain lists, so that a mismatch prints readable numbers. The last test goes on from parsing
 * to matchesDate(), where the two restricted flags decide how the day fields combine.
 */
#include "schedule/cron_expr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using schedule::parseCron;
using namespace std::chrono;

// Each bit's index is the value itself, with no shift for fields that start at 1, so the list
// comes out ascending and January is 1.
template <std::size_t N>
std::vector<int> valuesOf(const std::bitset<N>& bits) {
  std::vector<int> out;
  for (std::size_t i = 0; i < N; ++i) {
    if (bits.test(i)) out.push_back(static_cast<int>(i));
  }
  return out;
}

// Both ends are included when the step reaches them: span(1, 31, 2) gives 1, 3, up to 31. The step
// must be positive, or the loop would not end.
std::vector<int> span(int lo, int hi, int step = 1) {
  std::vector<int> out;
  for (int v = lo; v <= hi; v += step) out.push_back(v);
  return out;
}

// The cases fill this by position, so the order of the members matters, above all for the two
// neighbouring flags.
struct Accepted {
  const char* expr;
  std::vector<int> minutes, hours, daysOfMonth, months, daysOfWeek;
  bool dayOfMonthRestricted, dayOfWeekRestricted;
};

TEST(ParseCron, AcceptsTheUsualForms) {
  const std::vector<int> allMin = span(0, 59), allHour = span(0, 23), allDom = span(1, 31),
                         allMonth = span(1, 12), allDow = span(0, 6);
  // A start with a step but no end runs to the field's maximum: "10/20" in minutes gives 10, 30,
  // 50. Sunday may be written 0 or 7 and is stored as 0, so "5-7" gives 0, 5, 6. Names ignore
  // case. With the largest int as step, 59 plus the step no longer fits an int, yet the result
  // must be just the start value.
  const Accepted cases[] = {
      {"0 4 * * *", {0}, {4}, allDom, allMonth, allDow, false, false},
      {" \t0  4 * *\t*  ", {0}, {4}, allDom, allMonth, allDow, false, false},
      {"1,2 0 * * *", {1, 2}, {0}, allDom, allMonth, allDow, false, false},
      {"* 1-5 * * *", allMin, {1, 2, 3, 4, 5}, allDom, allMonth, allDow, false, false},
      {"*/15 * * * *", {0, 15, 30, 45}, allHour, allDom, allMonth, allDow, false, false},
      {"1-30/5 * * * *", {1, 6, 11, 16, 21, 26}, allHour, allDom, allMonth, allDow, false, false},
      {"10/20 */6 * * *", {10, 30, 50}, {0, 6, 12, 18}, allDom, allMonth, allDow, false, false},
      {"0 0 1,15 * *", {0}, {0}, {1, 15}, allMonth, allDow, true, false},
      {"0 0 */1 * *", {0}, {0}, allDom, allMonth, allDow, false, false},
      {"0 0 */2 * *", {0}, {0}, span(1, 31, 2), allMonth, allDow, true, false},
      {"0 0 * * 0", {0}, {0}, allDom, allMonth, {0}, false, true},
      {"0 0 * * 7", {0}, {0}, allDom, allMonth, {0}, false, true},
      {"0 0 * * 5-7", {0}, {0}, allDom, allMonth, {0, 5, 6}, false, true},
      {"0 0 * * 0-7", {0}, {0}, allDom, allMonth, allDow, false, true},
      {"0 0 * * */2", {0}, {0}, allDom, allMonth, {0, 2, 4, 6}, false, true},
      {"0 0 * JAN-mar,Dec mon-FRI", {0}, {0}, allDom, {1, 2, 3, 12}, {1, 2, 3, 4, 5}, false, true},
      {"0 0 13 * fri", {0}, {0}, {13}, allMonth, {5}, true, true},
      {"59 23 31 12 6", {59}, {23}, {31}, {12}, {6}, true, true},
      {"59/2147483647 23/2147483647 * * *", {59}, {23}, allDom, allMonth, allDow, false, false},
      {"*/2147483647 0-23/2147483647 * * *", {0}, {0}, allDom, allMonth, allDow, false, false},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.expr);
    auto e = parseCron(c.expr);
    // Stops at the first expression that fails to parse, because the lines below read the parsed
    // value.
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(valuesOf(e->minutes), c.minutes);
    EXPECT_EQ(valuesOf(e->hours), c.hours);
    EXPECT_EQ(valuesOf(e->daysOfMonth), c.daysOfMonth);
    EXPECT_EQ(valuesOf(e->months), c.months);
    EXPECT_EQ(valuesOf(e->daysOfWeek), c.daysOfWeek);
    EXPECT_EQ(e->dayOfMonthRestricted, c.dayOfMonthRestricted);
    EXPECT_EQ(e->dayOfWeekRestricted, c.dayOfWeekRestricted);
  }
}

// A message gives the reason and then the text at fault: the whole expression for a wrong field
// count, the whole field for an empty list element, otherwise the part being parsed.
TEST(ParseCron, RejectsBadExpressionsWithTheirReason) {
  // Names become numbers before the range check, so "fri-mon" fails as 5 beyond 1, and a name
  // counts only in its own field, so "jan" is invalid as a minute. A step of 2147483648 is one
  // more than the largest accepted. 99999999999 is reported as invalid rather than above the
  // maximum.
  const struct {
    const char* expr;
    const char* error;
  } cases[] = {
      {"", "expected exactly 5 fields, found 0: "},
      {"0 4 * *", "expected exactly 5 fields, found 4: 0 4 * *"},
      {"0 0 4 * * *", "expected exactly 5 fields, found 6: 0 0 4 * * *"},
      {"0-70 4 * * *", "end of range (70) above maximum (59): 0-70"},
      {"60 4 * * *", "end of range (60) above maximum (59): 60"},
      {"0 24 * * *", "end of range (24) above maximum (23): 24"},
      {"0 4 0 * *", "beginning of range (0) below minimum (1): 0"},
      {"0 4 32 * *", "end of range (32) above maximum (31): 32"},
      {"0 4 * 0-3 *", "beginning of range (0) below minimum (1): 0-3"},
      {"0 4 * 13 *", "end of range (13) above maximum (12): 13"},
      {"0 4 * * 8", "end of range (8) above maximum (7): 8"},
      {"5-1 4 * * *", "beginning of range (5) beyond end of range (1): 5-1"},
      {"0 4 * * fri-mon", "beginning of range (5) beyond end of range (1): fri-mon"},
      {"*/0 4 * * *", "step of range should be a positive number: */0"},
      {"*/x 4 * * *", "step of range should be a positive number: */x"},
      {"1-5/ 4 * * *", "step of range should be a positive number: 1-5/"},
      {"59/2147483648 4 * * *", "step of range should be a positive number: 59/2147483648"},
      {"1/2/3 4 * * *", "too many slashes: 1/2/3"},
      {"1-2-3 4 * * *", "too many hyphens: 1-2-3"},
      {"-5 4 * * *", "missing value: -5"},
      {"0 4- * * *", "missing value: 4-"},
      {"1,,2 4 * * *", "empty list element: 1,,2"},
      {"0, 4 * * *", "empty list element: 0,"},
      {"a 4 * * *", "invalid value (a): a"},
      {"jan 4 * * *", "invalid value (jan): jan"},
      {"0 4 * * monday", "invalid value (monday): monday"},
      {"0 4 * * 1-x", "invalid value (x): 1-x"},
      {"0 4 * * 99999999999", "invalid value (99999999999): 99999999999"},
      {"0 4 ? * *", "invalid value (?): ?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    auto e = parseCron(c.expr);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.message(), c.error);
  }
}

// The four dates cover each combination for "13" and "fri": the first meets both, the second only
// the weekday, the third only the day of month, the last neither.
TEST(CronExpr, DayFieldsCombineByTheCronRule) {
  // 2024-09-13 is a Friday, 2024-09-20 a Friday, 2024-10-13 a Sunday.
  const year_month_day fri13 = 2024y / 9 / 13, fri20 = 2024y / 9 / 20, sun13 = 2024y / 10 / 13,
                       mon14 = 2024y / 10 / 14;
  const struct {
    const char* expr;
    bool fri13, fri20, sun13, mon14;
  } cases[] = {
      {"0 0 * * *", true, true, true, true},
      {"0 0 13 * *", true, false, true, false},     // day of week open: the 13th only
      {"0 0 * * fri", true, true, false, false},    // day of month open: Fridays only
      {"0 0 13 * fri", true, true, true, false},    // both restricted: either
      {"0 0 */2 * 1", true, false, true, true},     // a stepped "*" restricts too
      {"0 0 13 sep fri", true, true, false, false}, // the month applies to both
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    auto e = parseCron(c.expr);
    ASSERT_TRUE(e.ok()) << e.message();
    // Only the date is passed, so the minute and hour fields play no part in these results.
    EXPECT_EQ(e->matchesDate(fri13), c.fri13);
    EXPECT_EQ(e->matchesDate(fri20), c.fri20);
    EXPECT_EQ(e->matchesDate(sun13), c.sun13);
    EXPECT_EQ(e->matchesDate(mon14), c.mon14);
  }
}

}  // namespace
