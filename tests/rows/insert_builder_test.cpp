// The insert of a page of copy records: its text and its bound values.
#include "rows/insert_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/cash_out.h"
#include "records/orders.h"
#include "client/params.h"
#include "fill.h"
#include "local_zone.h"

namespace {

using client::Param;

// The insert's own column order, which differs from the record's field order: the key `orders_id`
// moves to the end, so in a row of 26 values the key sits at offset 25. The offsets 7, 19, 24 and
// 25 used below all rest on this list.
constexpr const char* kOrdersColumns =
    "(`orders_no`,`trade_no`,`user_id`,`course_id`,`pay_money`,`pay_way`,`status`,`create_time`,"
    "`refund_content`,`orders_type`,`vip_name_type`,`course_details_id`,`course_details_ids`,`qd_money`,"
    "`sys_user_id`,`one_money`,`one_user_id`,`two_money`,`two_user_id`,`pay_time`,`is_valid`,`alipay_uid`,"
    "`alipay_pay_count`,`pay_diamond`,`diamond`,`orders_id`)";

// One row's placeholders: group(3) gives "(?,?,?)". The first mark is written before the loop, so
// a count below 1 still yields "(?)".
std::string group(int questionMarks) {
  std::string g = "(?";
  for (int i = 1; i < questionMarks; ++i) g += ",?";
  return g + ")";
}

// Builds one record per key, in the order given. Record i is filled with seed i + 1, so the first
// record's fields run from 101 and the second's from 201, and a value bound for the wrong row
// shows. The key is set after the fill, which would otherwise overwrite it.
std::vector<records::OrdersCopy1> orders(std::vector<int64_t> keys) {
  std::vector<records::OrdersCopy1> rows(keys.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    datatest::fillDistinct<records::OrdersFields>(rows[i], static_cast<int>(i) + 1);
    rows[i].OrdersId = keys[i];
  }
  return rows;
}

// Gives the index in the record's field list, not the place among the bound values. `create_time`
// is field 8 but value 7 of its row, because the key comes before it in the record and last in the
// insert.
size_t field(std::string_view column) { return records::fieldIndex<records::OrdersFields>(column); }

// A key 0 is bound like any other key (the insert runs with
// NO_AUTO_VALUE_ON_ZERO), so the text never depends on the keys.
TEST(InsertBuilderTest, TextPerKeyMix) {
  struct {
    std::vector<int64_t> keys;
    bool returning;
    std::string want;
    // Expected to be true as soon as one key of the page is 0, as in {11, 0}. A negative key such
    // as -3 does not count.
    bool zeroKey;
  } const table[] = {
      {{11, 12}, false, std::string("INSERT INTO `orders_copy1` ") + kOrdersColumns + " VALUES " + group(26) + "," + group(26), false},
      {{11, 12}, true,
       std::string("INSERT INTO `orders_copy1` ") + kOrdersColumns + " VALUES " + group(26) + "," + group(26) +
           " RETURNING `orders_id`", false},
      {{11, 0}, false,
       std::string("INSERT INTO `orders_copy1` ") + kOrdersColumns + " VALUES " + group(26) + "," + group(26), true},
      {{0, 0}, false, std::string("INSERT INTO `orders_copy1` ") + kOrdersColumns + " VALUES " + group(26) + "," + group(26), true},
      {{0}, true,
       std::string("INSERT INTO `orders_copy1` ") + kOrdersColumns + " VALUES " + group(26) + " RETURNING `orders_id`", true},
      {{-3, 5}, false, std::string("INSERT INTO `orders_copy1` ") + kOrdersColumns + " VALUES " + group(26) + "," + group(26), false},
  };
  // One builder serves all the cases, so text, values or a zero-key flag left over from the
  // previous build would fail the next one.
  rows::InsertBuilder<records::OrdersTable> builder;
  for (const auto& c : table) {
    const auto rows = orders(c.keys);
    ASSERT_TRUE(builder.build(rows, rows::Provenance{}, c.returning).ok());
    EXPECT_EQ(builder.sql(), c.want);
    EXPECT_EQ(builder.zeroKey(), c.zeroKey);
    ASSERT_EQ(builder.statements().size(), 1u);
    ASSERT_EQ(builder.params().size(), 26 * c.keys.size());
    // Row r starts at value r * 26 and its key is the 26th, hence + 25. The zero and negative keys
    // are compared too.
    for (size_t r = 0; r < c.keys.size(); ++r) EXPECT_EQ(builder.params()[r * 26 + 25].i, c.keys[r]);
  }
}

TEST(InsertBuilderTest, BindsEveryFieldWithItsTypeKeyLast) {
  auto rows = orders({11, 0});
  rows::InsertBuilder<records::OrdersTable> builder;
  ASSERT_TRUE(builder.build(rows, rows::Provenance{}, false).ok());
  const auto params = builder.params();
  ASSERT_EQ(params.size(), 52u);
  // Row 0: orders_no first (a view into the record), diamond as int64, key last.
  EXPECT_EQ(params[0].kind, Param::Kind::Text);
  // Comparing addresses, not characters, proves that the text is not copied. The records must
  // therefore outlive the bound values and stay unchanged while these are in use.
  EXPECT_EQ(params[0].text.data(), rows[0].OrdersNo.data());
  EXPECT_EQ(params[2].kind, Param::Kind::Int64);
  EXPECT_EQ(params[2].i, rows[0].UserId);
  // pay_money, a decimal, as its text.
  EXPECT_EQ(params[4].kind, Param::Kind::Text);
  EXPECT_EQ(params[4].text.data(), rows[0].PayMoney.text.data());
  // With seed 1, `pay_money` is field 5, so the fill gives 100 * 1 + 5 + 1 = 106 and the text
  // "106.50". It is bound as value 4, one place earlier, because the key has moved to the end.
  EXPECT_EQ(params[4].text, "106.50");
  EXPECT_EQ(params[24].kind, Param::Kind::Int64);
  EXPECT_EQ(params[24].i, rows[0].Diamond);
  EXPECT_EQ(params[25].kind, Param::Kind::Int64);
  EXPECT_EQ(params[25].i, 11);
  // Row 1's key 0 is bound as 0.
  EXPECT_EQ(params[26].text, rows[1].OrdersNo);
  EXPECT_EQ(params[50].i, rows[1].Diamond);
  EXPECT_EQ(params[51].kind, Param::Kind::Int64);
  EXPECT_EQ(params[51].i, 0);
  // An empty text of a non-time column stays an empty text, never NULL.
  rows[0].TradeNo.clear();
  // The text has changed under the earlier views, so the page is built again and the values are
  // read from the builder, not from `params`. Clearing the string leaves the field's NULL mark
  // unset, which is why it binds as a text.
  ASSERT_TRUE(builder.build(rows, rows::Provenance{}, false).ok());
  EXPECT_EQ(builder.params()[1].kind, Param::Kind::Text);
  EXPECT_EQ(builder.params()[1].text, "");
}

// The time is sent with its digits as held: the T becomes a space and the offset is dropped
// without converting, so 13:45:00+08:00 goes out as 13:45:00, not 05:45:00. A fraction keeps the
// digits it has, neither padded nor cut.
TEST(InsertBuilderTest, TimesFromTimeColumnsGoBackAsTheServersDigits) {
  struct {
    std::string held;
    // Tells apart two server values that are held as the same text. Unmarked, 0001-01-01T00:00:00Z
    // stands for the zero date; marked, it is the real first day of year 1 and keeps its digits.
    bool lookalike;
    Param::Kind kind;
    std::string sent;
    bool null = false;
  } const table[] = {
      {"2025-10-20T13:45:00+08:00", false, Param::Kind::Text, "2025-10-20 13:45:00"},
      {"2025-10-20T13:45:00.12+08:00", false, Param::Kind::Text, "2025-10-20 13:45:00.12"},
      {"2025-10-20T13:45:00.000001Z", false, Param::Kind::Text, "2025-10-20 13:45:00.000001"},
      {"2025-10-20T00:00:00-05:00", false, Param::Kind::Text, "2025-10-20 00:00:00"},
      {"0001-01-01T00:00:00Z", false, Param::Kind::Text, "0000-00-00 00:00:00"},
      {"0001-01-01T00:00:00Z", true, Param::Kind::Text, "0001-01-01 00:00:00"},
      {"", false, Param::Kind::Null, "", /*null=*/true},
  };
  const size_t createTime = field("create_time");
  const size_t payTime = field("pay_time");
  rows::Provenance provenance;
  // Only `create_time` is declared a time column. `pay_time` gets the same texts below and serves
  // as the control: without this mark they must pass through untouched.
  provenance.setTemporal(createTime, true);

  // The keys of 1 are only there to size the page, with one record per case; the loop gives each
  // record its own key.
  std::vector<records::OrdersCopy1> rows = orders(std::vector<int64_t>(std::size(table), 1));
  for (size_t r = 0; r < rows.size(); ++r) {
    rows[r].OrdersId = static_cast<int64_t>(r) + 1;
    rows[r].CreateTime = table[r].held;
    rows[r].PayTime = table[r].held;  // a text column: sent as held
    // The empty text is accepted in a time column only because the field is marked NULL.
    // `pay_time` of the same record has no such mark and must bind as an empty text.
    if (table[r].null) records::setNull<records::OrdersFields>(rows[r], createTime);
    // The mark belongs to one row and one column, so the row before it, with the same held text,
    // still goes out as the zero date.
    if (table[r].lookalike) provenance.markLookalike(r, createTime);
  }
  rows::InsertBuilder<records::OrdersTable> builder;
  ASSERT_TRUE(builder.build(rows, provenance, true).ok());
  // create_time is the 8th column, pay_time the 20th.
  ASSERT_EQ(createTime, 8u);
  ASSERT_EQ(payTime, 20u);
  for (size_t r = 0; r < rows.size(); ++r) {
    // Offsets 7 and 19 are the field indexes 8 and 20 less one, since the key precedes both in the
    // record and is written last.
    const Param& time = builder.params()[r * 26 + 7];
    const Param& text = builder.params()[r * 26 + 19];
    SCOPED_TRACE(table[r].held);
    EXPECT_EQ(time.kind, table[r].kind);
    EXPECT_EQ(time.text, table[r].sent);
    EXPECT_EQ(text.kind, Param::Kind::Text);
    EXPECT_EQ(text.text, table[r].held);
  }
}

// A time column's value is time text or NULL: the empty text is neither.
TEST(InsertBuilderTest, RefusesATimeColumnValueThatIsNotTimeText) {
  // The first text is the server's own form, with a space and no offset. It is refused because a
  // time column must hold the T form with its zone, even though the digits would be the same.
  for (const char* held : {"2025-10-20 13:45:00", ""}) {
    SCOPED_TRACE(held);
    auto rows = orders({1});
    rows[0].CreateTime = held;
    rows::Provenance provenance;
    provenance.setTemporal(field("create_time"), true);
    rows::InsertBuilder<records::OrdersTable> builder;
    base::Status s = builder.build(rows, provenance, false);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.message(), "column `create_time` holds \"" + std::string(held) +
                               "\", which is not a time read from the server");
    // A refused build must leave no values behind that a caller could still send.
    EXPECT_TRUE(builder.params().empty());
  }
}

