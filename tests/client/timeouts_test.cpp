// Timeouts and keep-alive of every connection: a statement that outlasts the
// read timeout fails as a lost connection does, and the socket probes an
// idle peer often enough to notice a dead one within the read timeout.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "client/connection.h"
#include "client/dsn.h"
#include "client/pool.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono;
using client::KeepAlive;

// A dead peer is noticed after the idle time plus all the probes, idle + interval * count, which
// has to fit in the read timeout: 30 + 10*3 = 60 for 60 seconds, 7 + 1*3 = 10 for 10. Long
// timeouts stay at 60, 10, 3, which makes 90 seconds.
TEST(KeepAliveFor, NoticesADeadPeerWithinTheReadTimeout) {
  struct Case {
    seconds read;
    KeepAlive want;
  } cases[] = {
      {seconds(900), {60, 10, 3}}, {seconds(86400), {60, 10, 3}}, {seconds(60), {30, 10, 3}},
      {seconds(10), {7, 1, 3}},    {seconds(4), {1, 1, 3}},       {seconds(1), {1, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read.count());
    const KeepAlive k = client::keepAliveFor(c.read);
    EXPECT_EQ(k, c.want);
    // With one second as the smallest idle time and interval, three probes take at least 1 + 1*3 =
    // 4 seconds, so a shorter read timeout cannot be met and gets these smallest values.
    if (c.read >= seconds(4)) {
      EXPECT_LE(k.idleSeconds + k.intervalSeconds * k.count, c.read.count());
    }
  }
}

TEST(Timeouts, ReachTheSocketAndTheClientLibrary) {
  testsupport::TestDatabase db(testsupport::Flavour::MariaDB, "tmo");
  auto dsn = client::parseDsn(db.connectionString());
  ASSERT_TRUE(dsn.ok());
  auto hp = client::splitHostPort(dsn->addr);
  ASSERT_TRUE(hp.ok());
  // The connect, read and write timeouts all differ, so a mix-up between them would show below.
  client::ConnectParams params{hp->host, hp->port, dsn->user, dsn->password, dsn->dbName, {},
                               client::Timeouts{seconds(7), seconds(30), seconds(20)}};
  auto c = client::Connection::open(params);
  ASSERT_TRUE(c.ok()) << c.message();
  MYSQL* h = c.value()->handle();
  unsigned int connect = 0, read = 0, write = 0;
  mysql_get_optionv(h, MYSQL_OPT_CONNECT_TIMEOUT, &connect);
  mysql_get_optionv(h, MYSQL_OPT_READ_TIMEOUT, &read);
  mysql_get_optionv(h, MYSQL_OPT_WRITE_TIMEOUT, &write);
  EXPECT_EQ(connect, 7u);
  EXPECT_EQ(read, 30u);
  EXPECT_EQ(write, 20u);
  const int fd = mysql_get_socket(h);
  auto option = [fd](int level, int name) {
    // Starts at -1, which none of the checks expects, so a failed getsockopt cannot pass for a
    // real value.
    int value = -1;
    socklen_t len = sizeof value;
    EXPECT_EQ(getsockopt(fd, level, name, &value, &len), 0);
    return value;
  };
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  // Derived from the read timeout of 30 seconds: 15 idle + 5 * 3 probes = 30.
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 15);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 5);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
}

TEST(Timeouts, AStatementThatOutlastsTheReadTimeoutFailsAsALostConnection) {
  testsupport::TestDatabase db(testsupport::Flavour::MariaDB, "tmo");
  // Only the read timeout, 1 second, is shorter than the 4-second sleep, so it is the one that
  // ends the statement.
  auto pool = client::Pool::open(db.connectionString(), {}, client::Timeouts{seconds(5), seconds(1), seconds(5)});
  ASSERT_TRUE(pool.ok()) << pool.message();
  const base::Status slept = pool.value()->text("SELECT SLEEP(4)");
  ASSERT_FALSE(slept.ok());
  EXPECT_EQ(slept.code(), base::Code::ConnectionLost);
  EXPECT_EQ(slept.message(), "invalid connection");
  // The broken connection is gone; the next statement gets a new one.
  EXPECT_TRUE(pool.value()->text("SELECT 1").ok());
}

}  // namespace
