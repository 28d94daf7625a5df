// Conversions of binary row values into record fields, for every column
// kind and field type, in a zone eight hours east of UTC and in UTC.
#include "rows/convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "records/cash_out.h"
#include "records/orders.h"
#include "records/pay_details.h"
#include "rows/number_text.h"
#include "fill.h"
#include "local_zone.h"

namespace {

using rows::FieldRef;

enum class Target { Text, Int64, Int32, UInt64, Float64, Decimal };

// One value as the client layer hands it over, without its metadata.
struct Value {
  client::ColumnType type = client::ColumnType::Null;
  bool isUnsigned = false;
  unsigned decimals = 0;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  client::TimeValue time{};
  std::string bytes;
};

Value of(client::ColumnType t) {
  Value x;
  x.type = t;
  return x;
}
Value integer(client::ColumnType t, int64_t v) { Value x = of(t); x.i = v; return x; }
Value unsignedInt(uint64_t v) { Value x = of(client::ColumnType::LongLong); x.isUnsigned = true; x.u = v; return x; }
Value bytes(client::ColumnType t, std::string b) { Value x = of(t); x.bytes = std::move(b); return x; }
Value floating(client::ColumnType t, double v) { Value x = of(t); x.d = v; return x; }
Value datetime(client::ColumnType t, unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s,
               unsigned long us = 0) {
  Value x = of(t);
  x.time.year = y; x.time.month = mo; x.time.day = d;
  x.time.hour = h; x.time.minute = mi; x.time.second = s; x.time.microsecond = us;
  x.time.kind = t == client::ColumnType::Date ? client::TimeKind::Date : client::TimeKind::DateTime;
  return x;
}
Value clock(bool neg, unsigned h, unsigned mi, unsigned s, unsigned long us, unsigned decimals) {
  Value x = of(client::ColumnType::Time);
  x.decimals = decimals;
  x.time.neg = neg; x.time.hour = h; x.time.minute = mi; x.time.second = s; x.time.microsecond = us;
  x.time.kind = client::TimeKind::Time;
  return x;
}

struct Case {
  Value value;
  Target target;
  // The field afterwards, as decimal text for numbers ("{off}" stands for
  // the zone's offset), or the whole error text when `fails`.
  std::string want;
  bool fails = false;
};

Case ok(Value v, Target t, std::string want) { return {std::move(v), t, std::move(want), false}; }
Case bad(Value v, Target t, std::string error) { return {std::move(v), t, std::move(error), true}; }

std::string err(const std::string& tail) { return "Scan error on column index 3, name \"col\": converting " + tail; }

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // Text fields.
      ok(bytes(client::ColumnType::VarString, "it's \"quoted\" \xF0\x9F\x98\x80"), Target::Text, "it's \"quoted\" \xF0\x9F\x98\x80"),
      ok(bytes(client::ColumnType::Json, "{\"a\":1}"), Target::Text, "{\"a\":1}"),
      ok(bytes(client::ColumnType::String, "small"), Target::Text, "small"),
      ok(integer(client::ColumnType::Long, -42), Target::Text, "-42"),
      ok(integer(client::ColumnType::Year, 2025), Target::Text, "2025"),
      ok(unsignedInt(18446744073709551615u), Target::Text, "18446744073709551615"),
      ok(bytes(client::ColumnType::NewDecimal, "10.50"), Target::Text, "10.50"),
      ok(floating(client::ColumnType::Double, 10.5), Target::Text, "10.5"),
      ok(floating(client::ColumnType::Double, 1234567.0), Target::Text, "1.234567e+06"),
      ok(floating(client::ColumnType::Double, 100000.0), Target::Text, "100000"),
      ok(floating(client::ColumnType::Double, 123456.789), Target::Text, "123456.789"),
      ok(floating(client::ColumnType::Double, 0.0001), Target::Text, "0.0001"),
      ok(floating(client::ColumnType::Double, 0.00001), Target::Text, "1e-05"),
      ok(floating(client::ColumnType::Double, -2.5e-7), Target::Text, "-2.5e-07"),
      ok(floating(client::ColumnType::Double, 1e100), Target::Text, "1e+100"),
      ok(floating(client::ColumnType::Double, 0.0), Target::Text, "0"),
      ok(floating(client::ColumnType::Double, -0.0), Target::Text, "-0"),
      ok(floating(client::ColumnType::Double, 0.1 + 0.2), Target::Text, "0.30000000000000004"),
      ok(floating(client::ColumnType::Float, static_cast<double>(1.1f)), Target::Text, "1.1"),
      ok(floating(client::ColumnType::Double, static_cast<double>(1.1f)), Target::Text, "1.100000023841858"),
      ok(datetime(client::ColumnType::DateTime, 2025, 10, 20, 13, 45, 0), Target::Text, "2025-10-20T13:45:00{off}"),
      // A TIMESTAMP is read as UTC (sessions run in +00:00): its text is UTC
      // in any local zone.
      ok(datetime(client::ColumnType::Timestamp, 2025, 10, 20, 13, 45, 0), Target::Text, "2025-10-20T13:45:00Z"),
      ok(datetime(client::ColumnType::DateTime, 2025, 10, 20, 13, 45, 0, 120000), Target::Text, "2025-10-20T13:45:00.12{off}"),
      ok(datetime(client::ColumnType::DateTime, 2025, 1, 2, 3, 4, 5, 1), Target::Text, "2025-01-02T03:04:05.000001{off}"),
      ok(datetime(client::ColumnType::Date, 2025, 10, 20, 0, 0, 0), Target::Text, "2025-10-20T00:00:00{off}"),
      ok(datetime(client::ColumnType::DateTime, 0, 0, 0, 0, 0, 0), Target::Text, "0001-01-01T00:00:00Z"),
      ok(datetime(client::ColumnType::Date, 0, 0, 0, 0, 0, 0), Target::Text, "0001-01-01T00:00:00Z"),
      // Zero parts in a date keep the digits the server sent.
      ok(datetime(client::ColumnType::DateTime, 2025, 0, 0, 8, 0, 0), Target::Text, "2025-00-00T08:00:00{off}"),
      ok(clock(true, 838, 59, 59, 0, 0), Target::Text, "-838:59:59"),
      ok(clock(false, 0, 0, 5, 0, 0), Target::Text, "00:00:05"),
      ok(clock(false, 12, 0, 0, 500000, 2), Target::Text, "12:00:00.50"),
      ok(clock(false, 1, 2, 3, 0, 3), Target::Text, "01:02:03.000"),
      ok(bytes(client::ColumnType::Bit, "\x01"), Target::Text, "\x01"),

