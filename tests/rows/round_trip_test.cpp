// Rows of the five tables read with PageReader, copied with CopyStruct and
// inserted into their copy tables with InsertBuilder, on both server
// flavours and in two local zones: each copy row equals its source row
// column for column (a NULL number or text arrives as 0 or the empty text,
// a NULL time stays NULL, an empty cash_out update_time becomes "now").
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

std::string localNow() {
  const base::CivilTime c = base::toLocal(std::chrono::system_clock::now());
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                c.second);
  return buf;
}

// What a source value becomes in the copy table.
std::optional<std::string> expectedCopy(const std::optional<std::string>& source, const std::string& dataType) {
  if (source) return source;
  if (dataType == "datetime" || dataType == "date" || dataType == "timestamp") return std::nullopt;
  if (dataType == "varchar" || dataType == "text") return "";
  if (dataType == "decimal") return "0.00";
  if (dataType == "bit") return std::string(1, '\0');
  return "0";
}

class RoundTripTest : public ::testing::TestWithParam<std::tuple<Flavour, datatest::Zone>> {
 protected:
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
    ASSERT_EQ(reader.rows().size(), 3u);

    std::vector<Copy> copies(reader.rows().size());
    for (size_t i = 0; i < copies.size(); ++i) records::CopyStruct(reader.rows()[i], copies[i]);
    rows::InsertBuilder<Table> insert;
    const std::string before = localNow();
    ASSERT_TRUE(insert.build(copies, reader.provenance(), pool.supportsReturning()).ok());
    EXPECT_EQ(insert.sql().ends_with(" RETURNING `" + key + "`"), std::get<0>(GetParam()) == Flavour::MariaDB);
    // Each table's third row holds a zero date, which the insert must be
    // let to store (on MySQL; MariaDB's default mode takes it as it is).
    EXPECT_TRUE(insert.zeroDate());
    auto conn = pool.acquire();
    ASSERT_TRUE(conn.ok()) << conn.message();
    const archive::SessionChange session = archive::insertSession(insert.zeroKey(), insert.zeroDate());
    ASSERT_TRUE(conn.value().text(session.set).ok());
    auto stored = conn.value().exec(insert.sql(), insert.params());
    ASSERT_TRUE(conn.value().text(session.restore).ok());
    const std::string after = localNow();
    ASSERT_TRUE(stored.ok()) << stored.message();
    EXPECT_EQ(stored.value(), 3u);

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
        const auto& got = copyRows[r][c];
        if (source == "cash_out" && name == "update_time" && !sourceRows[r][c]) {
          ASSERT_TRUE(got.has_value());
          EXPECT_LE(before, *got);
          EXPECT_GE(after, *got);
          continue;
        }
        EXPECT_EQ(got, expectedCopy(sourceRows[r][c], columns[c].type));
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

INSTANTIATE_TEST_SUITE_P(FlavoursAndZones, RoundTripTest,
                         ::testing::Combine(::testing::ValuesIn(testsupport::allFlavours()),
                                            ::testing::ValuesIn(datatest::kZones)),
                         [](const auto& info) {
                           return testsupport::flavourName(std::get<0>(info.param)) +
                                  (std::string(std::get<1>(info.param).offset) == "Z" ? "_UTC" : "_East8");
                         });

}  // namespace
