// Opening a pool against the private servers, and the pool's handling of
// idle, dead and closed connections.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "capture.h"
#include "support/output.h"
#include "collect.h"
#include "client/messages.h"
#include "client/pool.h"
#include "support/private_server.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace client {
namespace {

using testsupport::Flavour;

std::string connectionString(const testsupport::Server& s, const std::string& user, const std::string& password,
                             const std::string& db) {
  return user + ":" + password + "@tcp(" + s.host + ":" + std::to_string(s.port) + ")/" + db +
         "?charset=utf8mb4&parseTime=True&loc=Local" + testsupport::publicKeyOption(s);
}

// Waits for a condition of the server's that follows a client action
// without a fixed delay (e.g. a closed session leaving the process list).
bool eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

std::string firstText(Pool& pool, const std::string& sql) {
  clienttest::Collect c;
  auto r = pool.query(sql, {}, c);
  if (!r.ok()) return "error: " + r.message();
  return c.rows.at(0).at(0).bytes;
}

template <class Source>
uint64_t connectionId(Source& source) {
  clienttest::Collect c;
  auto r = source.query("SELECT CONNECTION_ID()", {}, c);
  EXPECT_TRUE(r.ok()) << r.message();
  if (!r.ok()) return 0;
  const clienttest::Value& v = c.rows.at(0).at(0);
  return c.columns.at(0).isUnsigned ? v.u : static_cast<uint64_t>(v.i);
}

// A throwaway login on a server, dropped again at the end of the test.
class TempUser {
 public:
  TempUser(const testsupport::Server& s, const std::string& identified)
      : admin_(s), name_("u" + std::to_string(getpid()) + "_" + std::to_string(counter_++)) {
    admin_.exec("CREATE USER '" + name_ + "'@'127.0.0.1' " + identified);
    admin_.exec("GRANT ALL ON *.* TO '" + name_ + "'@'127.0.0.1'");
  }
  ~TempUser() {
    try {
      admin_.exec("DROP USER '" + name_ + "'@'127.0.0.1'");
    } catch (...) {
    }
  }
  const std::string& name() const { return name_; }
  testsupport::AdminConn& admin() { return admin_; }