      // Integer fields.
      ok(bytes(client::ColumnType::VarString, "123"), Target::Int64, "123"),
      ok(bytes(client::ColumnType::VarString, "+7"), Target::Int64, "7"),
      ok(bytes(client::ColumnType::VarString, "-9223372036854775808"), Target::Int64, "-9223372036854775808"),
      bad(bytes(client::ColumnType::VarString, "12a"), Target::Int64, err("\"12a\" to int64: invalid syntax")),
      // The value's control characters escaped: the error is shown in a line.
      bad(bytes(client::ColumnType::VarString, "12\x1b[2J\nforged\r\x07"), Target::Int64,
          err("\"12\\x1b[2J\\nforged\\r\\x07\" to int64: invalid syntax")),
      bad(bytes(client::ColumnType::VarString, ""), Target::Int64, err("\"\" to int64: invalid syntax")),
      bad(bytes(client::ColumnType::VarString, " 1"), Target::Int64, err("\" 1\" to int64: invalid syntax")),
      bad(bytes(client::ColumnType::VarString, "9223372036854775808"), Target::Int64,
          err("\"9223372036854775808\" to int64: value out of range")),
      bad(bytes(client::ColumnType::VarString, "99999999999999999999999999"), Target::Int64,
          err("\"99999999999999999999999999\" to int64: value out of range")),
      ok(integer(client::ColumnType::LongLong, -5), Target::Int64, "-5"),
      ok(integer(client::ColumnType::Tiny, 1), Target::Int64, "1"),
      bad(unsignedInt(9223372036854775808u), Target::Int64, err("9223372036854775808 to int64: value out of range")),
      ok(bytes(client::ColumnType::NewDecimal, "10"), Target::Int64, "10"),
      bad(bytes(client::ColumnType::NewDecimal, "10.50"), Target::Int64, err("10.50 to int64: invalid syntax")),
      ok(floating(client::ColumnType::Double, 999999.0), Target::Int64, "999999"),
      ok(floating(client::ColumnType::Double, -999999.0), Target::Int64, "-999999"),
      ok(floating(client::ColumnType::Float, 3.0), Target::Int64, "3"),
      bad(floating(client::ColumnType::Double, 1000000.0), Target::Int64, err("1e+06 to int64: invalid syntax")),
      bad(floating(client::ColumnType::Double, 1.5), Target::Int64, err("1.5 to int64: invalid syntax")),
      ok(bytes(client::ColumnType::Bit, "\x01"), Target::Int64, "1"),
      ok(bytes(client::ColumnType::Bit, "\x01\x02"), Target::Int64, "258"),
      bad(bytes(client::ColumnType::Bit, std::string(8, '\xff')), Target::Int64,
          err("18446744073709551615 to int64: value out of range")),
      bad(datetime(client::ColumnType::DateTime, 2025, 10, 20, 13, 45, 0), Target::Int64,
          err("2025-10-20T13:45:00{off} to int64: unsupported conversion")),
      bad(datetime(client::ColumnType::Date, 2025, 10, 20, 0, 0, 0), Target::Int64,
          err("2025-10-20T00:00:00{off} to int64: unsupported conversion")),
      bad(clock(false, 1, 0, 0, 0, 0), Target::Int64, err("01:00:00 to int64: unsupported conversion")),

