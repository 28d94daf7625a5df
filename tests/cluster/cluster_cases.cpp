#include "cluster/cluster_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "faults/fault_env.h"
#include "load/concurrent_writer.h"
#include "mover/statement_runner.h"
#include "support/archive_run.h"
#include "support/intercepting_runner.h"
#include "support/output.h"
#include "support/process.h"

namespace clustercases {
namespace {

using namespace std::chrono;
using faults::FaultDatabase;
using testsupport::AdminConn;
using testsupport::Cluster;
using testsupport::clusterNode;
using testsupport::Expect;
using testsupport::kClusterNodes;

// Per table: two pages of 1000, three chunks of 500; over Galera's row
// limit below (a chunk writes 1000 rows, a page 1000, the delete 1500).
constexpr int kOldRows = 1500;
constexpr int kGaleraRowLimit = 1200;

std::string modeName(Mode m) {
  switch (m) {
    case Mode::Paged: return "paged";
    case Mode::ChunkedOneWorker: return "chunked1";
    case Mode::ChunkedFourWorkers: return "chunked4";
  }
  return "";
}

std::string situationName(Situation s) {
  switch (s) {
    case Situation::Alone: return "Alone";
    case Situation::SecondRun: return "ASecondRunOnAnotherNode";
    case Situation::ApplicationWriting: return "TheApplicationWriting";
    case Situation::ConnectedNodeKilled: return "TheConnectedNodeKilled";
    case Situation::OtherNodeKilled: return "AnotherNodeKilled";
    case Situation::WriteSetLimit: return "AWriteSetLimitBelowTheDay";
  }
  return "";
}

// The archive: mapping of a run in mode `m`.
std::string modeYaml(Mode m) {
  switch (m) {
    case Mode::Paged: return "  archive:\n    mode: paged\n";
    case Mode::ChunkedOneWorker: return "  archive:\n    mode: chunked\n    chunk_rows: 500\n    workers: 1\n";
    case Mode::ChunkedFourWorkers: return "  archive:\n    mode: chunked\n    chunk_rows: 500\n    workers: 4\n";
  }
  return "";
}

// Runs `action` once, in the thread of the first COMMIT of the run's movers
// that succeeded, right after it; later commits wait until it is done.
class AfterFirstCommit final : public testsupport::InterceptingRunner {
 public:
  explicit AfterFirstCommit(std::function<void()> action)
      : InterceptingRunner(Statement::Text), action_(std::move(action)) {}
  void after(const Statement& s, bool ok) override {
    if (s.sql == "COMMIT" && ok) std::call_once(once_, [this] {
        action_();
        fired_ = true;
      });
  }
  bool fired() const { return fired_; }

