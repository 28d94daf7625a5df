// The cluster throttle on the chunks of a table, its figures from a status
// source of the test's own (a cluster's queues cannot be grown on cue on a
// single server): a table held back waits, one line per wait and holder,
// and goes on once the cluster keeps up; a table held back the most allowed
// in all stops with its rows left, which the next run archives.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "archive/db_manager.h"
#include "archive/run_context.h"
#include "chunked/orders_only.h"
#include "config/db_config.h"
#include "faults/fault_env.h"
#include "mover/chunked_archiver.h"
#include "mover/cluster_throttle.h"
#include "support/invariant.h"
#include "support/output.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono;
using faults::FaultDatabase;
using mover::ClusterLook;
using testsupport::Expect;
using testsupport::Flavour;

const base::SysTime kCutoff = sys_days(year(2026) / 12 / 15);

// Pauses that take no time: the waits add up without time passing.
class NoPauses final : public base::Clock {
 public:
  base::SysTime now() override { return base::realClock().now(); }
  void sleepFor(milliseconds) override {}
};

// The looks it is given, in order, then the last one for ever.
class ScriptedStatus final : public mover::ClusterStatus {
 public:
  explicit ScriptedStatus(std::vector<ClusterLook> looks) : looks_(std::move(looks)) {}
  base::Result<ClusterLook> look() override {
    std::lock_guard<std::mutex> lock(m_);
    ++asked_;
    return looks_[std::min(next_++, looks_.size() - 1)];
  }
  size_t asked() {
    std::lock_guard<std::mutex> lock(m_);
    return asked_;
  }

 private:
  std::mutex m_;
  std::vector<ClusterLook> looks_;
  size_t next_ = 0, asked_ = 0;
};

ClusterLook galera(long long queue, long long pausedNs) {
  ClusterLook l;
  l.kind = ClusterLook::Kind::Galera;
  l.receiveQueue = queue;
  l.pausedNs = pausedNs;
  return l;
}
ClusterLook group(long long applier, long long certification) {
  ClusterLook l;
  l.kind = ClusterLook::Kind::GroupReplication;
  l.members = {{"127.0.0.1:3306", 0, 0}, {"127.0.0.1:3307", applier, certification}};
  return l;
}

struct ThrottledRun {
  mover::TableOutcome outcome;
  std::string out;
};