      ok(integer(client::ColumnType::Long, -2147483648), Target::Int32, "-2147483648"),
      ok(bytes(client::ColumnType::VarString, "2147483647"), Target::Int32, "2147483647"),
      bad(bytes(client::ColumnType::VarString, "2147483648"), Target::Int32, err("\"2147483648\" to int32: value out of range")),

      ok(unsignedInt(18446744073709551615u), Target::UInt64, "18446744073709551615"),
      ok(bytes(client::ColumnType::VarString, "18446744073709551615"), Target::UInt64, "18446744073709551615"),
      ok(bytes(client::ColumnType::Bit, std::string(8, '\xff')), Target::UInt64, "18446744073709551615"),
      bad(bytes(client::ColumnType::VarString, "18446744073709551616"), Target::UInt64,
          err("\"18446744073709551616\" to uint64: value out of range")),
      bad(integer(client::ColumnType::LongLong, -1), Target::UInt64, err("-1 to uint64: value out of range")),

      // float64 fields.
      ok(bytes(client::ColumnType::VarString, "10.25"), Target::Float64, "10.25"),
      ok(bytes(client::ColumnType::VarString, "1e3"), Target::Float64, "1000"),
      bad(bytes(client::ColumnType::VarString, "abc"), Target::Float64, err("\"abc\" to float64: invalid syntax")),
      bad(bytes(client::ColumnType::VarString, "1.5x"), Target::Float64, err("\"1.5x\" to float64: invalid syntax")),
      bad(bytes(client::ColumnType::VarString, "1e999"), Target::Float64, err("\"1e999\" to float64: value out of range")),
      ok(bytes(client::ColumnType::VarString, "1e-999"), Target::Float64, "0"),
      ok(integer(client::ColumnType::Long, 7), Target::Float64, "7"),
      ok(unsignedInt(18446744073709551615u), Target::Float64, "18446744073709551615"),
      ok(bytes(client::ColumnType::NewDecimal, "10.50"), Target::Float64, "10.5"),
      ok(bytes(client::ColumnType::NewDecimal, "-0.10"), Target::Float64, "-0.1"),
      ok(floating(client::ColumnType::Double, 2.5), Target::Float64, "2.5"),
      ok(floating(client::ColumnType::Float, static_cast<double>(1.1f)), Target::Float64, "1.1"),
      bad(datetime(client::ColumnType::Timestamp, 2025, 10, 20, 13, 45, 0), Target::Float64,
          err("2025-10-20T13:45:00Z to float64: unsupported conversion")),
      bad(bytes(client::ColumnType::Bit, "\x01"), Target::Float64, err("1 to float64: unsupported conversion")),
      bad(clock(false, 1, 0, 0, 0, 0), Target::Float64, err("01:00:00 to float64: unsupported conversion")),
      // A DECIMAL goes into a double only when no digit is lost on the way.
      ok(bytes(client::ColumnType::NewDecimal, "0.100000000000000000000000000000"), Target::Float64, "0.1"),
      ok(bytes(client::ColumnType::NewDecimal, "9007199254740992"), Target::Float64, "9007199254740992"),
      bad(bytes(client::ColumnType::NewDecimal, "9007199254740993"), Target::Float64,
          err("9007199254740993 to float64: value has more digits than a float64 holds")),
      bad(bytes(client::ColumnType::NewDecimal, "1234567890123456789.12345678"), Target::Float64,
          err("1234567890123456789.12345678 to float64: value has more digits than a float64 holds")),
      bad(bytes(client::ColumnType::NewDecimal, "0.1000000000000000000000000001"), Target::Float64,
          err("0.1000000000000000000000000001 to float64: value has more digits than a float64 holds")),

