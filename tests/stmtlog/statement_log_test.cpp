/*
 * Pins the exact text of statement log entries: which level, outcome and duration leave one, how
 * it is coloured, and how bound values are written into the SQL. The tests share one call
 * location, statement and parameter list, and normalEntry, slowEntry and failureEntry build the
 * expected text from them. Expected text with colours needs NO_COLOR to be unset; one test sets it
 * and removes it again. kL works out the line of kWhere as __LINE__ - 1, so those two definitions
 * must stay on adjacent lines, without even a comment between them.
 */
#include "stmtlog/statement_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "base/log_line.h"
#include "support/output.h"

namespace {

using namespace std::chrono;
using client::Param;
using stmtlog::Level;

// The escape sequences spelled out, so that the tests pin the bytes.
constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kYellow = "\x1b[33m";
constexpr const char* kBlueBold = "\x1b[34;1m";
constexpr const char* kMagenta = "\x1b[35m";
constexpr const char* kMagentaBold = "\x1b[35;1m";
constexpr const char* kRedBold = "\x1b[31;1m";
constexpr const char* kReset = "\x1b[0m";

// L is the call's file as the compiler saw it and the line of the call.
const std::source_location kWhere = std::source_location::current();
const std::string kL = std::string(__FILE__) + ":" + std::to_string(__LINE__ - 1);

// The third member marks a failure and the fourth is its text, which stays empty for a success.
stmtlog::Outcome ok(nanoseconds elapsed, int64_t rows) { return {elapsed, rows, false, ""}; }
stmtlog::Outcome failed(nanoseconds elapsed, int64_t rows, std::string error) {
  return {elapsed, rows, true, std::move(error)};
}

// kParams fills the marks of kSql in order, the string quoted and the integer bare, which gives
// kQ. A change to one of the three needs the others changed too.
const std::vector<Param> kParams = {Param::str("2026-12-15 00:00:00"), Param::int64(1)};
constexpr std::string_view kSql = "SELECT * FROM `orders` WHERE create_at < ? LIMIT ?";
const std::string kQ = "SELECT * FROM `orders` WHERE create_at < '2026-12-15 00:00:00' LIMIT 1";

// Two lines: the location in green, then duration and row count in colour with the statement plain
// after the reset.
std::string normalEntry(const std::string& d, const std::string& r) {
  return kGreen + kL + "\n" + kReset + kYellow + "[" + d + "ms] " + kBlueBold + "[rows:" + r + "]" +
         kReset + " " + kQ;
}
// Here the statement itself is coloured, so this is the one kind that has to end with a reset.
std::string slowEntry(const std::string& d, const std::string& r) {
  return kGreen + kL + " " + kYellow + "SLOW SQL >= 200ms\n" + kReset + kRedBold + "[" + d +
         "ms] " + kYellow + "[rows:" + r + "]" + kMagenta + " " + kQ + kReset;
}
// The error text follows the location on the first line; the second line is the same as in a
// normal entry.
std::string failureEntry(const std::string& f, const std::string& d, const std::string& r) {
  return kRedBold + kL + " " + kMagentaBold + f + "\n" + kReset + kYellow + "[" + d + "ms] " +
         kBlueBold + "[rows:" + r + "]" + kReset + " " + kQ;
}

// The sequences are written out here instead of taken from the helpers, so that a mistake shared
// by the helpers and their constants still shows. The durations cover the unit change: 1500
// microseconds print as 1.500ms and 812345 nanoseconds as 0.812ms.
TEST(StatementLog, EntryBytesForEachKind) {
  EXPECT_EQ(stmtlog::formatEntry(Level::Info, kWhere, ok(microseconds(1500), 1), kSql, kParams),
            "\x1b[32m" + kL +
                "\n\x1b[0m\x1b[33m[1.500ms] \x1b[34;1m[rows:1]\x1b[0m SELECT * FROM `orders` "
                "WHERE create_at < '2026-12-15 00:00:00' LIMIT 1");
  EXPECT_EQ(stmtlog::formatEntry(Level::Warn, kWhere, ok(milliseconds(250), 1000), kSql, kParams),
            "\x1b[32m" + kL +
                " \x1b[33mSLOW SQL >= 200ms\n\x1b[0m\x1b[31;1m[250.000ms] \x1b[33m[rows:1000]"
                "\x1b[35m SELECT * FROM `orders` WHERE create_at < '2026-12-15 00:00:00' LIMIT 1"
                "\x1b[0m");
  EXPECT_EQ(stmtlog::formatEntry(Level::Warn, kWhere,
                                 failed(nanoseconds(812345), 0, "record not found"), kSql, kParams),
            "\x1b[31;1m" + kL +
                " \x1b[35;1mrecord not found\n\x1b[0m\x1b[33m[0.812ms] \x1b[34;1m[rows:0]\x1b[0m "
                "SELECT * FROM `orders` WHERE create_at < '2026-12-15 00:00:00' LIMIT 1");
}

// Which entry (if any) each level, outcome and duration leaves.
TEST(StatementLog, RulesDecideTheEntry) {
  const std::string kNotFound(stmtlog::kRecordNotFound);
  const std::string kGone = "Error 2013 (HY000): Lost connection to server during query";
  struct Case {
    const char* name;
    Level level;
    stmtlog::Outcome outcome;
    // Empty when the statement must leave no entry.
    std::optional<std::string> want;
  };
  // Silent drops everything. At the other levels a failure always leaves a failure entry, even if
  // it was slow too. A slow success shows at Warn and Info, a fast one only at Info, and Error
  // shows neither. Slow means strictly more than 200 ms, judged on the unrounded duration:
  // 200000001 ns counts as slow although it prints as 200.000.
  const Case cases[] = {
      {"fast success, debug mode", Level::Info, ok(milliseconds(3), 1), normalEntry("3.000", "1")},
      {"fast success, normal mode", Level::Warn, ok(milliseconds(3), 1), std::nullopt},
      {"fast success, error level", Level::Error, ok(milliseconds(3), 1), std::nullopt},
      {"silent drops a failure", Level::Silent, failed(milliseconds(900), 0, kGone), std::nullopt},
      {"silent drops a success", Level::Silent, ok(milliseconds(1), 1), std::nullopt},
      {"not found, normal mode", Level::Warn, failed(milliseconds(2), 0, kNotFound),
       failureEntry("record not found", "2.000", "0")},
      {"not found, debug mode", Level::Info, failed(milliseconds(2), 0, kNotFound),
       failureEntry("record not found", "2.000", "0")},
      {"failure at error level", Level::Error, failed(milliseconds(2), 0, kGone),
       failureEntry(kGone, "2.000", "0")},
      {"slow failure is a failure", Level::Warn, failed(milliseconds(350), 7, kGone),
       failureEntry(kGone, "350.000", "7")},
      {"exactly 200 ms is not slow", Level::Warn, ok(milliseconds(200), 1000), std::nullopt},
      {"200.001 ms is slow", Level::Warn, ok(microseconds(200001), 1000),
       slowEntry("200.001", "1000")},
      {"a nanosecond over is slow", Level::Warn, ok(nanoseconds(200000001), 5),
       slowEntry("200.000", "5")},
      {"exactly 200 ms in debug mode", Level::Info, ok(milliseconds(200), 1),
       normalEntry("200.000", "1")},
      {"slow in debug mode", Level::Info, ok(milliseconds(1250), 1500),
       slowEntry("1250.000", "1500")},
      {"slow at error level", Level::Error, ok(seconds(3), 1), std::nullopt},
      {"two errors joined", Level::Warn,
       failed(milliseconds(1), 0, stmtlog::joinErrors("duplicate key", "rollback failed")),
       failureEntry("duplicate key; rollback failed", "1.000", "0")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stmtlog::formatEntry(c.level, kWhere, c.outcome, kSql, kParams), c.want) << c.name;
}

TEST(StatementLog, DurationHasThreeDecimalsRounded) {
  // 1499 ns is 0.001499 ms and gives 0.001, while 123456789 ns is 123.456789 ms and gives 123.457,
  // so the last digit is rounded, not cut off. Long times stay in milliseconds. The cases are
  // failures because those leave an entry at Warn whatever the duration, zero included, and never
  // take the slow layout.
  const std::pair<nanoseconds, const char*> cases[] = {
      {nanoseconds(0), "0.000"},
      {nanoseconds(1499), "0.001"},
      {nanoseconds(123456789), "123.457"},
      {seconds(61), "61000.000"},
  };
  for (const auto& [elapsed, d] : cases)
    EXPECT_EQ(stmtlog::formatEntry(Level::Warn, kWhere, failed(elapsed, 0, "x"), kSql, kParams),
              failureEntry("x", d, "0"))
        << d;
}

// Strings are put in single quotes with inner single quotes doubled; backslashes and double quotes
// stay as they are. A question mark inside a value is not taken for a mark. Control characters
// become visible text such as \n or \x1b, and so does the two-byte control c2 9b, while other
// UTF-8 text, including c2 a0, is kept.
TEST(StatementLog, ValuesAreWrittenIntoTheStatement) {
  struct Case {
    std::string_view sql;
    // May be shorter or longer than the number of marks: marks without a value stay as question
    // marks, and values without a mark are dropped.
    std::vector<Param> params;
    std::string want;
  };
  // Two literals need their odd spelling. The string with a NUL passes its length of 7, since a
  // plain C string would end at the NUL. The one with \x9b is split in two, because a hex escape
  // would otherwise take in the digit 2 that follows.
  const Case cases[] = {
      {"x = ?", {Param::str("it's")}, "x = 'it''s'"},
      {"x = ?", {Param::str(R"(a\b"c''?)")}, R"(x = 'a\b"c''''?')"},
      {"x = ?", {Param::str("")}, "x = ''"},
      {"x = ?", {Param::str("héllo 😀")}, "x = 'héllo 😀'"},
      // A row's text never ends the entry's line nor sends a control sequence.
      {"x = ?", {Param::str("a\nb\r\nc\td")}, R"(x = 'a\nb\r\nc\td')"},
      {"x = ?", {Param::str("\x1b[31mred\x1b[0m\x07\x7f")}, R"(x = '\x1b[31mred\x1b[0m\x07\x7f')"},
      {"x = ?", {Param::str(std::string_view("nul\0end", 7))}, R"(x = 'nul\x00end')"},
      {"x = ?", {Param::str("csi\xc2\x9b" "2J \xc2\xa0nbsp")}, "x = 'csi\\xc2\\x9b2J \xc2\xa0nbsp'"},
      {"x IN (?,?,?)", {Param::int64(0), Param::int64(-42), Param::int64(INT64_MIN)},
       "x IN (0,-42,-9223372036854775808)"},
      {"x IN (?,?)", {Param::int64(INT64_MAX), Param::uint64(UINT64_MAX)},
       "x IN (9223372036854775807,18446744073709551615)"},
      {"x IN (?,?,?)", {Param::dbl(10.5), Param::dbl(0.1), Param::dbl(1e21)},
       "x IN (10.5,0.1,1000000000000000000000)"},
      {"x IN (?,?,?)", {Param::dbl(1e-7), Param::dbl(123456789.125), Param::dbl(-0.0)},
       "x IN (0.0000001,123456789.125,-0)"},
      {"x IN (?,?)", {Param::dbl(0.1 + 0.2), Param::dbl(100)}, "x IN (0.30000000000000004,100)"},
      {"x = ?", {Param::null()}, "x = NULL"},
      // A copy row's values: NULL wherever the row holds NULL, decimals as
      // the text they are bound as, every digit.
      {"VALUES (?,?,?,?,?),(?,?,?,?,?)",
       {Param::null(), Param::str("1234567890123456789.12345678"), Param::null(), Param::null(), Param::int64(1),
        Param::str("a"), Param::null(), Param::str("-0.000000000000000000000000000001"), Param::dbl(2.5),
        Param::uint64(2)},
       "VALUES (NULL,'1234567890123456789.12345678',NULL,NULL,1),('a',NULL,'-0.000000000000000000000000000001',2.5,2)"},
      {"a = ? AND b = ? LIMIT ?", {Param::int64(1)}, "a = 1 AND b = ? LIMIT ?"},
      {"no marks", {Param::int64(1)}, "no marks"},
      {"??", {}, "??"},
      {"", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(stmtlog::inlineValues(c.sql, c.params), c.want) << c.want;
}

// Doubles are written out in full, which for max() means 309 digits before the point, and for
// denorm_min() over 300 zeros after it.
TEST(StatementLog, ExtremeDoublesNeverUseAnExponent) {
  for (double v : {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                   -1.5e300, 2.5e-300}) {
    std::string q = stmtlog::inlineValues("?", std::vector{Param::dbl(v)});
    EXPECT_EQ(q.find_first_of("eE"), std::string::npos) << q;
    // Exact equality is meant: the digits must read back as the very same double.
    EXPECT_EQ(std::strtod(q.c_str(), nullptr), v) << q;
  }
}

TEST(StatementLog, FullLineThroughTheLogLineWriter) {
  // Run under TZ=UTC (the test harness sets it).
  const auto at = sys_days(year(2026) / 12 / 20) + hours(4);
  auto entry = stmtlog::formatEntry(Level::Info, kWhere, ok(microseconds(2250), 1), kSql, kParams);
  ASSERT_TRUE(entry);
  // The writer puts a line break, a 19-character time and a space before the entry and one newline
  // after it; the entry keeps its own inner line break.
  EXPECT_EQ(base::formatLogLine(at, *entry), "\r\n2026/12/20 04:00:00 " + *entry + "\n");
}

// The location is the source file's place in the tree, not the build
// machine's folder.
TEST(StatementLog, LocationIsRelativeToTheSourceTree) {
  // rfind with position 0 tests for a prefix. As kL comes from __FILE__, this holds only if the
  // build hands the compiler a path relative to the source tree.
  EXPECT_EQ(kL.rfind("tests/stmtlog/statement_log_test.cpp:", 0), 0u) << kL;
  auto entry = stmtlog::formatEntry(Level::Info, kWhere, ok(microseconds(1), 1), kSql, kParams);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->find(ARCHIVER_SOURCE_DIR), std::string::npos) << *entry;
  EXPECT_NE(entry->find("tests/stmtlog/statement_log_test.cpp:"), std::string::npos) << *entry;
}

// With NO_COLOR set, every kind of entry is the same text without a single
// escape byte; a failure text that quotes a value is escaped like the values.
TEST(StatementLog, NoColorLeavesNoEscapeByte) {
  // Set only while the three entries are formatted and removed before the checks, so that tests
  // run later in the same process get colours again.
  setenv("NO_COLOR", "", 1);
  // Each level and outcome here is one that leaves an entry, which the dereferences rely on.
  const std::string expectations[] = {
      *stmtlog::formatEntry(Level::Info, kWhere, ok(microseconds(1500), 1), kSql, kParams),
      *stmtlog::formatEntry(Level::Warn, kWhere, ok(milliseconds(250), 1000), kSql, kParams),
      *stmtlog::formatEntry(Level::Warn, kWhere, failed(milliseconds(1), 0, "Duplicate entry 'a\x1b[2J\n'"), kSql,
                            kParams),
  };
  unsetenv("NO_COLOR");
  EXPECT_EQ(expectations[0], kL + "\n[1.500ms] [rows:1] " + kQ);
  EXPECT_EQ(expectations[1], kL + " SLOW SQL >= 200ms\n[250.000ms] [rows:1000] " + kQ);
  // The escape byte and the newline in the error text come out as visible text, but its single
  // quotes are not doubled as they would be in a value.
  EXPECT_EQ(expectations[2], kL + " Duplicate entry 'a\\x1b[2J\\n'\n[1.000ms] [rows:0] " + kQ);
  for (const std::string& e : expectations) EXPECT_EQ(e.find('\x1b'), std::string::npos) << e;
}

// The first two calls must print nothing, one being a fast success at Warn and the other at
// Silent, so the output has to be the third call's entry alone.
TEST(StatementLog, RecordWritesTheEntryOrNothing) {
  testsupport::StdoutCapture capture;
  stmtlog::record(Level::Warn, kWhere, ok(milliseconds(1), 1), kSql, kParams);
  stmtlog::record(Level::Silent, kWhere, failed(milliseconds(1), 0, "x"), kSql, kParams);
  stmtlog::record(Level::Warn, kWhere, failed(milliseconds(4), 0, "record not found"), kSql,
                  kParams);
  const std::string out = capture.take();
  const std::string want = failureEntry("record not found", "4.000", "0") + "\n";
  ASSERT_EQ(out.rfind("\r\n", 0), 0u) << out;
  // The time in the line is that of the run and cannot be compared, so only its length is: 2 bytes
  // of line break, then 19 of time and a space. The exact total also rules out a second entry.
  ASSERT_EQ(out.size(), 2 + 20 + want.size()) << out;
  EXPECT_EQ(out.substr(22), want);
}

}  // namespace