 private:
  static inline int counter_ = 0;
  testsupport::AdminConn admin_;
  std::string name_;
};

class ClientPoolPerFlavour : public testing::TestWithParam<Flavour> {};
INSTANTIATE_TEST_SUITE_P(Servers, ClientPoolPerFlavour, testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

TEST_P(ClientPoolPerFlavour, OpenRemembersTheVersionAndWhetherInsertsCanReturn) {
  testsupport::TestDatabase db(GetParam());
  auto pool = Pool::open(db.connectionString());
  ASSERT_TRUE(pool.ok()) << pool.message();
  const std::string& version = pool.value()->serverVersion();
  if (GetParam() == Flavour::MariaDB) {
    EXPECT_NE(version.find("MariaDB"), std::string::npos) << version;
    EXPECT_TRUE(pool.value()->supportsReturning());
  } else {
    EXPECT_EQ(version.find("MariaDB"), std::string::npos) << version;
    EXPECT_TRUE(version.starts_with("9.")) << version;
    EXPECT_FALSE(pool.value()->supportsReturning());
  }
  EXPECT_EQ(pool.value()->idleCount(), 1u);  // the first connection stays, idle
}

// Only what the server calls itself decides: a MariaDB that names itself
// MySQL 8.0.36 gets the inserts without RETURNING.
TEST(ClientPoolVersionString, AServerNamedMySqlGetsNoReturning) {
  testsupport::PrivateServer named(Flavour::MariaDB, "version-string", "SANDBOX_SERVER_OPTIONS=--version=8.0.36");
  testsupport::TestDatabase db(named.server());
  auto pool = Pool::open(db.connectionString());
  ASSERT_TRUE(pool.ok()) << pool.message();
  EXPECT_TRUE(pool.value()->serverVersion().starts_with("8.0.36")) << pool.value()->serverVersion();
  EXPECT_FALSE(pool.value()->supportsReturning());
}

TEST_P(ClientPoolPerFlavour, SessionUsesUtf8mb4WithoutTls) {
  testsupport::TestDatabase db(GetParam());
  auto pool = Pool::open(db.connectionString());
  ASSERT_TRUE(pool.ok()) << pool.message();
  Pool& p = *pool.value();
  EXPECT_EQ(firstText(p, "SELECT @@character_set_connection"), "utf8mb4");
  EXPECT_EQ(firstText(p, "SELECT @@character_set_client"), "utf8mb4");
  EXPECT_EQ(firstText(p, "SELECT @@character_set_results"), "utf8mb4");
  EXPECT_EQ(firstText(p, "SELECT DATABASE()"), db.name());
  // MySQL offers TLS of its own accord; a login without a tls mode stays plain.
  const std::string statusTable =
      GetParam() == Flavour::MySQL ? "performance_schema.session_status" : "information_schema.SESSION_STATUS";
  EXPECT_EQ(firstText(p, "SELECT VARIABLE_VALUE FROM " + statusTable + " WHERE VARIABLE_NAME = 'SSL_CIPHER'"), "");
}

TEST(ClientPool, SocketsHaveKeepAlive) {
  testsupport::TestDatabase db(Flavour::MariaDB);
  auto pool = Pool::open(db.connectionString());
  ASSERT_TRUE(pool.ok()) << pool.message();
  auto sockets = clienttest::socketsTo(db.server().port);
  ASSERT_EQ(sockets.size(), 1u);
  int on = 0;
  socklen_t len = sizeof on;
  ASSERT_EQ(getsockopt(sockets[0], SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0);
  EXPECT_EQ(on, 1);
}

TEST(ClientPool, OpenFailuresCarryTheServersOrTheNetworksText) {
  testsupport::TestDatabase db(Flavour::MariaDB);
  const testsupport::Server& s = db.server();
  int closedPort = 0;
  {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    closedPort = ntohs(a.sin_port);
    close(fd);  // bound but never listening: connections are refused
  }
  struct Case {
    std::string connectionString;
    std::string error;  // exact, or a prefix when it ends in "..."
  };
  const Case cases[] = {
      {connectionString(s, s.user, "wrong-pw", db.name()),
       "Error 1045 (28000): Access denied for user '" + s.user + "'@..."},
      {connectionString(s, s.user, s.password, "no_such_db_here"),
       "Error 1049 (42000): Unknown database 'no_such_db_here'"},
      {s.user + ":" + s.password + "@tcp(127.0.0.1:" + std::to_string(closedPort) + ")/" + db.name(),
       "Can't connect to server on '127.0.0.1' (..."},
      {s.user + ":" + s.password + "@tcp(127.0.0.1:" + std::to_string(s.port) + ")" + db.name(),
       "invalid DSN: missing the slash separating the database name"},
  };
  for (const Case& c : cases) {
    testsupport::StderrCapture err;
    auto pool = Pool::open(c.connectionString);
    std::string diagnostics = err.take();
    ASSERT_FALSE(pool.ok()) << c.connectionString;
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(pool.message().starts_with(c.error.substr(0, c.error.size() - 3))) << pool.message();
    } else {
      EXPECT_EQ(pool.message(), c.error);
    }
    EXPECT_EQ(diagnostics, "");  // refusals are answers, not misbehaviour
  }
}

TEST(ClientPool, PasswordsHoldAnyCharacter) {
  testsupport::TestDatabase db(Flavour::MariaDB);
  const std::string password = "p@ss:w/rd?&x=1%zz(@)";
  TempUser user(db.server(), "IDENTIFIED BY '" + password + "'");
  auto pool = Pool::open(connectionString(db.server(), user.name(), password, db.name()));
  ASSERT_TRUE(pool.ok()) << pool.message();
  EXPECT_EQ(firstText(*pool.value(), "SELECT CURRENT_USER()"), user.name() + "@127.0.0.1");
}

TEST(ClientPool, Ed25519UserLogsIn) {
  testsupport::TestDatabase db(Flavour::MariaDB);
  {
    testsupport::AdminConn root(db.server());
    if (root.scalar("SELECT COUNT(*) FROM information_schema.PLUGINS WHERE PLUGIN_NAME = 'ed25519'") == "0") {
      try {
        root.exec("INSTALL SONAME 'auth_ed25519'");
      } catch (const std::exception&) {
        // A test running alongside may have installed it first.
      }
    }
  }
  TempUser user(db.server(), "IDENTIFIED VIA ed25519 USING PASSWORD('ed-secret')");
  auto pool = Pool::open(connectionString(db.server(), user.name(), "ed-secret", db.name()));
  ASSERT_TRUE(pool.ok()) << pool.message();
  EXPECT_EQ(firstText(*pool.value(), "SELECT CURRENT_USER()"), user.name() + "@127.0.0.1");
  auto wrong = Pool::open(connectionString(db.server(), user.name(), "not-it", db.name()));
  ASSERT_FALSE(wrong.ok());
  EXPECT_TRUE(wrong.message().starts_with("Error 1045 (28000): Access denied")) << wrong.message();
}

// A MySQL login over plain TCP (caching_sha2_password) sends its password
// encrypted to the server's public key: the one in the file named, never one
// fetched from the server on that connection, and without a file not at all,
// whether or not the server has the login cached. Each case signs in as a
// fresh user, so the first sign-in is the full one that needs the key.
TEST(ClientPoolMySqlSignIn, ThePasswordGoesOnlyToTheKeyGiven) {
  testsupport::TestDatabase db(Flavour::MySQL);
  const testsupport::Server& s = db.server();
  ASSERT_FALSE(s.publicKey.empty());
  testsupport::TempDir dir;
  const std::string otherKey = dir.path() + "/other_key.pem";
  ASSERT_EQ(std::system(("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 2>/dev/null | "
                         "openssl pkey -pubout -out '" + otherKey + "'").c_str()),
            0);
  const std::string refused(client::msg::kSignInNeedsKey);
  struct Case {
    std::string name;
    std::string key;    // the serverPublicKey option; empty: none
    std::string error;  // empty: signs in
  };
  const Case cases[] = {
      {"the server's key", s.publicKey, ""},
      {"no key", "", refused},
      {"another key", otherKey, "Error 1045 (28000): Access denied for user '{user}'@'127.0.0.1' (using password: YES)"},
      {"a missing file", dir.path() + "/absent.pem", "server_public_key absent.pem: no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempUser user(s, "IDENTIFIED BY 'mysql-secret'");
    const std::string keyless = user.name() + ":mysql-secret@tcp(" + s.host + ":" + std::to_string(s.port) + ")/" +
                                db.name() + "?charset=utf8mb4";
    testsupport::Server keyed = s;
    keyed.publicKey = c.key;
    const std::string dsn = keyless + testsupport::publicKeyOption(keyed);
    testsupport::StderrCapture err;
    auto pool = Pool::open(dsn);
    err.take();
    if (c.error.empty()) {
      ASSERT_TRUE(pool.ok()) << pool.message();
      EXPECT_EQ(firstText(*pool.value(), "SELECT CURRENT_USER()"), user.name() + "@127.0.0.1");
      // Cached by the server now, the login is still refused without a key.
      auto again = Pool::open(keyless);
      ASSERT_FALSE(again.ok());
      EXPECT_EQ(again.message(), refused);
      continue;
    }
    ASSERT_FALSE(pool.ok());
    std::string want = c.error;
    if (auto at = want.find("{user}"); at != std::string::npos) want.replace(at, 6, user.name());
    EXPECT_EQ(pool.message(), want);
  }
}

// Sessions of the pool's user in the test's database, as the server sees them.
long long serverSessions(testsupport::TestDatabase& db) {
  return std::stoll(db.admin().scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" +
                                      db.name() + "' AND USER = '" + db.server().user + "'"));
}

TEST(ClientPool, KeepsAtMostTwoIdleConnections) {
  testsupport::TestDatabase db(Flavour::MariaDB);
  auto opened = Pool::open(db.connectionString());
  ASSERT_TRUE(opened.ok()) << opened.message();
  Pool& pool = *opened.value();
  {
    std::vector<Conn> held;
    std::set<uint64_t> ids;
    for (int k = 0; k < 3; ++k) {
      auto c = pool.acquire();
      ASSERT_TRUE(c.ok()) << c.message();
      ids.insert(connectionId(c.value()));
      held.push_back(std::move(c.value()));
    }
    EXPECT_EQ(ids.size(), 3u);  // no limit on open connections
    EXPECT_EQ(pool.idleCount(), 0u);
  }
  EXPECT_EQ(pool.idleCount(), 2u);
  EXPECT_TRUE(eventually([&] { return serverSessions(db) == 2; })) << serverSessions(db);
}

TEST(ClientPool, DeadIdleConnectionIsReplacedBeforeUse) {
  testsupport::TestDatabase db(Flavour::MariaDB);
  auto opened = Pool::open(db.connectionString());
  ASSERT_TRUE(opened.ok()) << opened.message();
  Pool& pool = *opened.value();
  uint64_t first = connectionId(pool);
  db.admin().exec("KILL " + std::to_string(first));
  ASSERT_TRUE(eventually([&] { return serverSessions(db) == 0; }));

  testsupport::StderrCapture err;
  uint64_t second = connectionId(pool);
  std::string diagnostics = err.take();
  EXPECT_NE(second, 0u);
  EXPECT_NE(second, first);
  static const std::regex line(
      R"(\[mysql\] \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} pool\.cpp:\d+ closing bad idle connection: [^\n]+\n)");
  EXPECT_TRUE(std::regex_match(diagnostics, line)) << diagnostics;
}

// A write that fails before anything went out leaves the statement unsent:
// it is tried again on another connection. The idle socket is swapped for
// one whose reads would block (so it passes the idle check) and whose
// writes fail.
TEST(ClientPool, UnsentStatementIsTriedOnAnotherConnection) {
  testsupport::TestDatabase db(Flavour::MariaDB);
  auto opened = Pool::open(db.connectionString());
  ASSERT_TRUE(opened.ok()) << opened.message();
  Pool& pool = *opened.value();
  uint64_t first = connectionId(pool);
  auto sockets = clienttest::socketsTo(db.server().port);
  ASSERT_EQ(sockets.size(), 1u);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_EQ(shutdown(pair[0], SHUT_WR), 0);
  ASSERT_GE(dup2(pair[0], sockets[0]), 0);
  close(pair[0]);

  testsupport::StderrCapture err;
  uint64_t second = connectionId(pool);
  std::string diagnostics = err.take();
  close(pair[1]);
  EXPECT_NE(second, 0u);
  EXPECT_NE(second, first);
  static const std::regex line(R"(\[mysql\] \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \w+\.cpp:\d+ [^\n]+\n)");
  EXPECT_TRUE(std::regex_match(diagnostics, line)) << diagnostics;
}

// A connection in use that breaks: the statement fails and is not retried;
// the broken connection is not returned to the pool.
TEST(ClientPool, BrokenConnectionInUseIsNotPooled) {
  testsupport::TestDatabase db(Flavour::MariaDB);
  auto opened = Pool::open(db.connectionString());
  ASSERT_TRUE(opened.ok()) << opened.message();
  Pool& pool = *opened.value();
  {
    auto c = pool.acquire();
    ASSERT_TRUE(c.ok()) << c.message();
    uint64_t id = connectionId(c.value());
    db.admin().exec("KILL " + std::to_string(id));
    ASSERT_TRUE(eventually([&] { return serverSessions(db) == 0; }));
    testsupport::StderrCapture err;
    auto st = c.value().text("SELECT 1");
    std::string diagnostics = err.take();
    ASSERT_FALSE(st.ok());
    // Whether the write or the read meets the closed socket first is the
    // kernel's timing: a write that fails sent nothing, a read that fails
    // may have.
    EXPECT_TRUE(st.message() == "invalid connection" || st.message().find("gone away") != std::string::npos)
        << st.message();
    EXPECT_TRUE(diagnostics.find("pool.cpp:") != std::string::npos) << diagnostics;
    auto again = c.value().text("SELECT 1");  // a broken Conn stays broken
    ASSERT_FALSE(again.ok());
  }
  EXPECT_EQ(pool.idleCount(), 0u);
  EXPECT_TRUE(pool.text("SELECT 1").ok());
}

TEST(ClientPool, CloseEndsIdleConnectionsAndLetsHeldOnesFinish) {
  testsupport::TestDatabase db(Flavour::MariaDB);
  auto opened = Pool::open(db.connectionString());
  ASSERT_TRUE(opened.ok()) << opened.message();
  Pool& pool = *opened.value();
  auto held = pool.acquire();
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(pool.text("SELECT 1").ok());  // a second connection, left idle
  EXPECT_EQ(pool.idleCount(), 1u);
  EXPECT_TRUE(eventually([&] { return serverSessions(db) == 2; }));

  pool.close();
  pool.close();  // idempotent
  EXPECT_EQ(pool.idleCount(), 0u);
  EXPECT_TRUE(eventually([&] { return serverSessions(db) == 1; }));
  EXPECT_TRUE(held.value().text("SELECT 1").ok());
  auto refused = pool.text("SELECT 1");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "database is closed");
  EXPECT_FALSE(pool.acquire().ok());

  held = base::Result<Conn>(base::Error{"released"});
  EXPECT_TRUE(eventually([&] { return serverSessions(db) == 0; }));
  EXPECT_EQ(pool.idleCount(), 0u);
}

}  // namespace
}  // namespace client

