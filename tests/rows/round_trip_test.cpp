// Rows of the five tables read with PageReader, copied with CopyStruct and
// inserted into their copy tables with InsertBuilder, on both server
// flavours and in two local zones: each copy row equals its source row
// column for column, as the server prints them: a NULL stays NULL in every
// column, cash_out's update_time included, and a DECIMAL keeps every digit
// at any precision and scale.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "records/cash_out.h"
#include "records/disc_spinning_record.h"
#include "rows/insert_builder.h"
#include "records/orders.h"
#include "rows/page_reader.h"
#include "records/pay_details.h"
#include "records/user_money_details.h"
#include "archive/traced.h"
#include "client/pool.h"
#include "local_zone.h"
#include "support/sandbox.h"

namespace {

using testsupport::Flavour;
using testsupport::Row;

// Per table: a row with every column set (extreme numbers, quotes and emoji,
// fractions of seconds), a row with every nullable column NULL, and a row
// of zero and year-one times.
const std::vector<std::string> kRows = {
    "INSERT INTO `orders` VALUES "
    "(1001,'NO-1','it''s \"quoted\" \\\\ \xF0\x9F\x98\x80',9223372036854775807,-9223372036854775808,10.50,1,-1,"
    "'2025-10-20 13:45:00','退款 reason',2,3,4,'1,2,3',99999999.99,5,-0.01,6,0.10,7,'2025-10-20 14:00:00',1,"
    "'uid','3',12.34,2147483647),"
    "(1002,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,"
    "NULL,NULL,NULL,NULL,NULL),"
    "(1003,'','',0,0,0,0,0,'0000-00-00 00:00:00','',0,0,0,'',0,0,0,0,0,0,'0001-01-01 00:00:00',0,'','',0,"
    "-2147483648)",

    "INSERT INTO `pay_details` VALUES "
    "(2001,1,'T-1',1234567.891,42,1,'2025-10-20 13:45:00.120','2025-10-20 13:45:01',2,'remark \xF0\x9F\x98\x80',"
    "'O-1','P-1',10.50,2147483647,'third'),"
    "(2002,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL),"
    "(2003,0,'',0.00001,0,0,'2025-10-20 13:45:00.001','0000-00-00 00:00:00',0,'','','',0,0,'')",

    "INSERT INTO `user_money_details` VALUES "
    "(3001,1,2,3,'title','1',-1,1,-10.50,'line one\nline \"two\" \xF0\x9F\x98\x80',4,'2025-10-20 13:45:00',5,6),"
    "(3002,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL),"
    "(3003,0,0,0,'',0,0,0,0,'',0,'0000-00-00 00:00:00',0,0)",

    "INSERT INTO `disc_spinning_record` VALUES "
    "(4001,1,2,'https://img/x.png','name \xF0\x9F\x98\x80',3,0.1,'target',4,'2025-10-20','source',"
    "'2025-10-20 13:45:00'),"
    "(4002,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL),"
    "(4003,0,0,'','',0,1e-300,'',0,'0000-00-00','','0001-01-01 00:00:00')",

    "INSERT INTO `cash_out` VALUES "
    "(18446744073709551000,'2025-10-20 13:45:00',b'1','10.50','2025-10-21 09:00:00','R-1',-7,'alipay@x',"
    "'名字','bank','province','city','branch','ON-1',-1,'reason \xF0\x9F\x98\x80',10.50,8,2,1,1,"
    "'2025-10-20 13:45:00'),"
    "(5002,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,"
    "NULL),"
    "(5003,'',b'0','','','',0,'','','','','','','',0,'',0,0,0,0,0,'0000-00-00 00:00:00')",
};

class RoundTripTest : public ::testing::TestWithParam<std::tuple<Flavour, datatest::Zone>> {
 protected:
  // Changes columns of a table pair alike in both of its tables.
  static void alterBoth(testsupport::TestDatabase& db, const std::string& table, const std::string& change) {
    for (const std::string& t : {table, table + "_copy1"}) db.admin().exec("ALTER TABLE `" + t + "` " + change);
  }