// Every field type binds NULL as NULL (never 0, '' or a time), and a
// decimal as its text with every digit; the packet arithmetic counts a
// NULL as no bytes and a decimal by its text's length.
TEST(InsertBuilderTest, NullsBindAsNullAndDecimalsAsTheirText) {
  struct Case {
    const char* column;
    bool null;
    // The NULL cases use "1", the same amount as the reference record below, so that the two
    // packets differ only in the field under test.
    std::string decimal;  // for pay_money
    Param::Kind kind;
    std::string text;  // the bound text, for Text
  } const table[] = {
      {"trade_no", true, "1", Param::Kind::Null, ""},
      {"user_id", true, "1", Param::Kind::Null, ""},
      {"diamond", true, "1", Param::Kind::Null, ""},
      {"create_time", true, "1", Param::Kind::Null, ""},
      {"pay_money", true, "1", Param::Kind::Null, ""},
      {"pay_money", false, "1234567890123456789.12345678", Param::Kind::Text, "1234567890123456789.12345678"},
      {"pay_money", false, "-99999999999999999999999999999999999.999999999999999999999999999999", Param::Kind::Text,
       "-99999999999999999999999999999999999.999999999999999999999999999999"},
      {"pay_money", false, "0.000000000000000000000000000001", Param::Kind::Text, "0.000000000000000000000000000001"},
      {"pay_money", false, "0.00000000", Param::Kind::Text, "0.00000000"},
      {"pay_money", false, "0", Param::Kind::Text, "0"},
  };
  // Maps a place among the bound values back to its field: all fields in record order except the
  // key, then the key. Thus writeOrder[7] is 8, `create_time`.
  std::vector<size_t> writeOrder;  // field index of each bound value
  for (size_t f = 0; f < 26; ++f)
    if (f != field("orders_id")) writeOrder.push_back(f);
  writeOrder.push_back(field("orders_id"));

  rows::Provenance provenance;
  provenance.setTemporal(field("create_time"), true);
  for (const Case& c : table) {
    SCOPED_TRACE(std::string(c.column) + (c.null ? " NULL" : " " + c.decimal));
    auto rows = orders({1});
    // The filled text, "s1f8", is not time text and would make the build fail, as the column is
    // marked as a time column. The case's own NULL is set afterwards, so it has the last word.
    rows[0].CreateTime = "2025-10-20T13:45:00Z";
    rows[0].PayMoney.text = c.decimal;
    const size_t f = field(c.column);
    if (c.null) records::setNull<records::OrdersFields>(rows[0], f);
    rows::InsertBuilder<records::OrdersTable> builder;
    ASSERT_TRUE(builder.build(rows, provenance, false).ok());
    const auto params = builder.params();
    size_t nulls = 0;
    for (size_t i = 0; i < params.size(); ++i) {
      if (writeOrder[i] == f) {
        EXPECT_EQ(params[i].kind, c.kind);
        if (c.kind == Param::Kind::Text) {
          EXPECT_EQ(params[i].text, c.text);
        }
      }
      // Counts NULLs over the whole row, so that a NULL spilling over to a neighbouring field
      // fails as well as a missing one.
      nulls += params[i].kind == Param::Kind::Null;
    }
    EXPECT_EQ(nulls, c.null ? 1u : 0u);

    // The execute packet grows by the decimal's bytes and shrinks by a NULL.
    auto plain = orders({1});
    plain[0].CreateTime = "2025-10-20T13:45:00Z";
    plain[0].PayMoney.text = "1";
    rows::InsertBuilder<records::OrdersTable> reference;
    ASSERT_TRUE(reference.build(plain, provenance, false).ok());
    client::BindStorage a, b;
    const client::ParamBinding got(params, a), base(reference.params(), b);
    size_t removed = 0;
    // Takes the size of the same field in the reference record, the part of the packet that the
    // case replaces.
    for (size_t i = 0; i < params.size(); ++i)
      if (writeOrder[i] == f) removed = client::valueBytes(reference.params()[i]);
    const size_t added = c.null ? 0 : c.text.size() + 1;  // one length byte below 251
    // For "1234567890123456789.12345678", 28 characters, the packet gains 28 + 1 bytes and loses
    // the reference's "1". A NULL adds nothing here, because its bit has a place in the packet's
    // NULL bitmap whether set or not.
    EXPECT_EQ(got.packetSize(), base.packetSize() - removed + added);
  }
}

