// The replica watch: reading a replica's status, an unreachable replica,
// and a chunked run against a real replica (a second private server
// replicating from the first) whose SQL thread is stopped mid-run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "archive/db_manager.h"
#include "mover/replica_watch.h"
#include "chunked/replicated_pair.h"
#include "faults/fault_env.h"
#include "support/output.h"

namespace {

using namespace std::chrono;
using testsupport::Flavour;
using chunkedtest::ReplicatedPair;
using chunkedtest::allRows;

// Checks how a replica's status becomes a state and how a wait acts on that state, from parsing
// alone up to a whole archive run. The status tests pass column names and rows straight to the
// readers, with no server. The watch test looks at real addresses with a clock that throws on its
// first sleep, which ends a wait that would otherwise go on. The last test runs its own primary
// and replica, and its order matters: first chunk seen, SQL thread stopped, wait line seen, thread
// restarted, tables compared.
struct StatusCase {
  const char* name;
  std::vector<std::string> columns;
  std::optional<std::vector<std::optional<std::string>>> row;  // none: not a replica
  bool replicating;
  std::optional<long long> lag;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StatusCase; without it a failing case prints as raw bytes instead of its name.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class ReplicaStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ReplicaStatus, IsRead) {
  const StatusCase& c = GetParam();
  // A null row stands for a server that answered with no status row; that still counts as
  // reachable, but not as replicating.
  mover::ReplicaState s = mover::readReplicaStatus(c.columns, c.row ? &*c.row : nullptr);
  EXPECT_TRUE(s.reachable);
  EXPECT_EQ(s.replicating, c.replicating);
  EXPECT_EQ(s.lag, c.lag);
}

// Cells are paired with columns by position, so a column added here needs a value at the same
// place in each row below that uses the list.
const std::vector<std::string> kOld = {"Slave_IO_State", "Slave_IO_Running", "Slave_SQL_Running",
                                       "Seconds_Behind_Master"};
const std::vector<std::string> kNew = {"Replica_IO_State", "Replica_IO_Running", "Replica_SQL_Running",
                                       "Seconds_Behind_Source"};
using R = std::vector<std::optional<std::string>>;

// Replicating needs "Yes" from both threads, so "Connecting" beside "Yes" gives false. An
// unreadable lag leaves replicating true and only the lag empty: "99999999999999999999" is above
// the long long maximum of 9223372036854775807, and "12 " fails because the whole text has to be a
// number.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplicaStatus,
    ::testing::Values(StatusCase{"CaughtUp", kOld, R{"Waiting", "Yes", "Yes", "0"}, true, 0},
                      StatusCase{"Behind", kOld, R{"Waiting", "Yes", "Yes", "12"}, true, 12},
                      StatusCase{"SqlThreadStopped", kOld, R{"Waiting", "Yes", "No", std::nullopt}, false, std::nullopt},
                      StatusCase{"IoThreadConnecting", kOld, R{"Connecting", "Connecting", "Yes", std::nullopt}, false,
                                 std::nullopt},
                      StatusCase{"NewColumnNames", kNew, R{"Waiting", "Yes", "Yes", "3"}, true, 3},
                      StatusCase{"NotAReplica", kOld, std::nullopt, false, std::nullopt},
                      // A lag the server writes in a form not expected is unknown, never a crash.
                      StatusCase{"LagNotANumber", kOld, R{"Waiting", "Yes", "Yes", "soon"}, true, std::nullopt},
                      StatusCase{"LagOverflows", kOld, R{"Waiting", "Yes", "Yes", "99999999999999999999"}, true,
                                 std::nullopt},
                      StatusCase{"NegativeLag", kOld, R{"Waiting", "Yes", "Yes", "-3"}, true, std::nullopt},
                      StatusCase{"LagWithBlank", kOld, R{"Waiting", "Yes", "Yes", "12 "}, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Every row of the status is a channel; the replica is behind while any is.
TEST(ReplicaStatus, EveryChannelIsRead) {
  const std::vector<std::string> columns = {"Connection_name", "Slave_IO_Running", "Slave_SQL_Running",
                                            "Seconds_Behind_Master"};
  // The empty connection name is a channel of its own and is kept as "". Results come back in row
  // order, which the indexes below depend on.
  auto channels = mover::readReplicaChannels(columns, {R{"", "Yes", "Yes", "0"}, R{"b", "Yes", "No", std::nullopt},
                                                         R{"c", "Yes", "Yes", "40"}});
  // Fatal on purpose: with fewer channels the indexing below would read past the end of the
  // vector.
  ASSERT_EQ(channels.size(), 3u);
  EXPECT_EQ(channels[0].channel, "");
  EXPECT_TRUE(channels[0].replicating);
  EXPECT_EQ(channels[1].channel, "b");
  EXPECT_FALSE(channels[1].replicating);
  EXPECT_EQ(channels[2].channel, "c");
  EXPECT_EQ(channels[2].lag, 40);
  // No row: one state, not replicating.
  auto none = mover::readReplicaChannels(columns, {});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0].reachable);
  EXPECT_FALSE(none[0].replicating);
  // An unreadable lag says so, for the wait line.
  const R soon{"Waiting", "Yes", "Yes", "soon"};
  // The error quotes the server's raw text, so the wait line can show what could not be read.
  EXPECT_EQ(mover::readReplicaStatus(kOld, &soon).error, "lag not readable: \"soon\"");
}

// Stops a wait after its first look.
class OneLookClock final : public base::Clock {
 public:
  base::SysTime now() override { return std::chrono::system_clock::now(); }
  void sleepFor(milliseconds d) override {
    // Kept before the throw so the test can still check how long the wait meant to sleep.
    slept = d;
    throw std::runtime_error("stop waiting");
  }
  milliseconds slept{0};
};

// A local port that nothing listens on.
int closedPort() {
  // Relies on port 1 being unused; 2 is chosen only when the MariaDB test server itself is on port
  // 1.
  const auto& s = testsupport::server(Flavour::MariaDB);
  return s.port == 1 ? 2 : 1;
}

TEST(ReplicaWatch, AnUnreachableReplicaCountsAsLaggingAndIsNamed) {
  const auto& s = testsupport::server(Flavour::MariaDB);
  config::ConnectInfo login;
  login.Host = s.host;
  login.Name = s.user;
  login.Password = s.password;
  login.Port = std::to_string(s.port);
  // This text is the label that the wait line prints; the watch gets host and port separately.
  const std::string address = "127.0.0.1:" + std::to_string(closedPort());
  OneLookClock clock;
  // The primary itself is a reachable server that is not a replica.
  mover::ReplicaWatch watch(
      {config::ReplicaAddress{"127.0.0.1", static_cast<unsigned>(closedPort()), address},
       config::ReplicaAddress{s.host, static_cast<unsigned>(s.port), s.host + ":" + std::to_string(s.port)}},
      archive::replicaOpener(login, archive::connectSettingsOf(login).value()), 5, clock);
  std::string out;
  {
    testsupport::StdoutCapture capture;
    testsupport::StderrCapture diagnostics;
    // The exception comes from OneLookClock, so it also proves that the watch found a replica
    // behind and went to sleep rather than returning.
    EXPECT_THROW((void)watch.waitForReplicas("shop1.orders"), std::runtime_error);
    out = capture.take();
  }
  // rfind with position 0 is a prefix test. The rest of the line is the connection error, whose
  // wording is not fixed here.
  EXPECT_EQ(out.rfind("shop1.orders: waiting for replica " + address + " (unreachable: ", 0), 0u) << out;
  // Both listed servers count as behind, yet one look prints a single line, and it names the
  // first.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_EQ(clock.slept, mover::ReplicaWatch::kLookInterval);

  // The label "primary:1" differs from the real host and port, so the exact match below shows that
  // the message uses the label.
  mover::ReplicaWatch notReplica(
      {config::ReplicaAddress{s.host, static_cast<unsigned>(s.port), "primary:1"}}, archive::replicaOpener(login, archive::connectSettingsOf(login).value()), 5, clock);
  {
    testsupport::StdoutCapture capture;
    EXPECT_THROW((void)notReplica.waitForReplicas("shop1.orders"), std::runtime_error);
    out = capture.take();
  }
  EXPECT_EQ(out, "shop1.orders: waiting for replica primary:1 (replication stopped)\n");
}

class WithReplica : public ::testing::TestWithParam<Flavour> {};

TEST_P(WithReplica, AStoppedReplicaHoldsTheRunUntilItCatchesUp) {
  // Declared first so that it is destroyed last: the database, the run and the connections below
  // all use its servers.
  ReplicatedPair pair(GetParam());
  faults::FaultDatabase db(pair.primary, "rep");
  // 600 rows at 100 per chunk leave work to do after the first chunk, so the stop lands in the
  // middle of the run.
  db.seed(600);
  const testsupport::Snapshot before = db.snapshot();
  const std::string address = "127.0.0.1:" + std::to_string(pair.replica.port);
  testsupport::TempDir dir;
  dir.write("db_config.yml", db.config() + "  archive:\n    mode: chunked\n    chunk_rows: 100\n    replicas: [\"" +
                                 address + "\"]\n    max_replica_lag: 5\n");
  testsupport::AdminConn replicaRoot(pair.replica);

  auto run = faults::startOnce(dir);
  const std::string firstChunk = "index: 0, timeNow: " + std::string(faults::kCutoffText) + " ,orders count: 100,";
  ASSERT_TRUE(run->waitForStdout(firstChunk, seconds(60))) << run->out() << run->err();
  // Only the applying thread stops; the replica can go on receiving the log and apply it after the
  // restart. The run then waits because replication is stopped, not because a measured lag passed
  // 5 seconds.
  replicaRoot.exec("STOP REPLICA SQL_THREAD");
  // Begins at the colon because the table that is in progress when the stop takes effect is not
  // fixed.
  const std::string waiting = ": waiting for replica " + address + " (replication stopped)\n";
  ASSERT_TRUE(run->waitForStdout(waiting, seconds(60))) << run->out() << run->err();

  // While it waits, no chunk goes on.
  const std::string atWait = run->out();
  std::this_thread::sleep_for(milliseconds(2500));
  EXPECT_TRUE(run->running());
  // Output only grows, so cutting off the length seen at the wait leaves just what was printed
  // during the pause.
  const std::string during = run->out().substr(atWait.size());
  EXPECT_EQ(during.find("index: "), std::string::npos) << during;
  EXPECT_EQ(during, "") << "one line per wait, not per look";

  replicaRoot.exec("START REPLICA SQL_THREAD");
  EXPECT_EQ(testsupport::exitCode(run->wait(seconds(120))), 0) << run->err();
  const std::string out = run->out();
  size_t waits = 0;
  // Each search resumes after the previous match. A count of 1 means the run neither repeated the
  // line while waiting nor stopped again after the restart.
  for (size_t at = 0; (at = out.find(waiting, at)) != std::string::npos; at += waiting.size()) ++waits;
  EXPECT_EQ(waits, 1u) << out;
  EXPECT_NE(out.find("Disconnect to DB success"), std::string::npos);

  auto settled = testsupport::checkInvariant(db.admin(), before, testsupport::Expect::Settled);
  EXPECT_TRUE(settled.holds()) << settled.summary();
  EXPECT_EQ(settled.archived, static_cast<long>(before.oldRows()));

  // The replica ends with the primary's tables.
  pair.catchUp();
  // Opened after catchUp(), since the run can exit before the replica has applied the last chunks
  // and an earlier comparison would race with them.
  testsupport::AdminConn onReplica(pair.replica, db.name());
  for (const auto& t : testsupport::archivedTables()) {
    // Rows are read in key order, so the vectors compare row by row. Checking live and copy tables
    // covers both the replicated deletes and the replicated inserts.
    EXPECT_EQ(allRows(onReplica, t.live, t.key), allRows(db.admin(), t.live, t.key)) << t.live;
    EXPECT_EQ(allRows(onReplica, t.copy, t.key), allRows(db.admin(), t.copy, t.key)) << t.copy;
  }
}

// Each flavour builds its own primary and replica inside the test body, so stopping replication
// cannot disturb the shared servers.
INSTANTIATE_TEST_SUITE_P(Flavours, WithReplica, ::testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

}  // namespace
