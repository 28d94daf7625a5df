// A table waits for its replicas at most max_replica_wait seconds in all:
// then it stops with one line naming the replica and its last state, the
// run goes on with the next table, exits 1 and its metrics say the tables
// left rows. A clean follow-up run archives everything, every row once.
#include <gtest/gtest.h>

#include <functional>

#include "mover/chunked_archiver.h"
#include "archive/db_manager.h"
#include "chunked/replicated_pair.h"
#include "faults/fault_env.h"
#include "support/metrics_samples.h"
#include "support/output.h"

namespace {

using namespace std::chrono;
using testsupport::Expect;
using testsupport::Flavour;

// A local port that nothing listens on.
int closedPort() {
  const auto& s = testsupport::server(Flavour::MariaDB);
  return s.port == 1 ? 2 : 1;
}

std::string chunkedWith(const std::string& address, const std::string& metrics) {
  return "  metrics_file: " + metrics + "\n  archive:\n    mode: chunked\n    chunk_rows: 100\n" +
         (address.empty() ? "" : "    replicas: [\"" + address + "\"]\n    max_replica_wait: 2\n");
}

// One run that finds the replica at `address` behind for good, then a
// follow-up run after `mend` (with the replica still watched unless
// `watchAfterMend` is false). `state` is what the stop lines name.
void everyTableStopsThenTheFollowUpArchives(faults::FaultDatabase& db, const std::string& address,
                                            const std::string& state, const std::function<void()>& mend,
                                            bool watchAfterMend) {
  db.seed(300);
  const testsupport::Snapshot before = db.snapshot();
  testsupport::TempDir dir;
  const std::string metrics = dir.path() + "/metrics.prom";
  dir.write("db_config.yml", db.config() + chunkedWith(address, metrics));

  auto run = faults::startOnce(dir);
  const int status = run->wait(seconds(120));
  const std::string out = testsupport::stripColours(run->out());
  EXPECT_EQ(testsupport::exitCode(status), 1) << out << run->err();
  for (const char* table : {"orders", "pay_details", "user_money_details", "disc_spinning_record", "cash_out"}) {
    SCOPED_TRACE(table);
    const std::string label = db.name() + "." + table;
    const std::string stopped =
        label + ": replica " + address + " still lagging after 2 s (" + state + "); rows left for the next run\n";
    EXPECT_NE(out.find(label + ": waiting for replica " + address + " ("), std::string::npos) << out;
    EXPECT_NE(out.find(stopped), std::string::npos) << out;
    // The stop is the table's one line: no chunk, no second reason.
    EXPECT_EQ(out.find(std::string(table) + ": chunk"), std::string::npos) << out;
    auto samples = testsupport::metricSamples(testsupport::readTextFile(metrics));
    EXPECT_EQ(samples[testsupport::tableSeries("db_archiver_rows_left", db.name(), table)], "1");
  }
  EXPECT_EQ(out.find("index: 0, timeNow: " + std::string(faults::kCutoffText) + " ,orders count: 100,"),
            std::string::npos)
      << "no chunk moves while the replica lags\n"
      << out;
  auto partial = testsupport::checkInvariant(db.admin(), before, Expect::Partial);
  EXPECT_TRUE(partial.holds()) << partial.summary();
  EXPECT_EQ(partial.archived, 0);

  mend();
  dir.write("db_config.yml", db.config() + chunkedWith(watchAfterMend ? address : "", metrics));
  auto followUp = faults::startOnce(dir);
  EXPECT_EQ(testsupport::exitCode(followUp->wait(seconds(120))), 0) << followUp->out() << followUp->err();
  auto settled = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
  EXPECT_TRUE(settled.holds()) << settled.summary();
  EXPECT_EQ(settled.archived, static_cast<long>(before.oldRows()));
}

class ReplicaWaitLimit : public ::testing::TestWithParam<Flavour> {};

// A decommissioned replica still listed: its address refuses every
// connection. The follow-up run no longer lists it.
TEST_P(ReplicaWaitLimit, AReplicaThatNeverAnswers) {
  faults::FaultDatabase db(testsupport::server(GetParam()), "gone");
  const std::string address = "127.0.0.1:" + std::to_string(closedPort());
  everyTableStopsThenTheFollowUpArchives(db, address, "unreachable", [] {}, false);
}

// MariaDB multi-source replication (SHOW ALL REPLICAS STATUS and named
// connections are MariaDB syntax): the replica's default channel is caught
// up while its channel "b", from a second primary, has its SQL thread
// stopped. The replica counts as behind until that channel runs again.
TEST(ReplicaWaitLimitMariaDB, AReplicaWithOneOfTwoChannelsStopped) {
  chunkedtest::ReplicatedPair pair(Flavour::MariaDB);
  pair.addSource("b");
  faults::FaultDatabase db(pair.primary, "chan");
  testsupport::AdminConn replicaRoot(pair.replica);
  replicaRoot.exec("STOP SLAVE 'b' SQL_THREAD");
  const std::string address = "127.0.0.1:" + std::to_string(pair.replica.port);
  everyTableStopsThenTheFollowUpArchives(
      db, address, "channel b: replication stopped", [&] { replicaRoot.exec("START SLAVE 'b' SQL_THREAD"); }, true);
  pair.catchUp();
  testsupport::AdminConn onReplica(pair.replica, db.name());
  for (const auto& t : testsupport::archivedTables())
    EXPECT_EQ(chunkedtest::allRows(onReplica, t.copy, t.key), chunkedtest::allRows(db.admin(), t.copy, t.key))
        << t.copy;
}

class NoWaitClock final : public base::Clock {
 public:
  base::SysTime now() override { return sys_days(year(2026) / 12 / 20) + hours(4); }
  void sleepFor(milliseconds) override {}
};

// Replicas listed, but no section to ask them with (no configuration
// loaded): the database is not archived unwatched; it says so and leaves
// its five tables.
TEST(ReplicaWaitLimitInProcess, ReplicasThatCannotBeWatchedStopTheDatabase) {
  faults::FaultDatabase db(testsupport::server(Flavour::MariaDB), "unwatched");
  db.seed(50);
  const testsupport::Snapshot before = db.snapshot();
  auto pool = client::Pool::open(db.connectionString());
  ASSERT_TRUE(pool.ok()) << pool.message();
  config::ArchiveSettings settings;
  settings.mode = config::ArchiveMode::Chunked;
  settings.replicas = {config::ReplicaAddress{"127.0.0.1", 3306, "127.0.0.1:3306"}};
  NoWaitClock clock;
  archive::RunContext env;
  env.clock = &clock;
  std::vector<mover::TableOutcome> tables;
  std::string out;
  {
    testsupport::StdoutCapture capture;
    tables = archive::archiveDatabaseChunked(mover::DbHandle(pool.value(), db.name()),
                                             sys_days(year(2026) / 12 / 20) + hours(4), settings, env);
    out = capture.take();
  }
  pool.value()->close();
  EXPECT_EQ(out, db.name() + ": chunked archive, 1000 rows per transaction\n" + db.name() +
                     ": the replicas cannot be watched: config is nil; nothing archived\n");
  ASSERT_EQ(tables.size(), 5u);
  for (const mover::TableOutcome& t : tables) {
    EXPECT_TRUE(t.left) << t.table;
    EXPECT_EQ(t.copied, 0u) << t.table;
  }
  auto untouched = testsupport::checkInvariant(db.admin(), before, Expect::Partial);
  EXPECT_TRUE(untouched.holds()) << untouched.summary();
  EXPECT_EQ(untouched.archived, 0);
}

INSTANTIATE_TEST_SUITE_P(Flavours, ReplicaWaitLimit, ::testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

}  // namespace