TEST(InsertBuilderTest, CashOutKeyIsUnsignedAndANullUpdateTimeStaysNull) {
  std::vector<records::CashOutCopy1> rows(3);
  for (size_t r = 0; r < rows.size(); ++r) datatest::fillDistinct<records::CashOutFields>(rows[r], static_cast<int>(r));
  const size_t updateTime = records::fieldIndex<records::CashOutFields>("update_time");
  // The largest unsigned 64-bit value, 2^64 - 1. Bound as a signed integer it would turn into -1,
  // so both the kind and the value are checked.
  rows[0].ID = 18446744073709551615u;
  records::setNull<records::CashOutFields>(rows[0], updateTime);
  rows[1].UpdateTime = "2025-10-01T08:00:00+08:00";
  records::setNull<records::CashOutFields>(rows[2], updateTime);

  // The mark decides only how the time in row 1 is written. The NULLs in rows 0 and 2 must come
  // out the same either way, although the text filled in there is no time text.
  for (bool temporal : {true, false}) {
    rows::Provenance provenance;
    provenance.setTemporal(updateTime, temporal);
    rows::InsertBuilder<records::CashOutTable> builder;
    ASSERT_TRUE(builder.build(rows, provenance, false).ok());
    const auto p = builder.params();
    // Three records of 22 values. Row 1 starts at 22 and row 2 at 44, so their `update_time`
    // values are at 42 and 64.
    ASSERT_EQ(p.size(), 66u);
    // update_time is the last column but one, the key the last.
    EXPECT_EQ(p[20].kind, Param::Kind::Null);
    EXPECT_EQ(p[21].kind, Param::Kind::UInt64);
    EXPECT_EQ(p[21].u, 18446744073709551615u);
    EXPECT_EQ(p[42].text, temporal ? "2025-10-01 08:00:00" : "2025-10-01T08:00:00+08:00");
    EXPECT_EQ(p[64].kind, Param::Kind::Null);
    EXPECT_EQ(p[1].kind, Param::Kind::Int64);  // is_out
    EXPECT_EQ(p[15].kind, Param::Kind::Text);  // rate, a decimal
    // Seed 0 and field 16 give 0 + 16 + 1 = 17, hence "17.50".
    EXPECT_EQ(p[15].text, "17.50");
  }
}

