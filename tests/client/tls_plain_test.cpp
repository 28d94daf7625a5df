// TLS modes against a server that offers no TLS at all: every mode but
// disabled refuses it rather than going on in plain TCP.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client/pool.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace client {
namespace {

using testsupport::Flavour;

struct PlainCase {
  std::string name;
  TlsMode mode;
  std::string error;  // the whole text, or its start for the library's own
};

void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

class TlsAgainstPlainServer : public ::testing::TestWithParam<std::tuple<Flavour, PlainCase>> {
 protected:
  // A real CA, so that nothing but the missing TLS can fail the open.
  static void SetUpTestSuite() {
    certs_ = new testsupport::TempDir();
    std::string make = std::string(ARCHIVER_SOURCE_DIR) + "/scripts/tls_certs.sh " + certs_->path();
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  static testsupport::TempDir* certs_;
};

testsupport::TempDir* TlsAgainstPlainServer::certs_ = nullptr;

TEST_P(TlsAgainstPlainServer, IsRefusedNeverPlain) {
  const auto& [flavour, c] = GetParam();
  testsupport::TestDatabase db(flavour);
  TlsSettings tls{c.mode, certs_->path() + "/ca.pem", "", ""};
  auto pool = Pool::open(db.connectionString(), tls);
  ASSERT_FALSE(pool.ok()) << "a plain connection was accepted";
  EXPECT_TRUE(pool.message().starts_with(c.error)) << pool.message();
}

// MariaDB only: MySQL makes certificates of its own at its first start and
// always offers TLS, so no MySQL server of the suite is a plain one.
INSTANTIATE_TEST_SUITE_P(
    Servers, TlsAgainstPlainServer,
    ::testing::Combine(
        ::testing::Values(Flavour::MariaDB),
        ::testing::Values(
            PlainCase{"Required", TlsMode::Required,
                      "TLS required, but the server did not offer it: the plain connection was closed"},
            PlainCase{"VerifyCa", TlsMode::VerifyCa,
                      "TLS required, but the server did not offer it: the plain connection was closed"},
            PlainCase{"VerifyIdentity", TlsMode::VerifyIdentity,
                      "TLS/SSL error: SSL is required, but the server does not support it"})),
    [](const auto& info) {
      return std::get<1>(info.param).name + "_" + testsupport::flavourName(std::get<0>(info.param));
    });

}  // namespace
}  // namespace client