      // Decimal fields: every digit kept, never through a double.
      ok(bytes(client::ColumnType::NewDecimal, "10.50"), Target::Decimal, "10.50"),
      ok(bytes(client::ColumnType::NewDecimal, "1234567890123456789.12345678"), Target::Decimal,
         "1234567890123456789.12345678"),
      ok(bytes(client::ColumnType::NewDecimal, "99999999999999999999999999999999999.999999999999999999999999999999"),
         Target::Decimal, "99999999999999999999999999999999999.999999999999999999999999999999"),
      ok(bytes(client::ColumnType::NewDecimal, "-0.000000000000000000000000000001"), Target::Decimal,
         "-0.000000000000000000000000000001"),
      ok(bytes(client::ColumnType::NewDecimal, "0.00000000"), Target::Decimal, "0.00000000"),
      ok(bytes(client::ColumnType::VarString, "+1.5e3"), Target::Decimal, "+1.5e3"),
      ok(bytes(client::ColumnType::VarString, ".5"), Target::Decimal, ".5"),
      bad(bytes(client::ColumnType::VarString, "abc"), Target::Decimal, err("\"abc\" to decimal: invalid syntax")),
      bad(bytes(client::ColumnType::VarString, ""), Target::Decimal, err("\"\" to decimal: invalid syntax")),
      bad(bytes(client::ColumnType::VarString, "1.5 "), Target::Decimal, err("\"1.5 \" to decimal: invalid syntax")),
      bad(bytes(client::ColumnType::VarString, "."), Target::Decimal, err("\".\" to decimal: invalid syntax")),
      bad(bytes(client::ColumnType::VarString, "1e"), Target::Decimal, err("\"1e\" to decimal: invalid syntax")),
      ok(integer(client::ColumnType::LongLong, -42), Target::Decimal, "-42"),
      ok(unsignedInt(18446744073709551615u), Target::Decimal, "18446744073709551615"),
      // A double's shortest text reads back to the same double.
      ok(floating(client::ColumnType::Double, 0.1), Target::Decimal, "0.1"),
      ok(floating(client::ColumnType::Double, 1234567.0), Target::Decimal, "1.234567e+06"),
      ok(floating(client::ColumnType::Double, 0.1 + 0.2), Target::Decimal, "0.30000000000000004"),
      ok(floating(client::ColumnType::Float, static_cast<double>(1.1f)), Target::Decimal, "1.1"),
      bad(datetime(client::ColumnType::DateTime, 2025, 10, 20, 13, 45, 0), Target::Decimal,
          err("2025-10-20T13:45:00{off} to decimal: unsupported conversion")),
      bad(clock(false, 1, 0, 0, 0, 0), Target::Decimal, err("01:00:00 to decimal: unsupported conversion")),
      bad(bytes(client::ColumnType::Bit, "\x01"), Target::Decimal, err("1 to decimal: unsupported conversion")),
  };
  return all;
}

// Holds one field of each type; converts into the one a case targets.
struct Slots {
  std::string text;
  int64_t i64 = 0;
  int32_t i32 = 0;
  uint64_t u64 = 0;
  double f64 = 0;
  records::Decimal dec;

  FieldRef ref(Target t) {
    switch (t) {
      case Target::Text: return &text;
      case Target::Int64: return &i64;
      case Target::Int32: return &i32;
      case Target::UInt64: return &u64;
      case Target::Float64: return &f64;
      case Target::Decimal: return &dec;
    }
    return &text;
  }
};

