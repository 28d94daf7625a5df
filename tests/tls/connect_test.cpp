// Pools opened with each TLS mode against the private servers that serve TLS
// and refuse plain logins: which settings get in, what a refusal says, and
// that an open pool's connections are encrypted and archive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "archive/copy_data.h"
#include "client/collect.h"
#include "client/pool.h"
#include "support/orders_rows.h"
#include "support/output.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono;
using client::TlsMode;
using testsupport::Flavour;
using testsupport::TestDatabase;

// The expected error of X509LoginWithoutACertificateIsRefused spells this name out, so the two
// must change together.
const std::string kX509User = "tls_x509";
const std::string kX509Password = "x509-pw";

// None leaves the CA file unset; Right and Other choose ca.pem and other-ca.pem in settingsOf().
enum class Ca { None, Right, Other };
enum class Login { Archiver, X509 };

// One row of the table below. `mode` has no default, so each case states it, and `name` becomes
// part of the gtest name, which allows only letters, digits and underscores.
struct ConnectCase {
  std::string name;
  TlsMode mode;
  Ca ca = Ca::None;
  bool clientCert = false;
  Login login = Login::Archiver;
  std::string host = "127.0.0.1";  // "localhost": a name the server certificate does not hold
  std::string error = "";          // the start of the refusal; "" when the pool opens
};

void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

std::string certFile(const std::string& name) { return testsupport::tlsCertDir() + "/" + name; }

client::TlsSettings settingsOf(const ConnectCase& c) {
  client::TlsSettings tls;
  tls.mode = c.mode;
  if (c.ca != Ca::None) tls.caFile = certFile(c.ca == Ca::Right ? "ca.pem" : "other-ca.pem");
  // Certificate and key are set as a pair, since a client can only prove it owns the certificate
  // with the key.
  if (c.clientCert) {
    tls.certFile = certFile("client.pem");
    tls.keyFile = certFile("client.key");
  }
  return tls;
}

// Unlike TestDatabase::connectionString(), this lets a case choose the login and the host name,
// which is what identity checking compares with the certificate.
std::string connectionString(const std::string& user, const std::string& password, const std::string& host,
                             int port, const std::string& db) {
  return user + ":" + password + "@tcp(" + host + ":" + std::to_string(port) + ")/" + db +
         "?charset=utf8mb4&parseTime=True&loc=Local";
}

// Returns the last column of the first row: SHOW STATUS answers name and value, so that is the
// value, and for a single column it is that column. A failed query gives "error: ..." and no rows
// give "", so callers must rule out both.
std::string firstText(client::Conn& conn, const std::string& sql) {
  clienttest::Collect rows;
  auto r = conn.query(sql, {}, rows);
  if (!r.ok()) return "error: " + r.message();
  if (rows.rows.empty()) return "";
  return rows.rows.at(0).back().bytes;
}

// The account belongs to the server, not to the test's database, and stays there for later tests;
// IF NOT EXISTS keeps an existing one with its old password. The grant covers all databases
// because each test's database has a new name.
void makeX509User(TestDatabase& db) {
  db.admin().exec("CREATE USER IF NOT EXISTS '" + kX509User + "'@'127.0.0.1' IDENTIFIED BY '" + kX509Password +
                  "' REQUIRE X509");
  db.admin().exec("GRANT ALL ON *.* TO '" + kX509User + "'@'127.0.0.1'");
}

// A marker, not a message: the table pairs each case with both flavours, whose refusals differ, so
// the test swaps in the right text at run time.
const char* kInsecureRefused = "a plain login";  // see plainLoginRefusal()

class TlsConnect : public ::testing::TestWithParam<std::tuple<Flavour, ConnectCase>> {};

