// The `tls:` key of the selected section: how it decodes, and which
// settings it gives or why it is refused before any connection is made.
#include <gtest/gtest.h>

#include <string>

#include "archive/tls_settings.h"
#include "config/db_config.h"

namespace {

using client::TlsMode;

// Decodes a minimal prod section with the given lines added at its end; they need a two-space
// indent to belong to prod. A decode failure is recorded with EXPECT, since ASSERT cannot be used
// in a function that returns a value, and the caller goes on with an empty ConnectInfo instead of
// reading a missing one.
config::ConnectInfo decodedProd(const std::string& tlsYaml) {
  auto cfg = config::decodeConfig("env: prod\nprod:\n  host: h\n  dbs: [a]\n" + tlsYaml);
  EXPECT_TRUE(cfg.ok()) << cfg.message();
  return cfg.ok() && cfg->Prod ? *cfg->Prod : config::ConnectInfo{};
}

// The three YAML spellings, plain, single-quoted and double-quoted, must all give the bare text.
// The paths stay untouched here, relative or absolute.
TEST(TlsKey, DecodesEveryValueAsWritten) {
  config::ConnectInfo info = decodedProd(
      "  tls:\n    mode: verify_identity\n    ca_file: /etc/a/ca.pem\n    cert_file: 'c.pem'\n"
      "    key_file: \"k.key\"\n");
  // Stops the test before the dereference below if the key was not decoded.
  ASSERT_TRUE(info.Tls);
  EXPECT_EQ(*info.Tls, (config::TlsInfo{"verify_identity", "/etc/a/ca.pem", "c.pem", "k.key"}));
}

// The tilde is YAML's null, so writing the key without a value counts the same as leaving it out.
TEST(TlsKey, AbsentOrNullLeavesItAbsent) {
  EXPECT_FALSE(decodedProd("").Tls);
  EXPECT_FALSE(decodedProd("  tls: ~\n").Tls);
}

TEST(TlsKey, WrongKindsAreUnmarshalErrors) {
  auto scalar = config::decodeConfig("env: prod\nprod:\n  tls: required\n");
  ASSERT_FALSE(scalar.ok());
  EXPECT_EQ(scalar.message(), "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `required` into db.TlsInfo");
  auto list = config::decodeConfig("env: prod\nprod:\n  tls:\n    mode: [required]\n    mode: x\n");
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.message(), "yaml: unmarshal errors:\n  line 5: mapping key \"mode\" already defined at line 4");
}