namespace client {
namespace {

// A connection that may still hold a transaction, or would open one for
// its next statement, is closed on release, so that no later statement on
// it commits that transaction implicitly.
struct UnfinishedCase {
  const char* name;
  std::vector<std::string> statements;  // after START TRANSACTION and one insert
  bool discard;                         // the caller discards the connection
  long committed;                       // rows of `t` committed in the end
};

const UnfinishedCase kUnfinished[] = {
    {"NoCommit", {}, false, 0},
    {"CommitAndChainLeavesATransactionOpen", {"COMMIT AND CHAIN", "INSERT INTO t VALUES (2)"}, false, 1},
    {"AFailedRollbackToASavepoint", {"ROLLBACK TO SAVEPOINT nosuch"}, false, 0},
    {"DiscardedByTheCaller", {"INSERT INTO t VALUES (2)"}, true, 0},
    // No transaction open, but the next statement on it would begin one.
    {"AutocommitLeftOff", {"COMMIT", "SET autocommit = 0"}, false, 1},
};

void PrintTo(const UnfinishedCase& c, std::ostream* os) { *os << c.name; }

class UnfinishedTransaction : public testing::TestWithParam<UnfinishedCase> {};

TEST_P(UnfinishedTransaction, ConnectionIsClosedAndItsTransactionNeverCommitted) {
  const UnfinishedCase& c = GetParam();
  testsupport::TestDatabase db(Flavour::MariaDB);
  db.admin().exec("CREATE TABLE t (x int) ENGINE=InnoDB");
  auto opened = Pool::open(db.connectionString());
  ASSERT_TRUE(opened.ok()) << opened.message();
  Pool& pool = *opened.value();
  {
    auto conn = pool.acquire();
    ASSERT_TRUE(conn.ok()) << conn.message();
    ASSERT_TRUE(conn->text("START TRANSACTION").ok());
    ASSERT_TRUE(conn->text("INSERT INTO t VALUES (1)").ok());
    for (const std::string& sql : c.statements) (void)conn->text(sql);
    if (c.discard) conn->discard();
  }
  EXPECT_EQ(pool.idleCount(), 0u);
  // Statements on the pool run on a fresh connection and commit their own.
  EXPECT_TRUE(pool.text("START TRANSACTION").ok());
  EXPECT_TRUE(pool.text("COMMIT").ok());
  EXPECT_TRUE(eventually([&] { return serverSessions(db) <= 1; })) << serverSessions(db);
  EXPECT_EQ(db.admin().count("t"), c.committed);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnfinishedTransaction, testing::ValuesIn(kUnfinished),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace client
