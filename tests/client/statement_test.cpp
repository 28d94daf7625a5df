// Prepared statements and text queries against the private servers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "collect.h"
#include "client/pool.h"
#include "support/sandbox.h"

namespace client {
namespace {

using testsupport::Flavour;

// Each test runs once per server flavour, on a TestDatabase and a Pool made afresh for it. Tables
// are created through admin(), the statements under test go through pool(), and what they wrote is
// read back through admin(), so a wrong encoding in the client cannot be hidden by a matching
// wrong decoding.
class ClientStatements : public testing::TestWithParam<Flavour> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<testsupport::TestDatabase>(GetParam());
    auto opened = Pool::open(db_->connectionString());
    // A fatal failure in SetUp keeps the test body from running, so pool() never dereferences an
    // empty pool_.
    ASSERT_TRUE(opened.ok()) << opened.message();
    pool_ = std::move(opened.value());
  }
  testsupport::AdminConn& admin() { return db_->admin(); }
  Pool& pool() { return *pool_; }

  // Declared before pool_ so that it is destroyed after it: the fixture lets go of the pool first,
  // then of the database it connects to.
  std::unique_ptr<testsupport::TestDatabase> db_;
  std::shared_ptr<Pool> pool_;
};
INSTANTIATE_TEST_SUITE_P(Servers, ClientStatements, testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

// Every field is compared, so a DATE must come with a zero time of day and a TIME with a zero
// date. A negative TIME keeps positive parts and sets neg: '-01:02:03' is h=1, mi=2, s=3,
// neg=true.
bool sameTime(const client::TimeValue& t, unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s,
              unsigned long us, bool neg = false) {
  return t.year == y && t.month == mo && t.day == d && t.hour == h && t.minute == mi && t.second == s &&
         t.microsecond == us && static_cast<bool>(t.neg) == neg;
}

TEST_P(ClientStatements, ReadsEveryColumnTypeInItsBinaryForm) {
  admin().exec(
      "CREATE TABLE types_t (id INT PRIMARY KEY, dt3 DATETIME(3), d DATE, ts TIMESTAMP NULL, tm TIME, "
      "dec2 DECIMAL(10,2), dbl DOUBLE, flt FLOAT, bit1 BIT(1), bit9 BIT(9), tiny1 TINYINT(1), "
      "ubig BIGINT UNSIGNED, big BIGINT, yr YEAR, txt VARCHAR(255), bin VARBINARY(16), js JSON, "
      "en ENUM('x','y'), lt LONGTEXT) DEFAULT CHARSET=utf8mb4");
  // The text passes two levels of escaping: four backslashes here are two in the SQL and one in
  // the stored value, and the doubled single quotes are stored as one.
  admin().exec(
      "INSERT INTO types_t VALUES (1, '2024-02-29 13:45:56.789', '2023-12-31', '2024-01-02 03:04:05', "
      "'-01:02:03', 12.3, 0.1, 1.1, b'1', b'100000001', 1, 18446744073709551615, -9223372036854775808, "
      "2024, 'emoji \xF0\x9F\x98\x80 \"double\" ''single'' back\\\\slash', x'00ff00', '{\"a\": 1}', 'y', "
      "REPEAT('z', 70000))");
  // The second row sets nothing but the key, so every other column is NULL. The ts column is
  // declared NULL explicitly because a plain TIMESTAMP may be NOT NULL by default.
  admin().exec("INSERT INTO types_t (id) VALUES (2)");

  clienttest::Collect c;
  const Param first[] = {Param::int64(1)};
  // The checks below address rows by index, so the order matters: row 0 is the filled one, row 1
  // the one of NULLs.
  auto n = pool().query("SELECT * FROM types_t WHERE id >= ? ORDER BY id", first, c);
  ASSERT_TRUE(n.ok()) << n.message();
  ASSERT_EQ(n.value(), 2u);
  ASSERT_EQ(c.rows.size(), 2u);

  EXPECT_EQ(c.meta("dt3").type, client::ColumnType::DateTime);
  EXPECT_EQ(c.meta("dt3").decimals, 3u);
  // The fraction arrives in microseconds whatever the column's precision: .789 is 789000.
  EXPECT_TRUE(sameTime(c.at(0, "dt3").time, 2024, 2, 29, 13, 45, 56, 789000));
  EXPECT_EQ(c.meta("d").type, client::ColumnType::Date);
  EXPECT_TRUE(sameTime(c.at(0, "d").time, 2023, 12, 31, 0, 0, 0, 0));
  EXPECT_EQ(c.meta("ts").type, client::ColumnType::Timestamp);
  EXPECT_TRUE(sameTime(c.at(0, "ts").time, 2024, 1, 2, 3, 4, 5, 0));
  EXPECT_EQ(c.meta("tm").type, client::ColumnType::Time);
  EXPECT_TRUE(sameTime(c.at(0, "tm").time, 0, 0, 0, 1, 2, 3, 0, true));

  EXPECT_EQ(c.meta("dec2").type, client::ColumnType::NewDecimal);
  EXPECT_EQ(c.meta("dec2").decimals, 2u);
  // A decimal arrives as text padded to the column's scale, so the inserted 12.3 reads 12.30.
  EXPECT_EQ(c.at(0, "dec2").bytes, "12.30");
  EXPECT_EQ(c.meta("dbl").type, client::ColumnType::Double);
  // Exact equality holds because the server and the compiler round 0.1 to the same double, and the
  // binary form carries it without going through text.
  EXPECT_EQ(c.at(0, "dbl").d, 0.1);
  EXPECT_EQ(c.meta("flt").type, client::ColumnType::Float);
  EXPECT_EQ(c.at(0, "flt").d, static_cast<double>(1.1f));  // the float32, widened exactly

  EXPECT_EQ(c.meta("bit1").type, client::ColumnType::Bit);
  EXPECT_EQ(c.at(0, "bit1").bytes, std::string("\x01", 1));
  // Nine bits need two bytes: b'100000001' is 257, or 0x0101.
  EXPECT_EQ(c.at(0, "bit9").bytes, std::string("\x01\x01", 2));
  EXPECT_EQ(c.meta("tiny1").type, client::ColumnType::Tiny);
  EXPECT_FALSE(c.meta("tiny1").isUnsigned);
  EXPECT_EQ(c.at(0, "tiny1").i, 1);
  EXPECT_TRUE(c.meta("ubig").isUnsigned);
  // The largest unsigned value has its top bit set; read as signed it would be -1.
  EXPECT_EQ(c.at(0, "ubig").u, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(c.at(0, "big").i, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(c.meta("yr").type, client::ColumnType::Year);
  const clienttest::Value& yr = c.at(0, "yr");
  // Either signedness is accepted for YEAR; the metadata decides which member holds the number.
  EXPECT_EQ(c.meta("yr").isUnsigned ? yr.u : static_cast<uint64_t>(yr.i), 2024u);

  EXPECT_EQ(c.at(0, "txt").bytes, "emoji \xF0\x9F\x98\x80 \"double\" 'single' back\\slash");
  EXPECT_FALSE(c.meta("txt").isBinary);
  // The length is given because the value starts with a zero byte, at which a plain C string would
  // end.
  EXPECT_EQ(c.at(0, "bin").bytes, std::string("\x00\xff\x00", 3));
  EXPECT_TRUE(c.meta("bin").isBinary);
  EXPECT_EQ(c.at(0, "js").bytes, "{\"a\": 1}");
  EXPECT_EQ(c.at(0, "en").bytes, "y");
  // 70000 bytes is more than a 16-bit length can express (65535).
  EXPECT_EQ(c.at(0, "lt").bytes, std::string(70000, 'z'));

  // Starts at 1 because column 0 is the key, which is set in both rows. Checking both rows shows
  // that the null flag follows the row and not the column.
  for (size_t k = 1; k < c.columns.size(); ++k) {
    EXPECT_TRUE(c.rows[1][k].null) << c.columns[k].name;
    EXPECT_FALSE(c.rows[0][k].null) << c.columns[k].name;
  }
}

TEST_P(ClientStatements, BindsEveryKindOfValue) {
  admin().exec("CREATE TABLE p (a BIGINT, b BIGINT UNSIGNED, c DOUBLE, d VARCHAR(64), e VARCHAR(8), "
               "f VARCHAR(8), g DATETIME(6)) DEFAULT CHARSET=utf8mb4");
  // Both quote characters, a backslash and a four-byte character: a bound value must arrive
  // unchanged without escaping.
  const std::string text = "x'y\"\\ \xF0\x9F\x98\x80";
  const Param values[] = {
      Param::int64(std::numeric_limits<int64_t>::min()),
      Param::uint64(std::numeric_limits<uint64_t>::max()),
      Param::dbl(0.25),
      Param::str(text),
      Param::null(),
      Param::str(""),
      Param::str("2024-02-29 13:45:56.000789"),
  };
  auto n = pool().exec("INSERT INTO p VALUES (?,?,?,?,?,?,?)", values);
  ASSERT_TRUE(n.ok()) << n.message();
  EXPECT_EQ(n.value(), 1u);
  auto rows = admin().rows("SELECT a, b, c, d, e, f, g FROM p");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "-9223372036854775808");
  EXPECT_EQ(rows[0][1], "18446744073709551615");
  // 0.25 is a power of two, exact in a double, so its text form has no rounding to allow for.
  EXPECT_EQ(rows[0][2], "0.25");
  EXPECT_EQ(rows[0][3], text);
  // NULL and the empty string are bound side by side and must stay distinct: nullopt here, "" in
  // the next column.
  EXPECT_EQ(rows[0][4], std::nullopt);
  EXPECT_EQ(rows[0][5], "");
  // The leading zeros count: this is 789 microseconds, not 789 milliseconds.
  EXPECT_EQ(rows[0][6], "2024-02-29 13:45:56.000789");
}

TEST_P(ClientStatements, ExecReturnsAffectedRowsNotMatchedRows) {
  admin().exec("CREATE TABLE t (id INT PRIMARY KEY, v INT)");
  auto inserted = pool().exec("INSERT INTO t VALUES (1, 0), (2, 0), (3, 5)", {});
  ASSERT_TRUE(inserted.ok()) << inserted.message();
  EXPECT_EQ(inserted.value(), 3u);
  const Param five[] = {Param::int64(5)};
  // Two rows match, one of them already holds 5: only one changes.
  auto updated = pool().exec("UPDATE t SET v = ? WHERE id >= 2", five);
  ASSERT_TRUE(updated.ok()) << updated.message();
  EXPECT_EQ(updated.value(), 1u);
  const Param two[] = {Param::int64(2)};
  // Takes ids 2 and 3, whatever the update did to their values.
  auto deleted = pool().exec("DELETE FROM t WHERE id >= ?", two);
  ASSERT_TRUE(deleted.ok()) << deleted.message();
  EXPECT_EQ(deleted.value(), 2u);
}

TEST_P(ClientStatements, InsertReturningCountsTheReturnedRows) {
  if (GetParam() == Flavour::MySQL) GTEST_SKIP() << "MySQL has no INSERT ... RETURNING";
  admin().exec("CREATE TABLE t (id INT PRIMARY KEY AUTO_INCREMENT, v VARCHAR(8))");
  const Param values[] = {Param::str("a"), Param::str("b"), Param::str("c")};
  // The statement yields a result set although exec is given no reader; the count comes from its
  // rows, and they must be consumed before the connection can take another statement.
  auto n = pool().exec("INSERT INTO t (v) VALUES (?),(?),(?) RETURNING `id`", values);
  ASSERT_TRUE(n.ok()) << n.message();
  EXPECT_EQ(n.value(), 3u);
  EXPECT_EQ(admin().count("t"), 3);
  EXPECT_TRUE(pool().text("SELECT 1").ok());  // the connection is clean afterwards
}

TEST_P(ClientStatements, ManyValuesInOneStatement) {
  admin().exec("CREATE TABLE t (v INT)");
  // 65535 is the most placeholders a prepared statement can have, as the protocol counts them in
  // 16 bits.
  for (size_t count : {size_t{26000}, size_t{65535}}) {
    std::string sql = "INSERT INTO t VALUES (?)";
    for (size_t k = 1; k < count; ++k) sql += ",(?)";
    std::vector<Param> values(count, Param::int64(7));
    auto n = pool().exec(sql, values);
    ASSERT_TRUE(n.ok()) << n.message();
    EXPECT_EQ(n.value(), count);
  }
  EXPECT_EQ(admin().count("t"), 26000 + 65535);
}

TEST_P(ClientStatements, TransactionOnOneConnection) {
  admin().exec("CREATE TABLE t (id INT PRIMARY KEY)");
  // ROLLBACK has to come first: it leaves id 1 free for the second pass, which would otherwise
  // fail on a duplicate key.
  for (const char* end : {"ROLLBACK", "COMMIT"}) {
    // A transaction belongs to one connection, so all its statements go through the one held here
    // rather than through the pool.
    auto conn = pool().acquire();
    ASSERT_TRUE(conn.ok()) << conn.message();
    Conn& c = conn.value();
    ASSERT_TRUE(c.text("START TRANSACTION").ok());
    const Param one[] = {Param::int64(1)};
    auto n = c.exec("INSERT INTO t VALUES (?)", one);
    ASSERT_TRUE(n.ok()) << n.message();
    ASSERT_TRUE(c.text(end).ok());
    // Counted from the admin connection, outside the transaction, so only committed rows show.
    EXPECT_EQ(admin().count("t"), std::string(end) == "COMMIT" ? 1 : 0) << end;
  }
}

TEST_P(ClientStatements, ServerErrorsKeepTheConnection) {
  admin().exec("CREATE TABLE t (id INT PRIMARY KEY)");
  auto conn = pool().acquire();
  ASSERT_TRUE(conn.ok());
  Conn& c = conn.value();
  const Param one[] = {Param::int64(1)};
  ASSERT_TRUE(c.exec("INSERT INTO t VALUES (?)", one).ok());
  auto dup = c.exec("INSERT INTO t VALUES (?)", one);
  ASSERT_FALSE(dup.ok());
  // MySQL names the key with its table.
  EXPECT_EQ(dup.message(), GetParam() == Flavour::MySQL ? "Error 1062 (23000): Duplicate entry '1' for key 't.PRIMARY'"
                                                        : "Error 1062 (23000): Duplicate entry '1' for key 'PRIMARY'");
  // The server's number goes with its error; the client's own errors have none.
  EXPECT_EQ(dup.code(), base::Code::Server);
  EXPECT_EQ(dup.error().serverErrno, 1062u);
  auto bad = c.text("SELEKT 1");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.message().starts_with("Error 1064 (42000): You have an error in your SQL syntax")) << bad.message();
  EXPECT_EQ(bad.error().serverErrno, 1064u);
  // Two placeholders but one value: the client reports the mismatch itself, hence no server
  // number.
  auto missing = c.exec("DELETE FROM t WHERE id = ? OR id = ?", one);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "the statement takes 2 values, 1 were given");
  EXPECT_EQ(missing.error().serverErrno, std::nullopt);
  // Still the same connection, after a duplicate key, a syntax error and a wrong number of values.
  EXPECT_TRUE(c.text("SELECT 1").ok());
}