TEST(InsertBuilderTest, RefusesAnEmptyPageAndMoreThanTheProtocolsValues) {
  rows::InsertBuilder<records::OrdersTable> builder;
  EXPECT_FALSE(builder.build(std::vector<records::OrdersCopy1>{}, rows::Provenance{}, false).ok());

  // 26 values per row: 2520 rows bind 65,520, 2521 rows 65,546.
  std::vector<records::OrdersCopy1> rows(2521);
  for (size_t r = 0; r < rows.size(); ++r) rows[r].OrdersId = static_cast<int64_t>(r) + 1;
  base::Status s = builder.build(rows, rows::Provenance{}, false);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "insert into `orders_copy1` would bind 65546 values, more than the 65535 a statement may carry");
  EXPECT_TRUE(builder.sql().empty());

  // 2520 records leave 15 values unused, too few for another row of 26. The same builder must work
  // again after its refusal.
  rows.pop_back();
  EXPECT_TRUE(builder.build(rows, rows::Provenance{}, false).ok());
  EXPECT_EQ(builder.params().size(), 65520u);

  // A key 0 binds its value too.
  rows.assign(2521, records::OrdersCopy1{});
  EXPECT_FALSE(builder.build(rows, rows::Provenance{}, false).ok());
  rows.pop_back();
  EXPECT_TRUE(builder.build(rows, rows::Provenance{}, false).ok());
  EXPECT_EQ(builder.params().size(), 65520u);
}