  template <class Table>
  void roundTrip(testsupport::TestDatabase& db, client::Pool& pool) {
    using Source = typename Table::Source;
    using Copy = typename Table::Copy;
    const std::string source(Source::TableName()), copy(Copy::TableName()), key(Table::keyColumn);
    SCOPED_TRACE(source);

    rows::PageReader<Source> reader;
    const std::string select = "SELECT * FROM `" + source + "` WHERE `" + key + "` > ? ORDER BY `" + key + "`";
    const client::Param args[] = {client::Param::int64(0)};
    auto read = pool.query(select, args, reader);
    ASSERT_TRUE(read.ok()) << read.message();
    const size_t count = static_cast<size_t>(db.admin().count(source));
    ASSERT_GT(count, 0u);
    ASSERT_EQ(reader.rows().size(), count);

    std::vector<Copy> copies(reader.rows().size());
    for (size_t i = 0; i < copies.size(); ++i) records::CopyStruct(reader.rows()[i], copies[i]);
    rows::InsertBuilder<Table> insert;
    ASSERT_TRUE(insert.build(copies, reader.provenance(), pool.supportsReturning()).ok());
    EXPECT_EQ(insert.sql().ends_with(" RETURNING `" + key + "`"), std::get<0>(GetParam()) == Flavour::MariaDB);
    // A zero date (the third rows of the five tables) must be let through
    // for the insert, as the archivers do: MySQL's default mode refuses it.
    auto conn = pool.acquire();
    ASSERT_TRUE(conn.ok()) << conn.message();
    const archive::SessionChange session = archive::insertSession(insert.zeroKey(), insert.zeroDate());
    if (!session.set.empty()) {
      ASSERT_TRUE(conn.value().text(session.set).ok());
    }
    auto stored = conn.value().exec(insert.sql(), insert.params());
    if (!session.set.empty()) {
      ASSERT_TRUE(conn.value().text(session.restore).ok());
    }
    ASSERT_TRUE(stored.ok()) << stored.message();
    EXPECT_EQ(stored.value(), count);

    auto& admin = db.admin();
    const auto columns = admin.columns(source);
    const auto sourceRows = admin.rows("SELECT * FROM `" + source + "` ORDER BY `" + key + "`");
    const auto copyRows = admin.rows("SELECT * FROM `" + copy + "` ORDER BY `" + key + "`");
    ASSERT_EQ(copyRows.size(), sourceRows.size());
    for (size_t r = 0; r < sourceRows.size(); ++r) {
      ASSERT_EQ(copyRows[r].size(), columns.size());
      for (size_t c = 0; c < columns.size(); ++c) {
        const std::string& name = columns[c].name;
        SCOPED_TRACE("row " + std::to_string(r) + ", column " + name);
        EXPECT_EQ(copyRows[r][c], sourceRows[r][c]);
      }
    }
  }
};

TEST_P(RoundTripTest, CopyRowsEqualTheirSourceRows) {
  const auto& [flavour, zone] = GetParam();
  datatest::LocalZone local(zone.tz);
  testsupport::TestDatabase db(flavour, "data");
  // MySQL's default mode refuses zero dates; rows written before that mode
  // (or under another) hold them all the same.
  if (flavour == Flavour::MySQL)
    db.admin().exec("SET SESSION sql_mode = REPLACE(REPLACE(@@SESSION.sql_mode, 'NO_ZERO_IN_DATE', ''), 'NO_ZERO_DATE', '')");
  for (const std::string& sql : kRows) db.admin().exec(sql);
  if (flavour == Flavour::MySQL) db.admin().exec("SET SESSION sql_mode = DEFAULT");

  auto opened = client::Pool::open(db.connectionString());
  ASSERT_TRUE(opened.ok()) << opened.message();
  client::Pool& pool = *opened.value();
  ASSERT_EQ(pool.supportsReturning(), flavour == Flavour::MariaDB);

  roundTrip<records::OrdersTable>(db, pool);
  roundTrip<records::PayDetailsTable>(db, pool);
  roundTrip<records::UserMoneyDetailsTable>(db, pool);
  roundTrip<records::DiscSpinningRecordTable>(db, pool);
  roundTrip<records::CashOutTable>(db, pool);
  pool.close();
}

// Every DECIMAL column widened in both tables of its pair, to DECIMAL(30,8)
// or to the widest DECIMAL(65,30), holding extremes: the largest and
// smallest values, the smallest fraction, zero with all its scale digits.
const std::pair<const char*, const char*> kWideDecimals[] = {
    {"orders",
     "MODIFY `pay_money` DECIMAL(30,8), MODIFY `qd_money` DECIMAL(65,30), MODIFY `one_money` DECIMAL(65,30), "
     "MODIFY `two_money` DECIMAL(30,8), MODIFY `pay_diamond` DECIMAL(65,0)"},
    {"pay_details", "MODIFY `pay_diamond` DECIMAL(65,30)"},
    {"user_money_details", "MODIFY `money` DECIMAL(30,8)"},
    {"cash_out", "MODIFY `rate` DECIMAL(65,30)"},
};

const std::vector<std::string> kWideRows = {
    "INSERT INTO `orders` (`orders_id`,`pay_money`,`qd_money`,`one_money`,`two_money`,`pay_diamond`,`create_time`)"
    " VALUES "
    "(1,1234567890123456789.12345678,99999999999999999999999999999999999.999999999999999999999999999999,"
    "-99999999999999999999999999999999999.999999999999999999999999999999,-9999999999999999999999.99999999,"
    "99999999999999999999999999999999999999999999999999999999999999999,'2025-10-20 13:45:00'),"
    "(2,0.00000001,0.000000000000000000000000000001,-0.000000000000000000000000000001,0,"
    "-99999999999999999999999999999999999999999999999999999999999999999,'2025-10-20 13:45:00'),"
    "(3,-0.00000001,0.1,NULL,0.00000000,0,NULL)",
    "INSERT INTO `pay_details` (`id`,`pay_diamond`,`create_time`) VALUES "
    "(1,12345678901234567890123456789012345.123456789012345678901234567890,'2025-10-20 13:45:00'),"
    "(2,-0.333333333333333333333333333333,NULL)",
    "INSERT INTO `user_money_details` (`id`,`money`) VALUES "
    "(1,9999999999999999999999.99999999),(2,-9999999999999999999999.99999999),(3,0)",
    "INSERT INTO `cash_out` (`id`,`rate`) VALUES "
    "(1,99999999999999999999999999999999999.999999999999999999999999999999),(2,0.000000000000000000000000000000),"
    "(3,NULL)",
};

TEST_P(RoundTripTest, WideDecimalsKeepEveryDigit) {
  const auto& [flavour, zone] = GetParam();
  datatest::LocalZone local(zone.tz);
  testsupport::TestDatabase db(flavour, "decimals");
  for (const auto& [table, change] : kWideDecimals) alterBoth(db, table, change);
  for (const std::string& sql : kWideRows) db.admin().exec(sql);
  ASSERT_EQ(db.admin().scalar("SELECT `qd_money` FROM `orders` WHERE `orders_id` = 1"),
            "99999999999999999999999999999999999.999999999999999999999999999999");

  auto opened = client::Pool::open(db.connectionString());
  ASSERT_TRUE(opened.ok()) << opened.message();
  client::Pool& pool = *opened.value();
  roundTrip<records::OrdersTable>(db, pool);
  roundTrip<records::PayDetailsTable>(db, pool);
  roundTrip<records::UserMoneyDetailsTable>(db, pool);
  roundTrip<records::CashOutTable>(db, pool);
  pool.close();
}

// pay_details.money is a float64 field: made DECIMAL(65,30), a value that
// a double holds exactly is copied, one that it does not is refused with
// the column named, never rounded.
TEST_P(RoundTripTest, ADecimalIntoAFloat64FieldIsExactOrRefused) {
  const auto& [flavour, zone] = GetParam();
  datatest::LocalZone local(zone.tz);
  testsupport::TestDatabase db(flavour, "decimals");
  alterBoth(db, "pay_details", "MODIFY `money` DECIMAL(65,30)");
  db.admin().exec("INSERT INTO `pay_details` (`id`,`money`) VALUES (1,0.5),(2,-1234.25),(3,NULL)");
  auto opened = client::Pool::open(db.connectionString());
  ASSERT_TRUE(opened.ok()) << opened.message();
  client::Pool& pool = *opened.value();
  roundTrip<records::PayDetailsTable>(db, pool);

  db.admin().exec("INSERT INTO `pay_details` (`id`,`money`) VALUES (4,0.1000000000000000000000000001)");
  rows::PageReader<records::PayDetails> reader;
  const client::Param args[] = {client::Param::int64(3)};
  auto read = pool.query("SELECT * FROM `pay_details` WHERE `id` > ?", args, reader);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.message(),
            "Scan error on column index 3, name \"money\": converting 0.100000000000000000000000000100 to float64: "
            "value has more digits than a float64 holds");
  pool.close();
}