TEST_P(ClientStatements, ReaderErrorEndsTheRead) {
  // Stores the row before refusing it, so the number of stored rows tells how often the reader was
  // called: one of the two rows means that the read stopped at the first error.
  struct Refuse : clienttest::Collect {
    base::Status onRow(std::span<const ColumnValue> row) override {
      (void)Collect::onRow(row);
      return base::Error{"enough"};
    }
  } reader;
  auto n = pool().query("SELECT 1 UNION ALL SELECT 2", {}, reader);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.message(), "enough");
  EXPECT_EQ(reader.rows.size(), 1u);
  EXPECT_TRUE(pool().text("SELECT 1").ok());
}

// Bytes the server has received on this connection so far.
long long bytesReceived(Conn& c) {
  clienttest::Collect status;
  // SESSION limits the counter to this connection. The query asking for it is itself received and
  // counted, so two readings in a row differ.
  auto r = c.query("SHOW SESSION STATUS LIKE 'Bytes_received'", {}, status);
  EXPECT_TRUE(r.ok()) << r.message();
  return r.ok() ? std::stoll(status.rows.at(0).at(1).bytes) : -1;
}

TEST_P(ClientStatements, StatementsOver64MiBAreRefusedBeforeSending) {
  auto conn = pool().acquire();
  ASSERT_TRUE(conn.ok());
  Conn& c = conn.value();
  // The filler alone is kMaxPacket bytes, so whatever surrounds it goes over the limit; bigQuery
  // adds 9 bytes. The three calls below cover a text query, a bound value and the text of a
  // prepared statement.
  const std::string big(kMaxPacket, 'x');
  const std::string bigQuery = "SELECT '" + big + "'";
  const Param bigValue[] = {Param::str(big)};

  long long before = bytesReceived(c);
  auto text = c.text(bigQuery);
  auto exec = c.exec("SELECT ?", bigValue);
  auto prepared = c.exec(bigQuery, {});
  long long after = bytesReceived(c);
  // If a status query costs q bytes and the refused statements sent x, the readings are b, b+q+x
  // and b+2q+x. The two differences are equal only when x is 0.
  long long quiet = bytesReceived(c);
  ASSERT_FALSE(text.ok());
  ASSERT_FALSE(exec.ok());
  ASSERT_FALSE(prepared.ok());
  for (const std::string& message : {text.message(), exec.message(), prepared.message()}) {
    EXPECT_TRUE(message.starts_with("packet for query is too large")) << message;
  }
  // Between the two status reads only the second status query itself arrived.
  EXPECT_EQ(after - before, quiet - after);
}

}  // namespace
}  // namespace client
