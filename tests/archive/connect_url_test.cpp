// The connection string the connection set builds reads back as the
// configured values, whatever the password holds.
#include <gtest/gtest.h>

#include "archive/db_manager.h"
#include "client/dsn.h"

namespace {

TEST(ConnectUrl, BuildsTheStringAndReadsBackExactly) {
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
    EXPECT_EQ(url, c.user + ":" + c.password + "@tcp(" + c.host + ":" + c.port + ")/" + c.db +
                       "?charset=utf8mb4&parseTime=True&loc=Local");
    auto dsn = client::parseDsn(url);
    ASSERT_TRUE(dsn.ok()) << dsn.message();
    EXPECT_EQ(dsn->user, c.user);
    EXPECT_EQ(dsn->password, c.password);
    EXPECT_EQ(dsn->addr, c.host + ":" + c.port);
    EXPECT_EQ(dsn->dbName, c.db);
  }
}

}  // namespace
