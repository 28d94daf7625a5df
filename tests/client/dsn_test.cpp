// Pure reading rules: connection strings, addresses, version answers and
// error texts.
#include <gtest/gtest.h>

#include "client/dsn.h"
#include "client/errors.h"
#include "client/pool.h"
#include "client/version.h"
#include "support/case_name.h"

namespace client {
namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

struct GoodCase {
  std::string text;
  std::string user, password, addr, db;
  Options options;
};

void PrintTo(const GoodCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class ClientDsnReads : public testing::TestWithParam<GoodCase> {};

TEST_P(ClientDsnReads, IntoItsParts) {
  const GoodCase& c = GetParam();
  auto dsn = parseDsn(c.text);
  ASSERT_TRUE(dsn.ok()) << dsn.message();
  EXPECT_EQ(dsn->user, c.user);
  EXPECT_EQ(dsn->password, c.password);
  EXPECT_EQ(dsn->net, "tcp");
  EXPECT_EQ(dsn->addr, c.addr);
  EXPECT_EQ(dsn->dbName, c.db);
  EXPECT_EQ(dsn->options, c.options);
}

const Options kStandard = {{"charset", "utf8mb4"}, {"parseTime", "True"}, {"loc", "Local"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientDsnReads,
    testing::Values(
        GoodCase{"root:pw@tcp(127.0.0.1:3306)/shop?charset=utf8mb4&parseTime=True&loc=Local", "root", "pw",
                 "127.0.0.1:3306", "shop", kStandard},
        // The password is everything between the first ":" and the last "@".
        GoodCase{"app:p@ss:w/rd?&x=1@tcp(db.example:3307)/shop?charset=utf8mb4&parseTime=True&loc=Local", "app",
                 "p@ss:w/rd?&x=1", "db.example:3307", "shop", kStandard},
        GoodCase{"app:(x)@tcp(h:1)/d", "app", "(x)", "h:1", "d", {}},
        GoodCase{"app:@tcp(h:1)/d", "app", "", "h:1", "d", {}},
        GoodCase{"app@tcp(h:1)/d", "app", "", "h:1", "d", {}},
        GoodCase{"tcp(h:1)/d", "", "", "h:1", "d", {}},
        GoodCase{"u:p@tcp([::1]:3306)/d", "u", "p", "[::1]:3306", "d", {}},
        // Percent-decoded database name; "?" ends it.
        GoodCase{"u:p@tcp(h:1)/my%20db%c3%a9?loc=Local", "u", "p", "h:1", "my db\xc3\xa9", {{"loc", "Local"}}},
        GoodCase{"u:p@tcp(h:1)/", "u", "p", "h:1", "", {}},
        GoodCase{"u:p@tcp(h:1)/d?", "u", "p", "h:1", "d", {}},
        // Values are percent-decoded; empty pieces are skipped.
        GoodCase{"u:p@tcp(h:1)/d?loc=%4Cocal&&parseTime=1&", "u", "p", "h:1", "d",
                 {{"loc", "Local"}, {"parseTime", "1"}}},
        // A file name, its slashes escaped.
        GoodCase{"u:p@tcp(h:1)/d?serverPublicKey=%2Fetc%2Fdb%20archiver%2Fkey.pem", "u", "p", "h:1", "d",
                 {{"serverPublicKey", "/etc/db archiver/key.pem"}}}),
    [](const testing::TestParamInfo<GoodCase>& p) { return testsupport::caseName(p.index, p.param.text); });

struct BadCase {
  std::string text;
  std::string error;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class ClientDsnRefuses : public testing::TestWithParam<BadCase> {};

TEST_P(ClientDsnRefuses, WithAClearError) {
  auto dsn = parseDsn(GetParam().text);
  ASSERT_FALSE(dsn.ok());
  EXPECT_EQ(dsn.message(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientDsnRefuses,
    testing::Values(
        BadCase{"u:p@tcp(h:1)", "invalid DSN: missing the slash separating the database name"},
        BadCase{"", "invalid DSN: missing the slash separating the database name"},
        BadCase{"u:p@tcp(h:1/d", "invalid DSN: network address not terminated (missing closing brace)"},
        // The "/" inside the option value is taken as the last one.
        BadCase{"u:p@tcp(h:1)/d?loc=Europe/Paris", "invalid DSN: did you forget to escape a param value?"},
        BadCase{"u:p@h:1/d", "invalid DSN: the network address must be written as tcp(host:port)"},
        BadCase{"u:p@/d", "invalid DSN: the network address must be written as tcp(host:port)"},
        BadCase{"u:p@unix(/tmp/s)/d", "invalid DSN: unsupported network \"unix\" (supported: tcp)"},
        BadCase{"u:p@udp(h:1)/d", "invalid DSN: unsupported network \"udp\" (supported: tcp)"},
        BadCase{"u:p@tcp(h)/d", "invalid DSN: missing port in address \"h\""},
        BadCase{"u:p@tcp(h:)/d", "invalid DSN: invalid port \"\" in address \"h:\""},
        BadCase{"u:p@tcp(::1:3306)/d", "invalid DSN: an IPv6 host must be written in square brackets: \"::1:3306\""},
        // A host written with its port, as db_config.yml's `host: 127.0.0.1:3306` gives it.
        BadCase{"u:p@tcp(127.0.0.1:3306:3306)/d",
                "invalid DSN: the host \"127.0.0.1:3306\" holds a port; the port belongs in `port`, the host alone in `host`"},
        BadCase{"u:p@tcp(db.example:3306:3306)/d",
                "invalid DSN: the host \"db.example:3306\" holds a port; the port belongs in `port`, the host alone in `host`"},
        // A NUL byte would cut the value where the client library reads it.
        BadCase{"u:p@tcp(h:1)/t1%00x", "invalid DSN: the database name holds a NUL byte"},
        BadCase{std::string("u:p@tcp(127.0.0.1\0evil:1)/d", 27), "invalid DSN: the host holds a NUL byte"},
        BadCase{std::string("u:pw\0x@tcp(h:1)/d", 18), "invalid DSN: the user name or password holds a NUL byte"},
        BadCase{"u:p@tcp(h:1)/a%2Fb", "invalid DSN: the database name \"a/b\" holds a \"/\""},
        BadCase{"u:p@tcp(h:1)/a%zz", "invalid DSN: invalid escape \"%zz\" in database name \"a%zz\""},
        BadCase{"u:p@tcp(h:1)/a%4", "invalid DSN: invalid escape \"%4\" in database name \"a%4\""},
        BadCase{"u:p@tcp(h:1)/d?loc=%", "invalid DSN: invalid escape \"%\" in the value of option loc \"%\""},
        BadCase{"u:p@tcp(h:1)/d?charset=latin1",
                "invalid DSN: unsupported value \"latin1\" for charset (supported: utf8mb4)"},
        BadCase{"u:p@tcp(h:1)/d?parseTime=false",
                "invalid DSN: unsupported value \"false\" for parseTime (supported: true)"},
        BadCase{"u:p@tcp(h:1)/d?loc=UTC", "invalid DSN: unsupported value \"UTC\" for loc (supported: Local)"},
        BadCase{"u:p@tcp(h:1)/d?serverPublicKey=",
                "invalid DSN: unsupported value \"\" for serverPublicKey (supported: a file name without NUL)"},
        BadCase{"u:p@tcp(h:1)/d?timeout=5s", "invalid DSN: unknown option \"timeout\""},
        BadCase{"u:p@tcp(h:1)/d?parseTime", "invalid DSN: option \"parseTime\" has no value"}),
    [](const testing::TestParamInfo<BadCase>& p) { return testsupport::caseName(p.index, p.param.text); });

struct AddressCase {
  std::string addr;
  std::string host;
  unsigned port;  // 0: refused
};

TEST(ClientSplitHostPort, ByTheLastColonOutsideBrackets) {
  const AddressCase cases[] = {
      {"127.0.0.1:3306", "127.0.0.1", 3306}, {"localhost:1", "localhost", 1},
      {"[::1]:3307", "::1", 3307},           {"[fe80::1%eth0]:65535", "fe80::1%eth0", 65535},
      {"h:0", "", 0},                        {"h:65536", "", 0},
      {"h:12a", "", 0},                      {"h:-1", "", 0},
      {":3306", "", 0},                      {"[::1]", "", 0},
      {"[::1:3306", "", 0},                  {"h", "", 0},
  };
  for (const auto& c : cases) {
    auto hp = splitHostPort(c.addr);
    if (c.port == 0) {
      EXPECT_FALSE(hp.ok()) << c.addr;
      continue;
    }
    ASSERT_TRUE(hp.ok()) << c.addr << ": " << hp.message();
    EXPECT_EQ(hp->host, c.host) << c.addr;
    EXPECT_EQ(hp->port, c.port) << c.addr;
  }
}

TEST(ClientServerVersion, NamesMariaDbWithReturning) {
  const std::pair<std::string, bool> cases[] = {
      {"10.11.6-MariaDB-0+deb12u1", true},
      {"10.5.0-MariaDB", true},
      {"10.5-MariaDB", true},
      {"10.4.32-MariaDB", false},
      {"10-MariaDB", false},
      {"11.0.2-MariaDB", true},
      {"5.5.5-10.11.6-MariaDB", true},
      {"5.5.5-10.4.1-MariaDB", false},
      {"9.9.9-MariaDB", false},
      {"8.0.36", false},
      {"10.11.6", false},  // no MariaDB in the answer
      {"MariaDB", false},
  };
  for (const auto& [version, expected] : cases) EXPECT_EQ(versionSupportsReturning(version), expected) << version;
}

TEST(ClientErrorText, ServerErrorsCarryNumberAndState) {
  EXPECT_EQ(serverErrorText(1045, "28000", "Access denied for user 'a'@'h' (using password: YES)"),
            "Error 1045 (28000): Access denied for user 'a'@'h' (using password: YES)");
  EXPECT_EQ(serverErrorText(1105, "", "unknown"), "Error 1105: unknown");
  EXPECT_TRUE(isClientError(2013));
  EXPECT_TRUE(isClientError(5010));
  EXPECT_FALSE(isClientError(1045));
  EXPECT_FALSE(isClientError(4031));  // a newer server's own number
}

TEST(ClientErrorText, PacketLimitIs64MiB) {
  EXPECT_TRUE(checkPacketSize(kMaxPacket).ok());
  auto st = checkPacketSize(kMaxPacket + 1);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message().rfind("packet for query is too large", 0), 0u) << st.message();
}

}  // namespace
}  // namespace client
