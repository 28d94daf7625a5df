// PageReader against hand-made result rows.
#include "rows/page_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/orders.h"
#include "local_zone.h"

namespace {

// Only the name and type are filled in; the other metadata keeps its defaults.
client::ColumnMeta column(std::string name, enum_field_types type) {
  client::ColumnMeta m;
  m.name = std::move(name);
  m.type = type;
  return m;
}

// The flag alone makes the value NULL; the other members keep their defaults.
client::ColumnValue null() {
  client::ColumnValue v;
  v.null = true;
  return v;
}
client::ColumnValue integer(int64_t i) {
  client::ColumnValue v;
  v.i = i;
  return v;
}
// Callers pass string literals, so the characters outlive the row.
client::ColumnValue text(std::string_view b) {
  client::ColumnValue v;
  v.bytes = b;
  return v;
}
// Minutes and seconds keep their defaults. at(0, 0, 0) gives the all-zero date that a real
// calendar date cannot have.
client::ColumnValue at(unsigned y, unsigned mo, unsigned d, unsigned h = 0) {
  client::ColumnValue v;
  v.time.year = y;
  v.time.month = mo;
  v.time.day = d;
  v.time.hour = h;
  return v;
}

// A result of `orders`-like columns: in another order than declared, one
// column spelled in capitals, one undeclared, and most declared ones absent.
class PageReaderTest : public ::testing::Test {
 protected:
  // Rows in the tests list their values in this order. create_time is a DATETIME while pay_time is
  // plain text, so the tests can tell a temporal column from one that merely holds a time.
  std::vector<client::ColumnMeta> columns = {
      column("diamond", MYSQL_TYPE_LONGLONG),      column("ORDERS_ID", MYSQL_TYPE_LONGLONG),
      column("not_declared", MYSQL_TYPE_VAR_STRING), column("create_time", MYSQL_TYPE_DATETIME),
      column("pay_time", MYSQL_TYPE_VAR_STRING),   column("pay_money", MYSQL_TYPE_NEWDECIMAL),
  };

  // Ties each value to its column by position, so a row may hold at most as many values as
  // `columns` has entries. The pointers refer to the fixture's own vector, which lives as long as
  // the test. Call onColumns() on the reader first.
  base::Status feed(rows::PageReader<records::Orders>& reader, std::vector<client::ColumnValue> row) {
    for (size_t i = 0; i < row.size(); ++i) row[i].meta = &columns[i];
    return reader.onRow(row);
  }
};

TEST_F(PageReaderTest, MatchesColumnsByNameKeepsNullsAndLeavesTheRestEmpty) {
  datatest::LocalZone zone("Asia/Shanghai");
  rows::PageReader<records::Orders> reader;
  ASSERT_TRUE(reader.onColumns(columns).ok());
  // The values follow the result's order, so 7 belongs to diamond and 41 to ORDERS_ID. The value
  // for not_declared has no field to go to and is dropped.
  ASSERT_TRUE(feed(reader, {integer(7), integer(41), text("dropped"), at(2025, 10, 20, 13), text("paid"),
                            text("10.50")}).ok());
  ASSERT_TRUE(feed(reader, {null(), integer(42), null(), null(), null(), null()}).ok());

  ASSERT_EQ(reader.rows().size(), 2u);
  const records::Orders& a = reader.rows()[0];
  EXPECT_EQ(a.OrdersId, 41);
  EXPECT_EQ(a.Diamond, 7);
  // The hour is kept as sent and the offset comes from the local zone set above.
  EXPECT_EQ(a.CreateTime, "2025-10-20T13:00:00+08:00");
  EXPECT_EQ(a.PayTime, "paid");
  EXPECT_EQ(a.PayMoney.text, "10.50");
  EXPECT_EQ(a.OrdersNo, "");
  EXPECT_EQ(a.UserId, 0);
  // Declared columns that the result lacks are empty, not NULL.
  EXPECT_FALSE(a.nulls.any());

  const records::Orders& b = reader.rows()[1];
  EXPECT_EQ(b.OrdersId, 42);
  for (const char* column : {"diamond", "create_time", "pay_time", "pay_money"}) {
    SCOPED_TRACE(column);
    EXPECT_TRUE(records::isNull(b, column));
  }
  EXPECT_FALSE(records::isNull(b, "orders_id"));
  EXPECT_FALSE(records::isNull(b, "user_id"));
  // Five NULLs were sent, but the one for not_declared has no field, which leaves four.
  EXPECT_EQ(b.nulls.count(), 4u);
  EXPECT_EQ(b.Diamond, 0);
  EXPECT_EQ(b.CreateTime, "");
  // A NULL decimal reads as the text "0", not as an empty string.
  EXPECT_EQ(b.PayMoney.text, "0");

  // Provenance is asked by the field's index in the record, not by the column's position in the
  // result, so the index is looked up by name.
  const size_t createTime = records::fieldIndex<records::OrdersFields>("create_time");
  const size_t payTime = records::fieldIndex<records::OrdersFields>("pay_time");
  EXPECT_TRUE(reader.provenance().temporal(createTime));
  EXPECT_FALSE(reader.provenance().temporal(payTime));
}

TEST_F(PageReaderTest, AFailedValueEndsTheReadAndDropsItsRow) {
  rows::PageReader<records::Orders> reader;
  ASSERT_TRUE(reader.onColumns(columns).ok());
  ASSERT_TRUE(feed(reader, {integer(1), integer(1), null(), null(), null(), null()}).ok());
  // 3000000000 is above the int32 maximum of 2147483647, so diamond cannot hold it. The message
  // counts columns from zero in the result's order, where diamond comes first.
  base::Status s = feed(reader, {integer(3000000000), integer(2), null(), null(), null(), null()});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "Scan error on column index 0, name \"diamond\": converting 3000000000 to int32: value out of range");
  // The row read before the failure stays; the failed one leaves no half-filled record behind.
  ASSERT_EQ(reader.rows().size(), 1u);
  EXPECT_EQ(reader.rows()[0].OrdersId, 1);
}

