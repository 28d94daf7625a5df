// Network faults between the archiver and the server, through a forwarder
// that cuts connections before, during and after a statement's packets,
// delays packets and garbles one: no run reports success over a lost page,
// and the client diagnostics appear on standard error.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "faults/fault_env.h"
#include "support/output.h"
#include "support/proxy.h"
#include "client/pool.h"

namespace {

using namespace std::chrono;
using faults::FaultDatabase;
using testsupport::Expect;
using testsupport::FaultProxy;
using testsupport::Flavour;

constexpr int kRows = 1100;  // per table: pages of 1000, 100 and 0

std::vector<FaultProxy::Fault> faultsFor(int64_t toServer, int64_t toClient, unsigned seed, int rounds) {
  using P = FaultProxy;
  std::mt19937 rng(seed);
  auto pick = [&](int64_t total) { return std::uniform_int_distribution<int64_t>(0, total - 1)(rng); };
  std::vector<P::Fault> out;
  for (int round = 0; round < rounds; ++round) {
    for (P::Dir dir : {P::Dir::ToServer, P::Dir::ToClient})
      for (P::CutAt at : {P::CutAt::Start, P::CutAt::Midway, P::CutAt::End})
        for (int i = 0; i < 3; ++i)
          out.push_back({P::Action::Cut, dir, pick(dir == P::Dir::ToServer ? toServer : toClient), at, {}, 3});
    for (int i = 0; i < 2; ++i) out.push_back({P::Action::Delay, P::Dir::ToClient, pick(toClient), {}, milliseconds(250), 3});
    // The sequence byte: a packet out of order on either side.
    for (int i = 0; i < 2; ++i) out.push_back({P::Action::Flip, P::Dir::ToClient, pick(toClient), {}, {}, 3});
    out.push_back({P::Action::Flip, P::Dir::ToServer, pick(toServer), {}, {}, 3});
  }
  return out;
}

class ProxyFaults : public ::testing::TestWithParam<Flavour> {};

TEST_P(ProxyFaults, NoRunReportsSuccessOverALostPage) {
  const auto& server = testsupport::server(GetParam());
  FaultDatabase db(server, "proxy");
  FaultProxy proxy(server.host, server.port);

  // A clean run through the proxy tells how many packets a run sends.
  db.seed(kRows);
  proxy.arm({});
  auto clean = faults::archiveInProcess(db.connectionString(proxy.port()));
  ASSERT_TRUE(clean.err.empty()) << clean.err;
  const int64_t toServer = proxy.packets(FaultProxy::Dir::ToServer);
  const int64_t toClient = proxy.packets(FaultProxy::Dir::ToClient);
  ASSERT_GT(toServer, 50);

  faults::Figures figures;
  for (const auto& fault : faultsFor(toServer, toClient, faults::faultSeed(), faults::faultRounds())) {
    SCOPED_TRACE(testsupport::describe(fault));
    db.seed(kRows);
    auto before = db.snapshot();
    // The faults count the packets from the first of the run, after the
    // login: the open of a handle itself is no part of the archive.
    proxy.arm({});
    auto pool = client::Pool::open(db.connectionString(proxy.port()));
    ASSERT_TRUE(pool.ok()) << pool.message();
    pool.value()->close();
    proxy.arm(fault);
    auto run = faults::archiveInProcess(db.connectionString(proxy.port()));
    ++figures.cases;
    figures.faults += proxy.fired();
    const std::string out = testsupport::stripColours(run.out);

    auto partial = testsupport::checkInvariant(db.admin(), before, Expect::Partial);
    EXPECT_TRUE(partial.holds()) << partial.summary() << "\n" << out << run.err;
    figures.add(partial);
    if (out.find("invalid connection") != std::string::npos) {
      EXPECT_NE(run.err.find("[mysql] "), std::string::npos) << out << run.err;
    }
    if (fault.action == FaultProxy::Action::Delay) {
      EXPECT_NE(out.find("SLOW SQL >= 200ms"), std::string::npos) << out;
    }

    proxy.arm({});
    auto again = faults::archiveInProcess(db.connectionString());
    auto settled = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
    EXPECT_TRUE(settled.holds()) << settled.summary() << "\nfaulty run:\n" << out << run.err << "\nclean run:\n"
                                 << testsupport::stripColours(again.out);
    figures.add(settled);
  }
  faults::publishFigures("proxy/" + testsupport::flavourName(GetParam()), figures);
}

// Drops the rows of a read.
class Ignore final : public client::RowReader {
 public:
  base::Status onColumns(std::span<const client::ColumnMeta>) override { return {}; }
  base::Status onRow(std::span<const client::ColumnValue>) override { return {}; }
};

TEST_P(ProxyFaults, AConnectionCutWhileIdleIsReplacedAndNamedOnStderr) {
  const auto& server = testsupport::server(GetParam());
  FaultDatabase db(server, "idle");
  FaultProxy proxy(server.host, server.port);
  auto pool = client::Pool::open(db.connectionString(proxy.port()));
  ASSERT_TRUE(pool.ok()) << pool.message();
  proxy.cutAll();
  std::this_thread::sleep_for(milliseconds(100));

  testing::internal::CaptureStderr();
  Ignore rows;
  client::Param one[] = {client::Param::int64(1)};
  auto read = pool.value()->query("SELECT ?", one, rows);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(read.ok()) << read.message();
  EXPECT_NE(err.find("closing bad idle connection: the server closed the connection"), std::string::npos) << err;
  EXPECT_EQ(err.rfind("[mysql] ", 0), 0u) << err;
}

INSTANTIATE_TEST_SUITE_P(Flavours, ProxyFaults, ::testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

}  // namespace
