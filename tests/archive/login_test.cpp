// The default login: a section with only host, port, name, password and dbs
// signs in to MySQL 9.7 (caching_sha2_password) over TLS, and to a server
// without TLS over plain TCP; a login over plain TCP never sends a MySQL
// password encrypted to a key fetched on that connection.
#include <gtest/gtest.h>

#include <string>

#include "archive/connect_settings.h"
#include "client/collect.h"
#include "client/messages.h"
#include "client/pool.h"
#include "config/db_config.h"
#include "support/private_server.h"
#include "support/sandbox.h"

namespace {

using testsupport::Flavour;
using testsupport::TestDatabase;

enum class Expect { Encrypted, Plain, NeedsKey };

struct LoginCase {
  std::string name;
  Flavour flavour;
  std::string lines;       // below the section's login and dbs
  bool publicKey = false;  // the section names the server's public key
  Expect expect;
};
void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

std::string cipherOf(client::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn.ok()) return "error: " + conn.message();
  clienttest::Collect rows;
  auto r = conn->query("SHOW SESSION STATUS LIKE 'Ssl_cipher'", {}, rows);
  if (!r.ok()) return "error: " + r.message();
  return rows.rows.empty() ? "" : rows.rows.at(0).back().bytes;
}

// A pool opened as the connection set opens it, from the section's text:
// the cipher of its session, or the refusal.
struct Opened {
  bool ok = false;
  std::string cipherOrError;
};

Opened openAsTheRunDoes(const TestDatabase& db, const LoginCase& c) {
  const testsupport::Server& s = db.server();
  std::string yaml = testsupport::configYaml(s.host, s.port, s.user, s.password, {db.name()}) + c.lines;
  if (c.publicKey) yaml += testsupport::publicKeyLine(s);
  auto cfg = config::decodeConfig(yaml);
  if (!cfg.ok()) return {false, cfg.message()};
  auto settings = archive::connectSettingsOf(*cfg->Prod);
  if (!settings.ok()) return {false, settings.message()};
  auto params = archive::connectParamsOf(*cfg->Prod, db.name(), settings.value());
  if (!params.ok()) return {false, params.message()};
  auto pool = client::Pool::open(params.value());
  if (!pool.ok()) return {false, pool.message()};
  Opened opened{true, cipherOf(*pool.value())};
  pool.value()->close();
  return opened;
}

void expectLogin(const TestDatabase& db, const LoginCase& c) {
  const Opened opened = openAsTheRunDoes(db, c);
  switch (c.expect) {
    case Expect::Encrypted:
      ASSERT_TRUE(opened.ok) << opened.cipherOrError;
      EXPECT_FALSE(opened.cipherOrError.empty() || opened.cipherOrError.starts_with("error")) << opened.cipherOrError;
      break;
    case Expect::Plain:
      ASSERT_TRUE(opened.ok) << opened.cipherOrError;
      EXPECT_EQ(opened.cipherOrError, "");
      break;
    case Expect::NeedsKey:
      ASSERT_FALSE(opened.ok) << "signed in: " << opened.cipherOrError;
      EXPECT_EQ(opened.cipherOrError, client::msg::kSignInNeedsKey);
      break;
  }
}

class DefaultLogin : public testing::TestWithParam<LoginCase> {};

TEST_P(DefaultLogin, SignsInAsTheModeAllows) {
  TestDatabase db(GetParam().flavour, "login");
  expectLogin(db, GetParam());
}

const std::string kPreferred = "  tls:\n    mode: preferred\n";
const std::string kDisabled = "  tls:\n    mode: disabled\n";

INSTANTIATE_TEST_SUITE_P(
    Servers, DefaultLogin,
    testing::Values(
        // The sandbox's MySQL serves TLS with the certificates it made itself.
        LoginCase{"PlainSectionOnMySql", Flavour::MySQL, "", false, Expect::Encrypted},
        LoginCase{"PreferredOnMySql", Flavour::MySQL, kPreferred, false, Expect::Encrypted},
        LoginCase{"PreferredWithTheKeyOnMySql", Flavour::MySQL, kPreferred, true, Expect::Encrypted},
        LoginCase{"DisabledOnMySqlIsRefusedAsBefore", Flavour::MySQL, kDisabled, false, Expect::NeedsKey},
        LoginCase{"DisabledWithTheKeyOnMySql", Flavour::MySQL, kDisabled, true, Expect::Plain},
        // The sandbox's MariaDB offers no TLS.
        LoginCase{"PlainSectionOnAServerWithoutTls", Flavour::MariaDB, "", false, Expect::Plain},
        LoginCase{"PreferredFallsBackToPlain", Flavour::MariaDB, kPreferred, false, Expect::Plain},
        LoginCase{"DisabledOnMariaDb", Flavour::MariaDB, kDisabled, false, Expect::Plain}),
    [](const auto& info) { return info.param.name; });

// A MySQL server that offers no TLS: preferred falls back to plain TCP, and
// there caching_sha2_password is refused before anything of the password
// is sent, unless the section names the server's key.
TEST(DefaultLoginWithoutTls, OnMySqlNeedsTheServersKey) {
  testsupport::PrivateServer server(Flavour::MySQL, "login-no-tls", "SANDBOX_SERVER_OPTIONS=--tls-version=");
  TestDatabase db(server.server(), "login");
  for (const LoginCase& c : {LoginCase{"PlainSection", Flavour::MySQL, "", false, Expect::NeedsKey},
                             LoginCase{"Preferred", Flavour::MySQL, kPreferred, false, Expect::NeedsKey},
                             LoginCase{"PreferredWithTheKey", Flavour::MySQL, kPreferred, true, Expect::Plain}}) {
    SCOPED_TRACE(c.name);
    expectLogin(db, c);
  }
}

// The library, asked for TLS and not checking the host name, goes on over
// plain TCP with a server that offers none, and, believing the session
// encrypted, would answer caching_sha2_password's full login with the
// password in clear text: such a server is refused before the login.
TEST(DefaultLoginWithoutTls, RequiredIsRefusedBeforeThePasswordIsSent) {
  testsupport::PrivateServer server(Flavour::MySQL, "login-no-tls-required", "SANDBOX_SERVER_OPTIONS=--tls-version=");
  TestDatabase db(server.server(), "login");
  // The server forgets the logins it had cached: the next one is a full one.
  db.admin().exec("FLUSH PRIVILEGES");
  const std::string deniedSql =
      "SELECT SUM_ERROR_RAISED FROM performance_schema.events_errors_summary_global_by_error "
      "WHERE ERROR_NAME = 'ER_ACCESS_DENIED_ERROR'";
  const std::string deniedBefore = db.admin().scalar(deniedSql);
  client::TlsSettings tls;
  tls.mode = client::TlsMode::Required;
  auto pool = client::Pool::open(db.connectionString(), tls);
  ASSERT_FALSE(pool.ok()) << "signed in over plain TCP";
  EXPECT_EQ(pool.message(), client::msg::kTlsNotOffered);
  // No login reached the server: it refused none more.
  EXPECT_EQ(db.admin().scalar(deniedSql), deniedBefore);
}

}  // namespace