// orders.pay_money is a decimal field: made DOUBLE in both tables, its
// values go through their shortest text and come back the same doubles.
TEST_P(RoundTripTest, ADoubleIntoADecimalFieldKeepsItsValue) {
  const auto& [flavour, zone] = GetParam();
  datatest::LocalZone local(zone.tz);
  testsupport::TestDatabase db(flavour, "decimals");
  alterBoth(db, "orders", "MODIFY `pay_money` DOUBLE");
  db.admin().exec(
      "INSERT INTO `orders` (`orders_id`,`pay_money`) VALUES (1,0.1),(2,0.1+0.2),(3,1.7976931348623157e308),"
      "(4,-2.2250738585072014e-308),(5,1234567.125),(6,NULL),(7,-0.0)");
  auto opened = client::Pool::open(db.connectionString());
  ASSERT_TRUE(opened.ok()) << opened.message();
  client::Pool& pool = *opened.value();
  roundTrip<records::OrdersTable>(db, pool);
  // Compared as the doubles themselves, not only as printed.
  EXPECT_EQ(db.admin().scalar("SELECT COUNT(*) FROM `orders` o JOIN `orders_copy1` c USING (`orders_id`) "
                              "WHERE o.`pay_money` <=> c.`pay_money`"),
            "7");
  pool.close();
}

INSTANTIATE_TEST_SUITE_P(FlavoursAndZones, RoundTripTest,
                         ::testing::Combine(::testing::ValuesIn(testsupport::allFlavours()),
                                            ::testing::ValuesIn(datatest::kZones)),
                         [](const auto& info) {
                           return testsupport::flavourName(std::get<0>(info.param)) +
                                  (std::string(std::get<1>(info.param).offset) == "Z" ? "_UTC" : "_East8");
                         });

}  // namespace