// A page too large for one packet is split into runs of whole records, in
// order, each of whose prepare and execute packets fit the limit.
TEST(InsertBuilderTest, SplitsAPageToFitThePacketLimit) {
  auto rows = orders({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // This text outweighs the other fields, so the runs follow from simple sums: 32 KB holds three
  // records of about 10,000 bytes but not four, 12 KB holds one but not two, and 8 KB holds none.
  for (auto& r : rows) r.RefundContent.assign(10000, 'x');  // about 10 KB of values per record
  struct Case {
    const char* name;
    size_t limit;
    std::vector<size_t> runs;  // records per insert; empty: refused
  } const table[] = {
      {"the client's own limit", client::kMaxPacket, {10}},
      {"room for three", 32 * 1024, {3, 3, 3, 1}},
      {"room for one", 12 * 1024, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"a record larger than the limit", 8 * 1024, {}},
  };
  rows::InsertBuilder<records::OrdersTable> builder;
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    for (bool returning : {false, true}) {
      base::Status built = builder.build(rows, rows::Provenance{}, returning, c.limit);
      if (c.runs.empty()) {
        ASSERT_FALSE(built.ok());
        // Only the start of the message is pinned, by finding it at position 0. Records are
        // numbered from 1 here, unlike the row indexes in the tests.
        EXPECT_EQ(built.message().find("record 1 of the page for `orders_copy1` needs "), 0u) << built.message();
        EXPECT_TRUE(builder.statements().empty());
        continue;
      }
      ASSERT_TRUE(built.ok()) << built.message();
      std::vector<size_t> runs;
      // Runs on across the statements instead of restarting with each. Every key must be the next
      // one, so a record that is lost, repeated or out of order at a split fails.
      int64_t nextKey = 1;
      for (const auto& st : builder.statements()) {
        runs.push_back(st.rows);
        EXPECT_EQ(st.params.size(), 26 * st.rows);
        // A prepare packet is one command byte followed by the statement's text.
        EXPECT_LE(1 + st.sql.size(), c.limit);
        client::BindStorage storage;
        client::ParamBinding binding(st.params, storage);
        EXPECT_LE(binding.packetSize(), c.limit);
        // Each run is an insert of its own and needs its own RETURNING, otherwise the keys of some
        // records would not come back.
        EXPECT_EQ(st.sql.ends_with(" RETURNING `orders_id`"), returning);
        for (size_t r = 0; r < st.rows; ++r) EXPECT_EQ(st.params[r * 26 + 25].i, nextKey++);
      }
      EXPECT_EQ(runs, c.runs);
      EXPECT_EQ(nextKey, 11);
    }
  }
}

TEST(InsertBuilderTest, InsertTextSizeIsKnownBeforeItIsWritten) {
  // Names of different lengths, so that a size computed from the number of columns alone would not
  // match. One row has no comma between groups, two rows have one, and 1000 rows multiply any
  // error per row.
  const std::vector<std::string_view> columns = {"a", "bb", "key"};
  for (size_t rows : {1u, 2u, 1000u}) {
    for (bool returning : {false, true}) {
      std::string sql;
      rows::detail::writeInsertSql(sql, "t_copy1", columns, rows, returning);
      // The trace is cut to 60 characters because the text for 1000 rows is long.
      EXPECT_EQ(sql.size(), rows::detail::insertSqlSize("t_copy1", columns, rows, returning)) << sql.substr(0, 60);
    }
  }
}

// Which server time texts need the zero dates let through.
TEST(InsertBuilderTest, ZeroMonthOrDay) {
  // A zero year alone does not count: 0000-01-01 is false, while a zero month or a zero day is
  // enough by itself. Zeros in the time part, a time without a date and the empty text must not be
  // taken for a zero date.
  const struct {
    std::string_view text;
    bool zero;
  } table[] = {
      {"0000-00-00 00:00:00", true}, {"0000-00-00", true},          {"2026-00-10 08:00:00", true},
      {"2026-10-00", true},          {"0000-01-01 00:00:00", false}, {"0001-01-01 00:00:00", false},
      {"2026-12-20 04:00:00.5", false}, {"2026-12-20", false},       {"", false},
      {"00:00:00", false},
  };
  for (const auto& c : table) EXPECT_EQ(rows::detail::hasZeroMonthOrDay(c.text), c.zero) << c.text;
}

}  // namespace