class ConvertTest : public ::testing::TestWithParam<datatest::Zone> {};

TEST_P(ConvertTest, EveryColumnKindIntoEveryFieldType) {
  datatest::LocalZone zone(GetParam().tz);
  for (size_t n = 0; n < cases().size(); ++n) {
    const Case& c = cases()[n];
    client::ColumnMeta meta;
    meta.name = "col";
    meta.type = c.value.type;
    meta.isUnsigned = c.value.isUnsigned;
    meta.decimals = c.value.decimals;
    client::ColumnValue v;
    v.meta = &meta;
    v.i = c.value.i;
    v.u = c.value.u;
    v.d = c.value.d;
    v.time = c.value.time;
    v.bytes = c.value.bytes;

    Slots slots;
    const std::string want = datatest::withOffset(c.want, GetParam().offset);
    base::Status s = rows::convertColumn(v, 3, slots.ref(c.target));
    SCOPED_TRACE("case " + std::to_string(n) + ", want " + want);
    if (c.fails) {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.message(), want);
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.message();
    switch (c.target) {
      case Target::Text: EXPECT_EQ(slots.text, want); break;
      case Target::Int64: EXPECT_EQ(std::to_string(slots.i64), want); break;
      case Target::Int32: EXPECT_EQ(std::to_string(slots.i32), want); break;
      case Target::UInt64: EXPECT_EQ(std::to_string(slots.u64), want); break;
      case Target::Float64: EXPECT_EQ(slots.f64, std::stod(want)); break;
      case Target::Decimal: EXPECT_EQ(slots.dec.text, want); break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, ConvertTest, ::testing::ValuesIn(datatest::kZones),
                         [](const auto& info) { return std::string(info.param.offset) == "Z" ? "UTC" : "East8"; });

TEST(ConvertTest, ThreeBillionIntoDiamondNamesColumnIndexAndValue) {
  client::ColumnMeta meta;
  meta.name = "diamond";
  meta.type = client::ColumnType::LongLong;
  client::ColumnValue v;
  v.meta = &meta;
  v.i = 3000000000;
  int32_t diamond = 0;
  base::Status s = rows::convertColumn(v, 25, &diamond);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(),
            "Scan error on column index 25, name \"diamond\": converting 3000000000 to int32: value out of range");
}

TEST(ConvertTest, NullLeavesTheFieldAsItIs) {
  client::ColumnMeta meta;
  meta.name = "col";
  meta.type = client::ColumnType::Long;
  client::ColumnValue v;
  v.meta = &meta;
  v.null = true;
  v.i = 9;
  std::string text = "kept";
  int64_t number = 4;
  EXPECT_TRUE(rows::convertColumn(v, 0, &text).ok());
  EXPECT_TRUE(rows::convertColumn(v, 0, &number).ok());
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(number, 4);
}

// Into a record, a NULL makes the field NULL whatever its type, with its
// zero value; a value after it makes it a value again.
template <class F>
void nullThenValue(const char* column, const client::ColumnValue& value) {
  SCOPED_TRACE(column);
  const size_t f = records::fieldIndex<F>(column);
  ASSERT_NE(f, records::kNoField);
  F rec;
  datatest::fillDistinct<F>(rec, 3);
  client::ColumnMeta meta;
  meta.name = column;
  meta.type = value.meta ? value.meta->type : client::ColumnType::LongLong;
  client::ColumnValue null;
  null.meta = &meta;
  null.null = true;
  ASSERT_TRUE(rows::readField(null, 0, rec, f).ok());
  EXPECT_TRUE(rec.nulls.test(f));
  EXPECT_EQ(rec.nulls.count(), 1u);
  F zero;
  records::resetFields(zero);
  EXPECT_TRUE(std::visit([&](auto m) { return rec.*m == zero.*m; }, F::fields()[f].member)) << "zero value";

  ASSERT_TRUE(rows::readField(value, 0, rec, f).ok());
  EXPECT_FALSE(rec.nulls.any());
}

client::ColumnMeta metaOf(client::ColumnType type, bool isUnsigned = false) {
  client::ColumnMeta m;
  m.name = "c";
  m.type = type;
  m.isUnsigned = isUnsigned;
  return m;
}

TEST(ConvertTest, NullIntoARecordFieldOfEveryType) {
  const client::ColumnMeta integerMeta = metaOf(client::ColumnType::LongLong), textMeta = metaOf(client::ColumnType::VarString),
                           decimalMeta = metaOf(client::ColumnType::NewDecimal), doubleMeta = metaOf(client::ColumnType::Double),
                           timeMeta = metaOf(client::ColumnType::DateTime), unsignedMeta = metaOf(client::ColumnType::LongLong, true);
  client::ColumnValue integer, text, decimal, dbl, time, big;
  integer.meta = &integerMeta;
  integer.i = 5;
  text.meta = &textMeta;
  text.bytes = "t";
  decimal.meta = &decimalMeta;
  decimal.bytes = "1.25";
  dbl.meta = &doubleMeta;
  dbl.d = 2.5;
  time.meta = &timeMeta;
  time.time.year = 2025;
  time.time.month = time.time.day = 1;
  big.meta = &unsignedMeta;
  big.u = 18446744073709551615u;
  nullThenValue<records::OrdersFields>("user_id", integer);     // int64
  nullThenValue<records::OrdersFields>("diamond", integer);     // int32
  nullThenValue<records::OrdersFields>("trade_no", text);       // text
  nullThenValue<records::OrdersFields>("create_time", time);    // time text
  nullThenValue<records::OrdersFields>("pay_money", decimal);   // decimal
  nullThenValue<records::PayDetailsFields>("money", dbl);       // float64
  nullThenValue<records::CashOutFields>("update_time", time);   // time text
  nullThenValue<records::CashOutFields>("id", big);             // uint64
}

// Decimal texts compare by the number they spell.
TEST(NumberTextTest, DecimalTextsCompareByTheirNumber) {
  struct {
    const char* a;
    const char* b;
    bool same;
  } const table[] = {
      {"10.50", "10.5", true},
      {"10.50", "+1.05e1", true},
      {"1050e-2", "10.5", true},
      {"-0", "0.00", true},
      {"0.000", "0e5", true},
      {"007", "7.", true},
      {".5", "0.5", true},
      {"1.234567e+06", "1234567.000", true},
      {"1e-05", "0.00001", true},
      {"-1.5", "1.5", false},
      {"10.5", "10.05", false},
      {"9007199254740993", "9.007199254740992e+15", false},
      {"1234567890123456789.12345678", "1.2345678901234568e+18", false},
      {"abc", "abc", false},
      {"1.5.0", "1.5", false},
      {"", "", false},
      {"1e9999999999", "1e9999999999", false},
  };
  for (const auto& c : table) {
    EXPECT_EQ(rows::sameDecimalNumber(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(rows::sameDecimalNumber(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

// Offsets follow the zone's rules at the wall time itself.
TEST(ConvertTest, OffsetIsTheZonesAtThatWallTime) {
  datatest::LocalZone zone("America/New_York");
  client::ColumnMeta meta;
  meta.name = "t";
  meta.type = client::ColumnType::DateTime;
  struct {
    unsigned month;
    const char* want;
  } const table[] = {{7, "2025-07-01T12:00:00-04:00"}, {1, "2025-01-01T12:00:00-05:00"}};
  for (const auto& c : table) {
    client::ColumnValue v;
    v.meta = &meta;
    v.time.year = 2025;
    v.time.month = c.month;
    v.time.day = 1;
    v.time.hour = 12;
    std::string text;
    ASSERT_TRUE(rows::convertColumn(v, 0, &text).ok());
    EXPECT_EQ(text, c.want);
  }
}

// The shortest text reads back to the very same value.
TEST(NumberTextTest, ShortestTextReadsBackExactly) {
  const double values[] = {0.1, 1.0 / 3, 2.0 / 3 * 1e-10, 123456.7, 5e-324, 1.7976931348623157e308, 999999.9999999999};
  char buf[rows::kShortestTextSize];
  for (double v : values) {
    const std::string text(rows::shortestText(v, buf));
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
  EXPECT_EQ(rows::shortestText(5e-324, buf), "5e-324");
  EXPECT_EQ(rows::shortestText(1.7976931348623157e308, buf), "1.7976931348623157e+308");
  EXPECT_EQ(rows::shortestText(3.4028235e38f, buf), "3.4028235e+38");
}

}  // namespace
