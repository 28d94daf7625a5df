// The login parts the connection set opens its pools with are what a
// connection string of the same section would read back as, errors
// included: the pools no longer go through the string.
#include <gtest/gtest.h>

#include "archive/connect_settings.h"
#include "archive/db_manager.h"
#include "client/dsn.h"

namespace {

TEST(ConnectParams, AreWhatTheConnectionStringReadsBackAs) {
  struct Case {
    std::string user, password, host, port, db;
  } cases[] = {
      {"archiver", "plain", "10.0.0.5", "3306", "shop1"},
      {"archiver", "p@ss:w/rd", "db.internal", "3307", "shop_2"},
      {"u", "a)/b@tcp(x:1)/c?d=e&f", "127.0.0.1", "3306", "db%?x"},
      {"u", "", "[::1]", "3306", "db"},
      {"u", "0123", "h", "0123", "db"},
      {"u", "p", "h", "3306", "a/b"},       // refused: a "/" in the name
      {"u", "p", "h", "0", "db"},           // refused: no such port
      {"u", "p", "h", "port", "db"},        // refused: not a number
      {"u", "p", "h", "", "db"},            // refused: no port
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " " + c.port + " " + c.db);
    config::ConnectInfo info;
    info.Name = c.user;
    info.Password = c.password;
    info.Host = c.host;
    info.Port = c.port;
    auto params = archive::connectParamsOf(info, c.db, archive::ConnectSettings{});
    auto dsn = client::parseDsn(archive::_getDbConnectUrl(info, c.db));
    base::Result<client::HostPort> address =
        dsn.ok() ? client::splitHostPort(dsn->addr) : base::Result<client::HostPort>(dsn.error());
    ASSERT_EQ(params.ok(), address.ok()) << (params.ok() ? address.message() : params.message());
    if (!params.ok()) {
      EXPECT_EQ(params.message(), address.message());
      continue;
    }
    EXPECT_EQ(params->user, dsn->user);
    EXPECT_EQ(params->password, dsn->password);
    EXPECT_EQ(params->host, address->host);
    EXPECT_EQ(params->port, address->port);
    EXPECT_EQ(params->dbName, dsn->dbName);
  }
}

}  // namespace
