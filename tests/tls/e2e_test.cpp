// The built programs with a `tls:` section against the private servers that
// require TLS: the one-shot tool archives over a verified connection, and
// the daemon's start-up probe stops on every setting that cannot be met.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/output.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono;
using namespace testsupport;

std::string certFile(const std::string& name) { return tlsCertDir() + "/" + name; }

// db_config.yml for `db` with `tlsLines` (indented below the section) added.
std::string configWithTls(const TestDatabase& db, const std::string& tlsLines) {
  // The lines are appended as raw text, so they join the section only because configYaml's output
  // ends inside it. Each caller supplies the two-space indent and the final line break itself.
  return configYaml(db.server(), {db.name()}) + tlsLines;
}

// Empty fixture: it only carries the server flavour to the test body through GetParam().
class TlsOnce : public ::testing::TestWithParam<Flavour> {};

TEST_P(TlsOnce, ArchivesOverAVerifiedConnectionWithTheUsualOutput) {
  TestDatabase db(tlsServer(GetParam()));
  // Row seq gets a create_time six days and seq seconds back, so T1200 holds 300 and lies six days
  // and twenty minutes in the past. The whole batch is old enough to be archived.
  db.admin().exec(
      "INSERT INTO pay_details (trade_no, money, create_time) SELECT CONCAT('T', seq), seq / 4, "
      "NOW(3) - INTERVAL 6 DAY - INTERVAL seq SECOND FROM seq_1_to_1200");
  // One fresh row must survive the run; without it, a tool that moved everything would pass as
  // well.
  db.admin().exec("INSERT INTO pay_details (trade_no, create_time) VALUES ('new', NOW())");
  TempDir dir;
  dir.write("db_config.yml", configWithTls(db, "  tls:\n    mode: verify_identity\n    ca_file: " +
                                                   certFile("ca.pem") + "\n"));
  Child once({oncePath()}, dir.path(), testsupport::withoutFixedPauses());
  int st = once.wait(seconds(60));
  EXPECT_EQ(exitCode(st), 0) << once.err();
  EXPECT_EQ(once.err(), "");
  auto items = outputItems(once.out());
  // Asserted rather than expected, because front() and back() on an empty list are undefined.
  ASSERT_FALSE(items.empty()) << once.out();
  EXPECT_EQ(items.front(), "Connect to DB success");
  EXPECT_EQ(items.back(), "Disconnect to DB success");
  // The config names ca.pem by its full path, so this shows that the folder does not reach
  // standard output.
  EXPECT_EQ(once.out().find(tlsCertDir()), std::string::npos);
  // The two counts together show a move: 1200 old rows now sit in the copy table and only the
  // fresh one stays behind.
  EXPECT_EQ(db.admin().count("pay_details"), 1);
  EXPECT_EQ(db.admin().count("pay_details_copy1"), 1200);
}

INSTANTIATE_TEST_SUITE_P(Servers, TlsOnce, ::testing::ValuesIn(allFlavours()),
                         [](const auto& info) { return flavourName(info.param); });

struct ProbeCase {
  std::string name;
  std::string tlsLines;  // below the section; KEY stands for a world-readable copy of the client key
  bool messageEntry;     // a failed open (message entry, then the stop) rather than a configuration stop
  std::string panic;     // the start of the fatal stop's message
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of ProbeCase.
// Failure reports then show the case name instead of a dump of the struct.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class TlsProbe : public ::testing::TestWithParam<std::tuple<Flavour, ProbeCase>> {};

TEST_P(TlsProbe, StopsOnSettingsThatCannotBeMet) {
  const auto& [flavour, c] = GetParam();
  TestDatabase db(tlsServer(flavour));
  TempDir dir;
  std::string lines = c.tlsLines;
  // Only the WorldReadableKey row holds the placeholder. The key is copied into the test's own
  // folder so that the chmod leaves the shared client.key alone, and mode 0644 is the figure the
  // expected message quotes.
  if (auto at = lines.find("KEY"); at != std::string::npos) {
    std::string key = dir.path() + "/client.key";
    std::filesystem::copy_file(certFile("client.key"), key);
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
    lines.replace(at, 3, key);
  }
  dir.write("db_config.yml", configWithTls(db, lines));
  Child daemon({daemonPath()}, dir.path());
  int st = daemon.wait(seconds(30));
  EXPECT_EQ(exitCode(st), 2) << daemon.out() << daemon.err();
  // The refusal of a plain login is worded differently per flavour, so its row holds a marker that
  // is swapped here for the text of the server under test.
  const std::string panic = c.panic == "a plain login" ? testsupport::plainLoginRefusal(flavour) : c.panic;
  // Only the start is compared, which lets a row such as "TLS/SSL error: " leave the library's own
  // wording open.
  EXPECT_TRUE(daemon.err().starts_with("panic: " + panic)) << daemon.err();
  // A failed open is logged to standard output before the panic, with the same text after the
  // prefix. A configuration stop comes earlier and must leave standard output empty.
  if (c.messageEntry) {
    std::string out = stripColours(daemon.out());
    EXPECT_NE(out.find("[error] failed to initialize database, got error " + panic), std::string::npos) << out;
  } else {
    EXPECT_EQ(daemon.out(), "");
  }
  EXPECT_EQ(daemon.out().find("Connect to DB success"), std::string::npos);
  // Both folders matter: the copied key lies in the temporary one, the other certificates in the
  // shared one. Messages may name client.key but not where it is.
  for (const std::string& folder : {tlsCertDir(), dir.path()}) {
    EXPECT_EQ(daemon.out().find(folder), std::string::npos) << daemon.out();
    EXPECT_EQ(daemon.err().find(folder), std::string::npos) << daemon.err();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, TlsProbe,
    ::testing::Combine(
        ::testing::ValuesIn(allFlavours()),
        ::testing::Values(
            // see plainLoginRefusal()
            ProbeCase{"DisabledIsRefusedByTheServer", "  tls:\n    mode: disabled\n", true, "a plain login"},
            ProbeCase{"WorldReadableKey",
                      "  tls:\n    mode: required\n    cert_file: " + certFile("client.pem") + "\n    key_file: KEY\n",
                      true,
                      "tls key_file client.key: permissions 0644 are too open: a private key must not be "
                      "accessible by group or others (chmod 600 client.key)\n"},
            ProbeCase{"AnotherCa", "  tls:\n    mode: verify_ca\n    ca_file: " + certFile("other-ca.pem") + "\n",
                      true, "TLS/SSL error: "},
            ProbeCase{"UnknownMode", "  tls:\n    mode: optional\n", false, "config.Tls.Mode is not valid: "},
            ProbeCase{"VerifyWithoutCa", "  tls:\n    mode: verify_identity\n", false,
                      "config.Tls.CaFile is empty: tls mode verify_identity needs ca_file\n"},
            ProbeCase{"TlsNotAMapping", "  tls: required\n", false,
                      "yaml: unmarshal errors:\n\t  line 9: cannot unmarshal !!str `required` into db.TlsInfo\n"})),
    [](const auto& info) {
      // gtest needs unique names of letters, digits and underscores, hence the flavour suffix, as
      // in UnknownMode_ followed by the flavour.
      return std::get<1>(info.param).name + "_" + flavourName(std::get<0>(info.param));
    });

}  // namespace