// Refused cases end after checking the message. The others go on to check that the sessions are
// encrypted and that an archive run works over them.
TEST_P(TlsConnect, OpensOnlyWhatTheModeAllowsAndArchivesEncrypted) {
  const auto& [flavour, c] = GetParam();
  // Set up as root over the server's socket, so it does not depend on the TLS login under test.
  TestDatabase db(testsupport::tlsServer(flavour));
  makeX509User(db);
  const testsupport::Server& s = db.server();
  std::string user = c.login == Login::X509 ? kX509User : s.user;
  std::string password = c.login == Login::X509 ? kX509Password : s.password;
  auto pool = client::Pool::open(connectionString(user, password, c.host, s.port, db.name()), settingsOf(c));

  if (!c.error.empty()) {
    ASSERT_FALSE(pool.ok()) << "opened although it must not";
    // Compares contents, not pointers, as c.error is a std::string.
    const std::string error = c.error == kInsecureRefused ? testsupport::plainLoginRefusal(flavour) : c.error;
    EXPECT_TRUE(pool.message().starts_with(error)) << pool.message();
    // A refusal may name a certificate file but must not show the folder it is in.
    EXPECT_EQ(pool.message().find(testsupport::tlsCertDir()), std::string::npos) << pool.message();
    return;
  }
  ASSERT_TRUE(pool.ok()) << pool.message();

  // Every connection of the pool, not just the first, is encrypted: the
  // second one taken while the first is in use is a new one.
  auto first = pool.value()->acquire();
  auto second = pool.value()->acquire();
  ASSERT_TRUE(first.ok() && second.ok());
  for (client::Conn* conn : {&first.value(), &second.value()}) {
    std::string cipher = firstText(*conn, "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    // Ssl_cipher is empty on an unencrypted session, and "error" is how firstText() reports a
    // failed query.
    EXPECT_FALSE(cipher.empty() || cipher.starts_with("error")) << cipher;
  }
  if (c.clientCert) {
    // CURRENT_USER() gives the account the server matched, so this shows that the login landed on
    // the one that demands a certificate.
    EXPECT_EQ(firstText(first.value(), "SELECT CURRENT_USER()"), kX509User + "@127.0.0.1");
  }
  // Assigning an error destroys the connection each result held, so neither is still taken when
  // the archive run uses the pool.
  first = base::Error{"released"};
  second = base::Error{"released"};

  // Row 1 is dated 23:58:59 and row 1200, 20 hours before the base time, 03:59:59, so all fall on
  // 14 December, before the day passed to copyOrders(). On MySQL the admin connection turns the
  // sequence into a recursive query.
  db.admin().exec(testsupport::insertFullOrders("orders", "", "'2026-12-14 23:59:59' - INTERVAL seq MINUTE",
                                                "seq_1_to_1200"));
  archive::DbHandle handle(pool.value(), db.name());
  archive::TableOutcome outcome;
  {
    // The capture ends with this block, so a failed expectation below still prints.
    testsupport::StdoutCapture quiet;
    outcome = archive::copyOrders(handle, sys_days(year(2026) / 12 / 15));
  }
  EXPECT_EQ(outcome.copied, 1200u);
  EXPECT_EQ(outcome.deleted, 1200u);
  // Counted over the root connection, so the move is checked in the tables themselves and not just
  // in the outcome's own figures.
  EXPECT_EQ(db.admin().count("orders"), 0);
  EXPECT_EQ(db.admin().count("orders_copy1"), 1200);
  pool.value()->close();
}

// Compared as a prefix, so the reason that follows it is left open.
const char* kTlsError = "TLS/SSL error: ";

// Two flavours times eleven cases make 22 tests. Connecting as "localhost" tells the two verifying
// modes apart: VerifyCa accepts it, VerifyIdentity does not.
INSTANTIATE_TEST_SUITE_P(
    Servers, TlsConnect,
    ::testing::Combine(
        ::testing::ValuesIn(testsupport::allFlavours()),
        ::testing::Values(
            ConnectCase{.name = "DisabledIsRefusedByTheServer", .mode = TlsMode::Disabled, .error = kInsecureRefused},
            ConnectCase{.name = "RequiredEncryptsWithoutACa", .mode = TlsMode::Required},
            ConnectCase{.name = "RequiredDoesNotCheckTheCa", .mode = TlsMode::Required, .ca = Ca::Other},
            ConnectCase{.name = "VerifyCaWithTheRightCa", .mode = TlsMode::VerifyCa, .ca = Ca::Right},
            ConnectCase{.name = "VerifyCaDoesNotCheckTheHostName", .mode = TlsMode::VerifyCa, .ca = Ca::Right,
                        .host = "localhost"},
            ConnectCase{.name = "VerifyCaWithAnotherCaFails", .mode = TlsMode::VerifyCa, .ca = Ca::Other,
                        .error = kTlsError},
            ConnectCase{.name = "VerifyIdentityWithTheRightCaAndHost", .mode = TlsMode::VerifyIdentity,
                        .ca = Ca::Right},
            ConnectCase{.name = "VerifyIdentityForAnotherNameFails", .mode = TlsMode::VerifyIdentity,
                        .ca = Ca::Right, .host = "localhost",
                        .error = "TLS/SSL error: Validation of SSL server certificate failed"},
            ConnectCase{.name = "VerifyIdentityWithAnotherCaFails", .mode = TlsMode::VerifyIdentity,
                        .ca = Ca::Other, .error = kTlsError},
            ConnectCase{.name = "X509LoginWithItsCertificate", .mode = TlsMode::VerifyIdentity, .ca = Ca::Right,
                        .clientCert = true, .login = Login::X509},
            ConnectCase{.name = "X509LoginWithoutACertificateIsRefused", .mode = TlsMode::VerifyIdentity,
                        .ca = Ca::Right, .login = Login::X509,
                        .error = "Error 1045 (28000): Access denied for user 'tls_x509'@"})),
    [](const auto& info) {
      // Gives names such as RequiredEncryptsWithoutACa_mariadb.
      return std::get<1>(info.param).name + "_" + testsupport::flavourName(std::get<0>(info.param));
    });

// Files that cannot be used stop the open before anything is sent, and
// name the file by its name only.
class TlsFiles : public ::testing::TestWithParam<Flavour> {};

// Builds a folder of key files, each with one thing wrong, then tries to open a pool with each and
// checks that the refusal shows neither the folder nor key text.
TEST_P(TlsFiles, UnusableFilesAreRefusedByNameOnly) {
  TestDatabase db(testsupport::tlsServer(GetParam()));
  std::string dir = testing::TempDir() + "tls_files_" + std::to_string(getpid()) + "_" + db.name();
  std::filesystem::create_directories(dir);
  // The right key for client.pem, so its mode is the only reason to refuse it; the same goes for
  // group.key.
  std::filesystem::copy_file(certFile("client.key"), dir + "/open.key");
  ::chmod((dir + "/open.key").c_str(), 0644);
  std::filesystem::copy_file(certFile("client.key"), dir + "/group.key");
  ::chmod((dir + "/group.key").c_str(), 0640);
  // A sound key with an accepted mode that belongs to the server's certificate, so the refusal
  // comes from pairing it with client.pem. It also serves as a file that holds no certificate.
  std::filesystem::copy_file(certFile("server.key"), dir + "/mismatch.key");
  ::chmod((dir + "/mismatch.key").c_str(), 0600);
  // Mode 600 gets the key past the permission check, leaving its encryption as the cause. The
  // paths go to the shell unquoted, so they must hold no spaces.
  std::string encrypt = "openssl pkey -in " + certFile("client.key") + " -aes256 -passout pass:secret -out " + dir +
                        "/encrypted.key 2>/dev/null && chmod 600 " + dir + "/encrypted.key";
  ASSERT_EQ(std::system(encrypt.c_str()), 0);
  // `tls` is filled by position: mode, CA, certificate, key. `error` is the start of the expected
  // message, so a case may give only as much as it wants to pin down.
  struct Case {
    std::string name;
    client::TlsSettings tls;
    std::string error;
  } cases[] = {
      {"world-readable key",
       {TlsMode::Required, "", certFile("client.pem"), dir + "/open.key"},
       "tls key_file open.key: permissions 0644 are too open: a private key must not be accessible by group or "
       "others (chmod 600 open.key)"},
      {"group-readable key",
       {TlsMode::Required, "", certFile("client.pem"), dir + "/group.key"},
       "tls key_file group.key: permissions 0640 are too open"},
      {"missing CA", {TlsMode::VerifyCa, dir + "/nope.pem", "", ""},
       "tls ca_file nope.pem: no such file or directory"},
      {"missing key", {TlsMode::Required, "", certFile("client.pem"), dir + "/gone.key"},
       "tls key_file gone.key: no such file or directory"},
      {"folder as certificate", {TlsMode::Required, "", dir, dir + "/mismatch.key"}, "tls cert_file "},
      {"key of another certificate", {TlsMode::Required, "", certFile("client.pem"), dir + "/mismatch.key"},
       kTlsError},
      {"CA file that holds no certificate", {TlsMode::VerifyCa, dir + "/mismatch.key", "", ""}, kTlsError},
      // Refused at once: no passphrase is asked for on the terminal.
      {"encrypted key", {TlsMode::Required, "", certFile("client.pem"), dir + "/encrypted.key"}, kTlsError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so stray output is reported under the case that caused it.
    testsupport::StderrCapture diagnostics;
    auto pool = client::Pool::open(db.connectionString(), c.tls);
    // Taken before the first assertion on the pool, so a library message or a passphrase prompt on
    // stderr is noticed even if the open wrongly succeeds.
    EXPECT_EQ(diagnostics.take(), "");
    ASSERT_FALSE(pool.ok());
    EXPECT_TRUE(pool.message().starts_with(c.error)) << pool.message();
    EXPECT_EQ(pool.message().find(dir), std::string::npos) << pool.message();
    EXPECT_EQ(pool.message().find("PRIVATE KEY"), std::string::npos) << pool.message();
  }
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Servers, TlsFiles, ::testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

}  // namespace