// One row of the table below: a piece of YAML with either the exact refusal or the settings it
// must produce.
struct SettingsCase {
  std::string name;
  std::string tlsYaml;          // lines below "prod:", or "" for no tls key
  std::string error;            // "" when accepted
  // The default lets refusal rows leave this out. Accepted rows that give {} expect a
  // default-built TlsSettings.
  client::TlsSettings want{};   // when accepted
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class TlsSettingsOf : public ::testing::TestWithParam<SettingsCase> {};

// Runs decoding and tlsSettingsOf in sequence. The YAML must decode in each row, because a decode
// error already fails inside decodedProd; the refusals tested here come from the second step.
TEST_P(TlsSettingsOf, GivesTheSettingsOrTheStop) {
  const SettingsCase& c = GetParam();
  auto tls = archive::tlsSettingsOf(decodedProd(c.tlsYaml));
  // A refused result has no value to compare, so this branch returns before value() is reached.
  if (!c.error.empty()) {
    ASSERT_FALSE(tls.ok());
    EXPECT_EQ(tls.message(), c.error);
    return;
  }
  ASSERT_TRUE(tls.ok()) << tls.message();
  EXPECT_EQ(tls.value(), c.want);
}

// The expected settings list mode, CA, certificate, key and then the server's public key, which is
// written beside tls and not below it. Certificate and key are only accepted as a pair, and both
// verify modes need a CA. VerifyIdentityWithoutCa lacks the CA and the key at once and expects the
// CA message, which fixes the order of those two checks. Disabled drops the ca_file it was given,
// yet keeps the public key.
INSTANTIATE_TEST_SUITE_P(
    Cases, TlsSettingsOf,
    ::testing::Values(
        // As MySQL's own clients: TLS whenever the server offers it.
        SettingsCase{"NoTlsKeyPrefersTls", "", "", {TlsMode::Preferred, "", "", ""}},
        SettingsCase{"EmptyTlsPrefersTls", "  tls: {}\n", "", {TlsMode::Preferred, "", "", ""}},
        SettingsCase{"Preferred", "  tls:\n    mode: preferred\n", "", {TlsMode::Preferred, "", "", ""}},
        SettingsCase{"PreferredWithClientCertificate",
                     "  tls:\n    mode: preferred\n    cert_file: c.pem\n    key_file: c.key\n", "",
                     {TlsMode::Preferred, "", "c.pem", "c.key"}},
        SettingsCase{"DisabledIsPlainTcp", "  tls:\n    mode: disabled\n", "", {}},
        SettingsCase{"DisabledIgnoresItsFiles", "  tls:\n    mode: disabled\n    ca_file: ca.pem\n", "", {}},
        SettingsCase{"Required", "  tls:\n    mode: required\n", "", {TlsMode::Required, "", "", ""}},
        SettingsCase{"VerifyCa", "  tls:\n    mode: verify_ca\n    ca_file: /x/ca.pem\n", "",
                     {TlsMode::VerifyCa, "/x/ca.pem", "", ""}},
        SettingsCase{"VerifyIdentityWithClientCertificate",
                     "  tls:\n    mode: verify_identity\n    ca_file: ca.pem\n    cert_file: c.pem\n"
                     "    key_file: c.key\n",
                     "",
                     {TlsMode::VerifyIdentity, "ca.pem", "c.pem", "c.key"}},
        SettingsCase{"ModeIsCaseSensitive", "  tls:\n    mode: Required\n",
                     "config.Tls.Mode is not valid: \"Required\" is none of disabled, preferred, required, "
                     "verify_ca, verify_identity"},
        SettingsCase{"UnknownMode", "  tls:\n    mode: optional\n",
                     "config.Tls.Mode is not valid: \"optional\" is none of disabled, preferred, required, "
                     "verify_ca, verify_identity"},
        SettingsCase{"FilesWithoutMode", "  tls:\n    ca_file: ca.pem\n",
                     "config.Tls.Mode is empty: tls names files but no mode (disabled, preferred, required, "
                     "verify_ca or verify_identity)"},
        SettingsCase{"VerifyCaWithoutCa", "  tls:\n    mode: verify_ca\n",
                     "config.Tls.CaFile is empty: tls mode verify_ca needs ca_file"},
        SettingsCase{"VerifyIdentityWithoutCa", "  tls:\n    mode: verify_identity\n    cert_file: c.pem\n",
                     "config.Tls.CaFile is empty: tls mode verify_identity needs ca_file"},
        SettingsCase{"CertWithoutKey", "  tls:\n    mode: required\n    cert_file: c.pem\n",
                     "config.Tls.KeyFile is empty: tls cert_file needs key_file"},
        SettingsCase{"KeyWithoutCert", "  tls:\n    mode: required\n    key_file: c.key\n",
                     "config.Tls.CertFile is empty: tls key_file needs cert_file"},
        // The server's public key rides along in every mode.
        SettingsCase{"PublicKeyWithoutTls", "  server_public_key: /k/pub.pem\n", "",
                     {TlsMode::Preferred, "", "", "", "/k/pub.pem"}},
        SettingsCase{"PublicKeyWithDisabledTls", "  server_public_key: pub.pem\n  tls:\n    mode: disabled\n", "",
                     {TlsMode::Disabled, "", "", "", "pub.pem"}},
        SettingsCase{"PublicKeyWithTls", "  server_public_key: pub.pem\n  tls:\n    mode: required\n", "",
                     {TlsMode::Required, "", "", "", "pub.pem"}}),
    [](const auto& info) { return info.param.name; });

// withoutPaths looks for the paths held in the settings and leaves the rest of the text as it is.
// The CA path occurs twice and both are shortened, the quotes around the key's name stay, and the
// certificate's path, which the text lacks, changes nothing.
TEST(TlsSettings, PathsInLibraryTextsAreCutToFileNames) {
  client::TlsSettings tls{TlsMode::VerifyCa, "/etc/secret/ca.pem", "/etc/secret/c.pem", "/etc/secret/c.key"};
  EXPECT_EQ(client::withoutPaths("File '/etc/secret/c.key' not found; /etc/secret/ca.pem /etc/secret/ca.pem", tls),
            "File 'c.key' not found; ca.pem ca.pem");
  // A text that names none of the configured files must come back unchanged, including the slash
  // in "TLS/SSL".
  EXPECT_EQ(client::withoutPaths("TLS/SSL error: key values mismatch", tls), "TLS/SSL error: key values mismatch");
}

}  // namespace