 private:
  std::function<void()> action_;
  std::once_flag once_;
  std::atomic<bool> fired_{false};
};

// A node that is not `n`.
int anotherNode(int n) { return n % kClusterNodes + 1; }

// The in-process run over `db` on node `n`.
testsupport::InProcessRun runOn(Cluster c, int n, const std::string& db, Mode m,
                                mover::StatementRunner* runner = nullptr) {
  const testsupport::Server& node = clusterNode(c, n);
  return testsupport::runArchiveOver(testsupport::nodeConfig(node, db) + modeYaml(m),
                                     testsupport::nodeConnectionString(node, db), db, "", stmtlog::Level::Warn,
                                     runner);
}

// db-archiver-once over `db` on node `n`, to its end; its standard output.
std::string onceOn(Cluster c, int n, const std::string& db, Mode m) {
  testsupport::TempDir dir;
  dir.write("db_config.yml", testsupport::nodeConfig(clusterNode(c, n), db) + modeYaml(m));
  testsupport::Child once({testsupport::oncePath()}, dir.path(),
                          testsupport::withoutFixedPauses(testsupport::fakeClockEnv(faults::kRunTime)));
  EXPECT_NE(once.wait(seconds(300)), -1) << "the second run did not end";
  return testsupport::stripColours(once.out());
}

// Every table of the run archived whole, nothing skipped.
void expectComplete(const testsupport::InProcessRun& run, const std::string& what) {
  const std::string out = testsupport::stripColours(run.out);
  ASSERT_EQ(run.outcome.databases.size(), 1u) << what << "\n" << out;
  EXPECT_FALSE(run.outcome.databases[0].skipped) << what << "\n" << out;
  EXPECT_FALSE(run.outcome.leftRows()) << what << "\n" << out;
  EXPECT_EQ(out.find("could not be removed"), std::string::npos) << what << "\n" << out;
}

// The cluster's write-set limit set on every node below a table's old rows
// and above what a page or a chunk writes; put back at the end.
class WriteSetLimit {
 public:
  WriteSetLimit(Cluster c, AdminConn& writer) : c_(c) {
    variable_ = c == Cluster::Galera ? "wsrep_max_ws_rows" : "group_replication_transaction_size_limit";
    const uint64_t value = c == Cluster::Galera ? kGaleraRowLimit : groupLimit(writer);
    for (int n = 1; n <= kClusterNodes; ++n) {
      AdminConn node(clusterNode(c, n));
      was_.push_back(node.scalar("SELECT @@GLOBAL." + variable_));
      node.exec("SET GLOBAL " + variable_ + " = " + std::to_string(value));
    }
  }
  ~WriteSetLimit() {
    for (int n = 1; n <= static_cast<int>(was_.size()); ++n) {
      try {
        AdminConn(clusterNode(c_, n)).exec("SET GLOBAL " + variable_ + " = " + was_[n - 1]);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "node " << n << ": " << variable_ << " not put back: " << e.what();
      }
    }
  }

 private:
  // A quarter over the binary log of 1000 rows of the widest table: a
  // page (1000 rows) and a chunk (500 copies, 500 deletes) stay under it,
  // that table's delete of 1500 rows does not.
  static uint64_t groupLimit(AdminConn& writer) {
    uint64_t widest = 0;
    for (const testsupport::ArchivedTable& t : testsupport::archivedTables()) {
      writer.exec("CREATE TABLE sizing LIKE `" + t.live + "`");
      const uint64_t from = std::stoull(writer.rows("SHOW BINARY LOG STATUS").at(0).at(1).value());
      writer.exec("INSERT INTO sizing SELECT * FROM `" + t.live + "` ORDER BY `" + t.key + "` LIMIT 1000");
      const uint64_t to = std::stoull(writer.rows("SHOW BINARY LOG STATUS").at(0).at(1).value());
      writer.exec("DROP TABLE sizing");
      widest = std::max(widest, to - from);
    }
    return widest * 5 / 4;
  }

