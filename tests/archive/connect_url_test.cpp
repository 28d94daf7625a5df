// The connection string the connection set builds reads back as the
// configured values, whatever the password holds.
#include <gtest/gtest.h>

#include <unistd.h>

#include "archive/db_manager.h"
#include "client/dsn.h"
#include "client/pool.h"
#include "support/sandbox.h"

namespace {

TEST(ConnectUrl, BuildsTheStringAndReadsBackExactly) {
  // The third password holds every separator of the string, even a whole "@tcp(x:1)/c?", so a
  // reader that split at the first "@" would take x:1 for the address. The port "0123" shows that
  // its leading zero is kept.
  struct Case {
    std::string user, password, host, port, db;
  } cases[] = {
      {"archiver", "plain", "10.0.0.5", "3306", "shop1"},
      {"archiver", "p@ss:w/rd", "db.internal", "3307", "shop_2"},
      {"u", "a)/b@tcp(x:1)/c?d=e&f", "127.0.0.1", "3306", "db"},
      {"u", "", "[::1]", "3306", "db"},
      {"u", "0123", "h", "0123", "db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    config::ConnectInfo info;
    info.Name = c.user;
    info.Password = c.password;
    info.Host = c.host;
    info.Port = c.port;
    std::string url = archive::_getDbConnectUrl(info, c.db);
    // The password goes in as it is, without escaping, so reading it back depends wholly on how
    // the reader finds the separators.
    EXPECT_EQ(url, c.user + ":" + c.password + "@tcp(" + c.host + ":" + c.port + ")/" + c.db +
                       "?charset=utf8mb4&parseTime=True&loc=Local");
    auto dsn = client::parseDsn(url);
    ASSERT_TRUE(dsn.ok()) << dsn.message();
    EXPECT_EQ(dsn->user, c.user);
    EXPECT_EQ(dsn->password, c.password);
    // Host and port come back as one text, with the brackets of an IPv6 address kept:
    // "[::1]:3306".
    EXPECT_EQ(dsn->addr, c.host + ":" + c.port);
    EXPECT_EQ(dsn->dbName, c.db);
  }
}

// The database name reaches the server exactly as the configuration writes
// it: the string escapes what its reader decodes.
TEST(ConnectUrl, TheDatabaseNameIsDecodedExactlyOnce) {
  struct Case {
    // "%41" is written as "%2541" and decodes once to "%41"; a second decoding would give "A". A
    // "/" is escaped as well, yet the reader refuses the name after decoding it.
    std::string db, inUrl, error;  // error: "" when the name reads back
  } cases[] = {
      {"%41", "%2541", ""},
      {"shop%2Fa", "shop%252Fa", ""},
      {"100%", "100%25", ""},
      {"x?y", "x%3Fy", ""},
      {"商店", "商店", ""},
      {"a/b", "a%2Fb", "invalid DSN: the database name \"a/b\" holds a \"/\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.db);
    // Positional: host, user, password, port. Swapped values would still compile, as all four are
    // texts.
    config::ConnectInfo info{"h", "u", "p", "3306", {}};
    const std::string url = archive::_getDbConnectUrl(info, c.db);
    EXPECT_EQ(url, "u:p@tcp(h:3306)/" + c.inUrl + "?charset=utf8mb4&parseTime=True&loc=Local");
    auto dsn = client::parseDsn(url);
    // A refused name has no parsed value to look at, so the case ends with the message.
    if (!c.error.empty()) {
      ASSERT_FALSE(dsn.ok());
      EXPECT_EQ(dsn.message(), c.error);
      continue;
    }
    ASSERT_TRUE(dsn.ok()) << dsn.message();
    EXPECT_EQ(dsn->dbName, c.db);
  }
}

// On a server holding both "%41..." and "A...", the name with "%41" selects
// its own database.
TEST(ConnectUrl, APercentInTheNameSelectsThatDatabase) {
  const testsupport::Server& s = testsupport::server(testsupport::Flavour::MariaDB);
  // The process id keeps runs that share the server from dropping each other's databases.
  const std::string suffix = "_pct_" + std::to_string(getpid());
  const std::string escaped = "%41" + suffix, plain = "A" + suffix;
  testsupport::AdminConn root(s);
  // Both databases must exist: with only the escaped one, a name decoded twice would fail to
  // connect instead of quietly selecting the other.
  for (const std::string& name : {escaped, plain}) {
    root.exec("DROP DATABASE IF EXISTS `" + name + "`");
    root.exec("CREATE DATABASE `" + name + "`");
  }
  config::ConnectInfo info{s.host, s.user, s.password, std::to_string(s.port), {}};
  auto pool = client::Pool::open(archive::_getDbConnectUrl(info, escaped));
  ASSERT_TRUE(pool.ok()) << pool.message();
  EXPECT_EQ(pool.value()->databaseName(), escaped);
  // Keeps the first column of the last row read, copied into its own string; SELECT DATABASE()
  // answers with a single row.
  struct Value final : client::RowReader {
    std::string text;
    base::Status onColumns(std::span<const client::ColumnMeta>) override { return {}; }
    base::Status onRow(std::span<const client::ColumnValue> row) override {
      text = std::string(row[0].bytes);
      return {};
    }
  } selected;
  auto read = pool.value()->query("SELECT DATABASE()", {}, selected);
  ASSERT_TRUE(read.ok()) << read.message();
  // The pool's own idea of the name was checked above; this is the server's answer, which shows
  // the database really selected.
  EXPECT_EQ(selected.text, escaped);
  pool.value()->close();
  for (const std::string& name : {escaped, plain}) root.exec("DROP DATABASE `" + name + "`");
}

}  // namespace