ThrottledRun chunkOrdersThrottled(FaultDatabase& db, mover::ClusterThrottle& throttle, int workers) {
  ThrottledRun run;
  auto pool = client::Pool::open(db.connectionString());
  EXPECT_TRUE(pool.ok()) << (pool.ok() ? "" : pool.message());
  if (!pool.ok()) return run;
  mover::ChunkPlan plan;
  plan.chunkRows = 100;
  plan.workers = workers;
  plan.cluster = &throttle;
  {
    testsupport::StdoutCapture capture;
    run.outcome = mover::chunkOrders(mover::DbHandle(pool.value(), db.name()), kCutoff, plan);
    run.out = testsupport::stripColours(capture.take());
  }
  pool.value()->close();
  return run;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct WaitCase {
  std::string name;
  std::vector<ClusterLook> looks;  // the last one keeps up
  std::string why;                 // of the wait line
};

class ClusterThrottle : public ::testing::TestWithParam<Flavour> {};

TEST_P(ClusterThrottle, ChunksWaitWhileTheClusterIsBehindAndGoOnOnceItKeepsUp) {
  const WaitCase cases[] = {
      {"receive queue", {galera(120, 0), galera(130, 0), galera(3, 0)}, "receive queue 120 > 100"},
      // The first look takes the counter; 0.4 s paused by the second.
      {"flow control", {galera(0, 5'000'000'000), galera(0, 5'400'000'000), galera(0, 5'400'000'000)},
       "flow control paused 0.4 s in the last second"},
      {"applier queue", {group(250, 0), group(101, 0), group(100, 0)}, "member 127.0.0.1:3307 applier queue 250 > 100"},
      {"certification queue", {group(0, 400), group(0, 0)}, "member 127.0.0.1:3307 certification queue 400 > 100"},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    FaultDatabase db(testsupport::server(GetParam()), "ct");
    chunkedtest::seedOrdersOnly(db, 1000);
    const testsupport::Snapshot before = db.snapshot();
    ScriptedStatus status(c.looks);
    NoPauses clock;
    mover::ClusterThrottle throttle(status, 100, clock, seconds(600));
    const ThrottledRun run = chunkOrdersThrottled(db, throttle, 2);
    const std::string waiting = db.name() + ".orders: waiting for the cluster (";
    EXPECT_NE(run.out.find(waiting + c.why + ")\n"), std::string::npos) << run.out;
    // One line per wait and holder, not per look.
    EXPECT_EQ(count(run.out, waiting), 1u) << run.out;
    EXPECT_EQ(run.out.find("still behind"), std::string::npos) << run.out;
    EXPECT_FALSE(run.outcome.left) << run.out;
    EXPECT_EQ(run.outcome.deleted, 1000u);
    EXPECT_GE(status.asked(), c.looks.size());
    auto report = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
    EXPECT_TRUE(report.holds()) << report.summary();
  }
}

TEST_P(ClusterThrottle, ATableBehindTheMostAllowedStopsWithItsRowsLeft) {
  FaultDatabase db(testsupport::server(GetParam()), "cs");
  chunkedtest::seedOrdersOnly(db, 1000);
  const testsupport::Snapshot before = db.snapshot();
  NoPauses clock;
  {
    ScriptedStatus behind({galera(120, 0)});
    mover::ClusterThrottle throttle(behind, 100, clock, seconds(3));
    const ThrottledRun run = chunkOrdersThrottled(db, throttle, 2);
    EXPECT_NE(run.out.find(db.name() + ".orders: waiting for the cluster (receive queue 120 > 100)\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(db.name() +
                           ".orders: cluster still behind after 3 s (receive queue 120 > 100); rows left for the next run"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(run.outcome.left) << run.out;
    EXPECT_EQ(run.outcome.deleted, 0u);
    auto partial = testsupport::checkInvariant(db.admin(), before, Expect::Partial);
    EXPECT_TRUE(partial.holds()) << partial.summary();
    EXPECT_EQ(partial.archived, 0);
  }
  // The next run, with the cluster keeping up, archives what was left.
  ScriptedStatus healthy({galera(0, 0)});
  mover::ClusterThrottle throttle(healthy, 100, clock, seconds(3));
  const ThrottledRun run = chunkOrdersThrottled(db, throttle, 1);
  EXPECT_EQ(run.out.find("waiting for the cluster"), std::string::npos) << run.out;
  EXPECT_FALSE(run.outcome.left) << run.out;
  EXPECT_EQ(run.outcome.deleted, 1000u);
  auto settled = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
  EXPECT_TRUE(settled.holds()) << settled.summary();
}

// A single server is no cluster member: the key holds nothing back, and the
// database's start says so once.
TEST_P(ClusterThrottle, OnAServerOfItsOwnHoldsNothingBackAndSaysSoOnce) {
  FaultDatabase db(testsupport::server(GetParam()), "cn");
  db.seed(200);
  const testsupport::Snapshot before = db.snapshot();
  auto pool = client::Pool::open(db.connectionString());
  ASSERT_TRUE(pool.ok()) << pool.message();
  config::ArchiveSettings settings;
  settings.mode = config::ArchiveMode::Chunked;
  settings.chunkRows = 100;
  settings.maxClusterQueue = 1;
  NoPauses clock;
  archive::RunContext env;
  env.clock = &clock;
  env.tablePause = milliseconds(0);
  std::vector<mover::TableOutcome> tables;
  std::string out;
  {
    testsupport::StdoutCapture capture;
    tables = archive::archiveDatabaseChunked(mover::DbHandle(pool.value(), db.name()),
                                             sys_days(year(2026) / 12 / 20) + hours(4), settings, env);
    out = testsupport::stripColours(capture.take());
  }
  pool.value()->close();
  const std::string line = db.name() + ": the server is no cluster member; max_cluster_queue holds nothing back\n";
  EXPECT_EQ(count(out, line), 1u) << out;
  EXPECT_EQ(out.find("waiting for the cluster"), std::string::npos) << out;
  ASSERT_EQ(tables.size(), 5u) << out;
  for (const mover::TableOutcome& t : tables) EXPECT_FALSE(t.left) << t.table << "\n" << out;
  auto report = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
  EXPECT_TRUE(report.holds()) << report.summary();
}

INSTANTIATE_TEST_SUITE_P(Flavours, ClusterThrottle, ::testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

}  // namespace