  Cluster c_;
  std::string variable_;
  std::vector<std::string> was_;
};

// After a run during which `app` deleted and updated old orders rows: on
// every node, each orders row as seeded (the table `expected`) with the
// application's writes applied is live or archived exactly once, column for
// column, NULL included; no old row is live any more (after the follow-up
// run), no newer row archived.
void expectLatestOrdersOnEveryNode(Cluster c, int writer, const std::string& db, const loadtest::WriterReport& app) {
  AdminConn w(clusterNode(c, writer), db);
  w.exec("CREATE TABLE gone (orders_id BIGINT PRIMARY KEY)");
  for (int64_t id : app.deleted) w.exec("INSERT INTO gone VALUES (" + std::to_string(id) + ")");
  w.exec("DELETE e FROM expected e JOIN gone USING (orders_id)");
  for (const auto& [id, diamond] : app.diamonds)
    w.exec("UPDATE expected SET diamond = diamond + " + std::to_string(diamond) + ", status = 1 WHERE orders_id = " +
           std::to_string(id));
  testsupport::syncNodes(c);
  for (int n = 1; n <= kClusterNodes; ++n) {
    SCOPED_TRACE("node " + std::to_string(n));
    AdminConn a(clusterNode(c, n), db);
    std::string same, columns;
    for (const auto& col : a.columns("orders")) {
      same += (same.empty() ? "" : " AND ") + std::string("e.`") + col.name + "` <=> h.`" + col.name + "`";
      columns += (columns.empty() ? "" : ",") + std::string("`") + col.name + "`";
    }
    // A row the application deleted after the paged mode copied it may keep
    // its copy; it is no longer the application's row.
    const std::string held = "(SELECT " + columns + " FROM orders UNION ALL SELECT " + columns +
                             " FROM orders_copy1 WHERE orders_id NOT IN (SELECT orders_id FROM gone)) h";
    const std::string expected = a.scalar("SELECT COUNT(*) FROM expected");
    EXPECT_EQ(a.scalar("SELECT COUNT(*) FROM orders JOIN gone USING (orders_id)"), "0");
    EXPECT_EQ(a.scalar("SELECT COUNT(*) FROM " + held), expected);
    EXPECT_EQ(a.scalar("SELECT COUNT(DISTINCT orders_id) FROM " + held), expected);
    EXPECT_EQ(a.scalar("SELECT COUNT(*) FROM expected e JOIN " + held + " ON h.orders_id = e.orders_id AND " + same),
              expected);
    EXPECT_EQ(a.scalar("SELECT COUNT(*) FROM orders WHERE create_time < '" + std::string(faults::kCutoffText) + "'"),
              "0");
    EXPECT_EQ(a.scalar("SELECT COUNT(*) FROM orders_copy1 WHERE NOT (create_time < '" +
                       std::string(faults::kCutoffText) + "') OR create_time IS NULL"),
              "0");
  }
}

}  // namespace

std::vector<Case> allCases() {
  std::vector<Case> all;
  for (Situation s : {Situation::Alone, Situation::SecondRun, Situation::ApplicationWriting,
                      Situation::ConnectedNodeKilled, Situation::OtherNodeKilled, Situation::WriteSetLimit})
    for (Mode m : {Mode::Paged, Mode::ChunkedOneWorker, Mode::ChunkedFourWorkers}) all.push_back({m, s});
  return all;
}

std::string caseName(const Case& c) { return modeName(c.mode) + "_" + situationName(c.situation); }

void runCase(Cluster cluster, const Case& c) {
  const int writer = testsupport::writerNode(cluster);
  const int other = anotherNode(writer);
  FaultDatabase db(clusterNode(cluster, writer), "cc");
  db.seed(kOldRows);
  const bool writing = c.situation == Situation::ApplicationWriting;
  // The application changes orders rows: those are checked against
  // `expected`, the other tables against the snapshot.
  std::vector<testsupport::ArchivedTable> snapshotTables;
  for (const testsupport::ArchivedTable& t : testsupport::archivedTables())
    if (!writing || t.live != "orders") snapshotTables.push_back(t);
  const testsupport::Snapshot before = testsupport::Snapshot::take(db.admin(), faults::kCutoffText, snapshotTables);
  std::vector<int64_t> oldOrders;
  if (writing) {
    db.admin().exec("CREATE TABLE expected LIKE orders");
    db.admin().exec("INSERT INTO expected SELECT * FROM orders");
    for (const auto& row :
         db.admin().rows("SELECT orders_id FROM orders WHERE create_time < '" + std::string(faults::kCutoffText) + "'"))
      oldOrders.push_back(std::stoll(*row[0]));
  }
  testsupport::syncNodes(cluster);
  int endWriter = writer;  // where the case's last run went

  switch (c.situation) {
    case Situation::Alone: {
      expectComplete(runOn(cluster, writer, db.name(), c.mode), "the run");
      break;
    }
    case Situation::SecondRun: {
      std::string second;
      AfterFirstCommit hook([&] { second = onceOn(cluster, other, db.name(), c.mode); });
      const auto run = runOn(cluster, writer, db.name(), c.mode, &hook);
      EXPECT_TRUE(hook.fired());
      expectComplete(run, "the first run");
      const std::string why = cluster == Cluster::Galera
                                  ? "another archive run holds this database"
                                  : "the server takes no writes (the Group Replication member is SECONDARY, not PRIMARY)";
      EXPECT_NE(second.find(db.name() + ": " + why + "; skipped\n"), std::string::npos) << second;
      EXPECT_EQ(second.find("index: "), std::string::npos) << second;
      break;
    }
    case Situation::ApplicationWriting: {
      // Galera: the application on another node; the group takes writes
      // on its primary only.
      const int appNode = cluster == Cluster::Galera ? other : writer;
      testsupport::InProcessRun run;
      loadtest::WriterReport app;
      {
        loadtest::OldRowWriter application(clusterNode(cluster, appNode), db.name(), oldOrders);
        std::this_thread::sleep_for(milliseconds(30));
        run = runOn(cluster, writer, db.name(), c.mode);
        app = application.stop();
      }
      EXPECT_GT(app.updates + static_cast<long>(app.deleted.size()), 0);
      EXPECT_EQ(testsupport::stripColours(run.out).find("could not be removed"), std::string::npos) << run.out;
      // What went wrong later may have begun in the first run.
      SCOPED_TRACE("the first run's output:\n" + testsupport::stripColours(run.out));
      // What a conflict past the retries left, the next run archives.
      expectComplete(runOn(cluster, writer, db.name(), c.mode), "the follow-up run");
      expectLatestOrdersOnEveryNode(cluster, writer, db.name(), app);
      break;
    }
    case Situation::ConnectedNodeKilled: {
      testsupport::KilledNode killed(cluster, writer);
      AfterFirstCommit hook([&] { killed.kill(); });
      const auto run = runOn(cluster, writer, db.name(), c.mode, &hook);
      EXPECT_TRUE(hook.fired());
      EXPECT_TRUE(run.outcome.leftRows()) << run.out;
      // A survivor: Galera another node, the group its new primary.
      endWriter = cluster == Cluster::Galera ? other : testsupport::writerNode(cluster);
      EXPECT_NE(endWriter, writer);
      // The killed run could not end its lease: until the lease ends, a
      // run on a survivor finds the database held.
      const auto early = runOn(cluster, endWriter, db.name(), c.mode);
      EXPECT_NE(testsupport::stripColours(early.out)
                    .find(db.name() + ": another archive run holds this database; skipped\n"),
                std::string::npos)
          << early.out;
      // The lease's length passed.
      AdminConn(clusterNode(cluster, endWriter), db.name())
          .exec("UPDATE db_archiver_lock SET lease_until = UTC_TIMESTAMP(6) - INTERVAL 1 SECOND");
      expectComplete(runOn(cluster, endWriter, db.name(), c.mode), "the run on a survivor");
      killed.restart();
      break;
    }
    case Situation::OtherNodeKilled: {
      testsupport::KilledNode killed(cluster, other);
      AfterFirstCommit hook([&] { killed.kill(); });
      const auto run = runOn(cluster, writer, db.name(), c.mode, &hook);
      EXPECT_TRUE(hook.fired());
      killed.restart();
      expectComplete(run, "the run");
      break;
    }
    case Situation::WriteSetLimit: {
      testsupport::InProcessRun run;
      {
        WriteSetLimit limit(cluster, db.admin());
        run = runOn(cluster, writer, db.name(), c.mode);
      }
      expectComplete(run, "the run");
      const std::string out = testsupport::stripColours(run.out);
      EXPECT_EQ(out.find("Error 1180"), std::string::npos) << out;
      EXPECT_EQ(out.find("source delete failed"), std::string::npos) << out;
      break;
    }
  }
  testsupport::expectInvariantOnEveryNode(cluster, db.name(), before, Expect::Settled);
  // Dropped where writes go now (the database's first node may be a
  // secondary after a kill).
  if (endWriter != writer) AdminConn(clusterNode(cluster, endWriter)).exec("DROP DATABASE `" + db.name() + "`");
}

}  // namespace clustercases