TEST_F(PageReaderTest, ANewPageStartsFromZeroRecords) {
  rows::PageReader<records::Orders> reader;
  ASSERT_TRUE(reader.onColumns(columns).ok());
  // Each declared column here gets a value other than zero, so anything left over on a reused
  // record would show in the next page.
  ASSERT_TRUE(feed(reader, {integer(5), integer(1), null(), at(2025, 1, 1), text("a long text that is not short"),
                            text("1.25")}).ok());
  reader.clear();
  EXPECT_TRUE(reader.rows().empty());
  ASSERT_TRUE(reader.onColumns(columns).ok());
  ASSERT_TRUE(feed(reader, {null(), integer(2), null(), null(), null(), null()}).ok());
  ASSERT_EQ(reader.rows().size(), 1u);
  EXPECT_EQ(reader.rows()[0].Diamond, 0);
  EXPECT_EQ(reader.rows()[0].PayTime, "");
  EXPECT_EQ(reader.rows()[0].CreateTime, "");
  EXPECT_EQ(reader.rows()[0].PayMoney.text, "0");
  EXPECT_EQ(reader.rows()[0].nulls.count(), 4u);
  // And a NULL of the page before does not stay on the reused record.
  reader.clear();
  // onColumns() is not called again here: the column matching outlives clear(), which drops only
  // the page's rows and marks.
  ASSERT_TRUE(feed(reader, {integer(9), integer(3), null(), at(2025, 1, 2), text("b"), text("2.50")}).ok());
  EXPECT_FALSE(reader.rows()[0].nulls.any());
  EXPECT_EQ(reader.rows()[0].PayMoney.text, "2.50");
}

TEST_F(PageReaderTest, ServerTextGivesTheDigitsOfTemporalColumnsOnly) {
  datatest::LocalZone zone("Asia/Shanghai");
  rows::PageReader<records::Orders> reader;
  ASSERT_TRUE(reader.onColumns(columns).ok());
  // For a temporal column the T becomes a space and the offset goes, while the fraction keeps its
  // digits as written.
  EXPECT_EQ(reader.serverText("create_time", "2025-10-20T13:45:00.12+08:00"), "2025-10-20 13:45:00.12");
  // The zero value's text ends in Z even in a zone east of UTC, and it turns back into the
  // server's all-zero date.
  EXPECT_EQ(reader.serverText("create_time", "0001-01-01T00:00:00Z"), "0000-00-00 00:00:00");
  // pay_time came as text, so its value is returned untouched although it looks like a time.
  EXPECT_EQ(reader.serverText("pay_time", "2025-10-20T13:45:00+08:00"), "2025-10-20T13:45:00+08:00");
}

// Year 1 at midnight in UTC has the zero value's text; the page says which
// is which so that the copy keeps the real date.
TEST_F(PageReaderTest, MarksRealYearOneThatReadsLikeTheZeroValue) {
  datatest::LocalZone zone("UTC");
  rows::PageReader<records::Orders> reader;
  ASSERT_TRUE(reader.onColumns(columns).ok());
  // The first row holds the real date 0001-01-01 and the second the all-zero date. In UTC both
  // give the same text, so only the mark can tell them apart.
  ASSERT_TRUE(feed(reader, {null(), integer(1), null(), at(1, 1, 1), null(), null()}).ok());
  ASSERT_TRUE(feed(reader, {null(), integer(2), null(), at(0, 0, 0), null(), null()}).ok());
  const size_t createTime = records::fieldIndex<records::OrdersFields>("create_time");
  EXPECT_EQ(reader.rows()[0].CreateTime, "0001-01-01T00:00:00Z");
  EXPECT_EQ(reader.rows()[1].CreateTime, "0001-01-01T00:00:00Z");
  // The arguments are the row's index within the page and the field's index.
  EXPECT_TRUE(reader.provenance().lookalike(0, createTime));
  EXPECT_FALSE(reader.provenance().lookalike(1, createTime));
  reader.clear();
  // The marks go with the page; otherwise row 0 of the next page would inherit this one.
  EXPECT_FALSE(reader.provenance().lookalike(0, createTime));
}

}  // namespace
