// One archive run per database across a 3-node Galera cluster, where
// GET_LOCK is local to a node: the lock is a lease row the cluster
// replicates. Two runs on two nodes at once: one archives, the other says
// the database is held; a lease that ended (a run that died) is taken over;
// a node that takes no writes is skipped before any table is read. Each
// run ends with the invariant on every node.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/db_lock.h"
#include "archive/lease.h"
#include "client/pool.h"
#include "faults/fault_env.h"
#include "mover/db_handle.h"
#include "support/archive_run.h"
#include "support/cluster.h"
#include "support/output.h"

namespace {

using namespace std::chrono;
using faults::FaultDatabase;
using testsupport::AdminConn;
using testsupport::Cluster;
using testsupport::clusterNode;
using testsupport::Expect;

constexpr Cluster kGalera = Cluster::Galera;
constexpr int kRows = 1000;  // per table

std::string heldLine(const std::string& db) { return db + ": another archive run holds this database; skipped\n"; }

// The invariant on every node, once each has applied what was committed,
// and the tables' checksums equal across nodes.
void expectInvariantOnEveryNode(const std::string& db, const testsupport::Snapshot& before, Expect expect) {
  testsupport::expectInvariantOnEveryNode(kGalera, db, before, expect);
}

// One run of the archive over `db` on that node, in this process.
testsupport::InProcessRun runOn(int n, const std::string& db) {
  const testsupport::Server& node = clusterNode(kGalera, n);
  return testsupport::runArchiveOver(testsupport::nodeConfig(node, db), testsupport::nodeConnectionString(node, db), db);
}

std::optional<archive::DatabaseLock> takeOn(int node, const std::string& db, std::shared_ptr<client::Pool>& pool) {
  auto opened = client::Pool::open(testsupport::nodeConnectionString(clusterNode(kGalera, node), db));
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.message());
  if (!opened.ok()) return std::nullopt;
  pool = opened.value();
  auto taken = archive::DatabaseLock::tryTake(mover::DbHandle(pool, db));
  EXPECT_TRUE(taken.ok()) << (taken.ok() ? "" : taken.message());
  if (!taken.ok()) return std::nullopt;
  return std::move(taken.value());
}

TEST(Galera, TwoRunsOnTwoNodesAtOnceOneArchivesTheOtherSaysHeld) {
  FaultDatabase db(clusterNode(kGalera, 1), "gal");
  db.seed(kRows);
  const auto before = db.snapshot();
  testsupport::syncNodes(kGalera);

  // Two takes at once on two nodes: the cluster orders them, one wins.
  for (int round = 0; round < 3; ++round) {
    std::shared_ptr<client::Pool> p1, p2;
    std::optional<archive::DatabaseLock> a, b;
    std::thread t1([&] { a = takeOn(1, db.name(), p1); });
    std::thread t2([&] { b = takeOn(2, db.name(), p2); });
    t1.join();
    t2.join();
    EXPECT_NE(a.has_value(), b.has_value()) << "round " << round << ": exactly one take wins";
    if (a) {
      EXPECT_TRUE(a->isLease());
    }
    if (b) {
      EXPECT_TRUE(b->isLease());
    }
    a.reset();
    b.reset();
    p1->close();
    p2->close();
  }

  // Two whole runs at once, on nodes 1 and 2.
  testsupport::TempDir first, second;
  first.write("db_config.yml", testsupport::nodeConfig(clusterNode(kGalera, 1), db.name()));
  second.write("db_config.yml", testsupport::nodeConfig(clusterNode(kGalera, 2), db.name()));
  auto r1 = faults::startOnce(first);
  auto r2 = faults::startOnce(second);
  r1->wait(seconds(180));
  r2->wait(seconds(180));
  const std::string out1 = testsupport::stripColours(r1->out()), out2 = testsupport::stripColours(r2->out());
  const bool held1 = out1.find(heldLine(db.name())) != std::string::npos;
  const bool held2 = out2.find(heldLine(db.name())) != std::string::npos;
  EXPECT_NE(held1, held2) << "exactly one run says held\n--- node 1\n" << out1 << "\n--- node 2\n" << out2;
  expectInvariantOnEveryNode(db.name(), before, Expect::Partial);

  // While a run holds it on node 1, a run on node 3 archives nothing.
  {
    std::shared_ptr<client::Pool> pool;
    auto held = takeOn(1, db.name(), pool);
    ASSERT_TRUE(held.has_value());
    auto skipped = runOn(3, db.name());
    EXPECT_NE(testsupport::stripColours(skipped.out).find(heldLine(db.name())), std::string::npos) << skipped.out;
    held.reset();
    pool->close();
  }
  auto rest = runOn(3, db.name());
  EXPECT_EQ(testsupport::stripColours(rest.out).find(heldLine(db.name())), std::string::npos) << rest.out;
  expectInvariantOnEveryNode(db.name(), before, Expect::Settled);
}

TEST(Galera, ALeaseThatEndedIsTakenOverOneThatHasNotIsHeld) {
  struct Case {
    const char* name;
    const char* leaseUntil;  // the other run's lease end, as SQL
    bool archives;
  };
  const Case cases[] = {
      {"a run that died: its lease ended", "UTC_TIMESTAMP(6) - INTERVAL 1 SECOND", true},
      {"a run that goes on: its lease has not ended", "UTC_TIMESTAMP(6) + INTERVAL 1 HOUR", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultDatabase db(clusterNode(kGalera, 1), "lease");
    db.seed(kRows / 4);
    const auto before = db.snapshot();
    db.admin().exec(archive::Lease::createStatement(db.name()));
    db.admin().exec("INSERT INTO db_archiver_lock (name, owner, lease_until) VALUES ('" +
                    archive::lockName(db.name()) + "', 'elsewhere:1:dead', " + c.leaseUntil + ")");
    testsupport::syncNodes(kGalera);
    auto run = runOn(2, db.name());
    const bool held = testsupport::stripColours(run.out).find(heldLine(db.name())) != std::string::npos;
    EXPECT_EQ(held, !c.archives) << run.out;
    expectInvariantOnEveryNode(db.name(), before, c.archives ? Expect::Settled : Expect::Partial);
    AdminConn node3(clusterNode(kGalera, 3), db.name());
    node3.exec("SET SESSION wsrep_sync_wait = 1");
    EXPECT_EQ(node3.scalar("SELECT owner = 'elsewhere:1:dead' FROM db_archiver_lock"), c.archives ? "0" : "1");
    if (!c.archives) {
      EXPECT_EQ(node3.count("orders_copy1"), 0);
    }
  }
}

TEST(Galera, TheLeaseWriteChangesTheRowOnlyWhileTheLeaseIsOwned) {
  FaultDatabase db(clusterNode(kGalera, 1), "lw");
  std::shared_ptr<client::Pool> pool;
  auto held = takeOn(1, db.name(), pool);
  ASSERT_TRUE(held.has_value());
  const std::string write = held->leaseWrite();
  ASSERT_FALSE(write.empty());
  // Every statement of this session waits for what the cluster ordered
  // before it (the lease taken on node 1).
  AdminConn node2(clusterNode(kGalera, 2), db.name());
  node2.exec("SET SESSION wsrep_sync_wait = 15");
  node2.exec(write);
  EXPECT_EQ(node2.scalar("SELECT ROW_COUNT()"), "1");
  // A transaction of the holder's on node 1 that wrote the row, while
  // another run takes the lease over on node 2: the cluster aborts the
  // holder's transaction, which commits nothing.
  AdminConn node1(clusterNode(kGalera, 1), db.name());
  node1.exec("BEGIN");
  node1.exec("INSERT INTO orders_copy1 (orders_id) VALUES (1)");
  node1.exec(write);
  EXPECT_EQ(node1.scalar("SELECT ROW_COUNT()"), "1");
  // The takeover: the write changes nothing any more, and the holder finds
  // the lease lost at its next question.
  node2.exec("UPDATE db_archiver_lock SET owner = 'elsewhere:2:new'");
  testsupport::syncNodes(kGalera);
  try {
    node1.exec("COMMIT");
    ADD_FAILURE() << "the holder's transaction committed beside the takeover";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Deadlock"), std::string::npos) << e.what();
  }
  EXPECT_EQ(db.admin().count("orders_copy1"), 0);
  node2.exec(write);
  EXPECT_EQ(node2.scalar("SELECT ROW_COUNT()"), "0");
  testsupport::syncNodes(kGalera);  // node 1, the holder's, has applied it
  EXPECT_FALSE(held->mayGoOn().ok());
  EXPECT_TRUE(held->stopped());
  held.reset();
  pool->close();
}

TEST(Galera, ANodeThatTakesNoWritesIsSkippedBeforeAnyTableIsRead) {
  struct Case {
    const char* name;
    const char* set;
    const char* unset;
    const char* why;
  };
  const Case cases[] = {
      {"read_only", "SET GLOBAL read_only = ON", "SET GLOBAL read_only = OFF", "read_only is ON"},
      {"desynced", "SET GLOBAL wsrep_desync = ON", "SET GLOBAL wsrep_desync = OFF",
       "the Galera node is Donor/Desynced, not Synced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultDatabase db(clusterNode(kGalera, 1), "ro");
    db.seed(kRows / 4);
    const auto before = db.snapshot();
    testsupport::syncNodes(kGalera);
    AdminConn node3(clusterNode(kGalera, 3));
    node3.exec(c.set);
    auto run = runOn(3, db.name());
    node3.exec(c.unset);
    testsupport::awaitSynced(3);
    const std::string out = testsupport::stripColours(run.out);
    EXPECT_NE(out.find(db.name() + ": the server takes no writes (" + c.why + "); skipped\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Error 1290"), std::string::npos) << out;
    EXPECT_EQ(out.find("index: "), std::string::npos) << out;
    expectInvariantOnEveryNode(db.name(), before, Expect::Partial);
    AdminConn node1(clusterNode(kGalera, 1), db.name());
    EXPECT_EQ(node1.count("orders_copy1"), 0);
  }
}

TEST(Galera, ALoginThatMayNotMakeTheLockTableIsToldTheStatement) {
  FaultDatabase db(clusterNode(kGalera, 1), "ddl");
  db.seed(kRows / 4);
  const auto before = db.snapshot();
  AdminConn root(clusterNode(kGalera, 1));
  const std::string login = "'lim_" + db.name().substr(db.name().size() - 6) + "'@'127.0.0.1'";
  root.exec("CREATE USER " + login + " IDENTIFIED BY 'limited-pw'");
  root.exec("GRANT SELECT, INSERT, UPDATE, DELETE ON `" + db.name() + "`.* TO " + login);
  testsupport::Server limited = clusterNode(kGalera, 2);
  limited.user = login.substr(1, login.find('\'', 1) - 1);
  limited.password = "limited-pw";
  auto run = [&] {
    return testsupport::runArchiveOver(testsupport::nodeConfig(limited, db.name()),
                                       testsupport::nodeConnectionString(limited, db.name()), db.name());
  };
  const std::string statement = archive::Lease::createStatement(db.name());
  const auto refused = run();
  const std::string out = testsupport::stripColours(refused.out);
  EXPECT_NE(out.find(db.name() + ": the archive lock's table could not be made: Error 1142 "), std::string::npos)
      << out;
  EXPECT_NE(out.find("; skipped; an administrator can make it with: " + statement + "\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("index: "), std::string::npos) << out;
  expectInvariantOnEveryNode(db.name(), before, Expect::Partial);

  // Made by the administrator, the table serves the login's runs.
  root.exec(statement);
  testsupport::syncNodes(kGalera);
  const auto taken = run();
  EXPECT_EQ(testsupport::stripColours(taken.out).find("archive lock"), std::string::npos) << taken.out;
  AdminConn node3(clusterNode(kGalera, 3), db.name());
  node3.exec("SET SESSION wsrep_sync_wait = 1");
  EXPECT_EQ(node3.scalar("SELECT COUNT(*) FROM db_archiver_lock"), "1");
  expectInvariantOnEveryNode(db.name(), before, Expect::Settled);
  root.exec("DROP USER " + login);
}

TEST(Galera, WithAnotherNodeKilledTheRunArchivesAndTheNodeComesBackEqual) {
  FaultDatabase db(clusterNode(kGalera, 1), "kill");
  db.seed(kRows / 4);
  const auto before = db.snapshot();
  testsupport::syncNodes(kGalera);
  testsupport::killNode(kGalera, 3);
  auto run = runOn(1, db.name());
  testsupport::restartNode(kGalera, 3);  // before any check: the next tests need it
  const std::string out = testsupport::stripColours(run.out);
  EXPECT_EQ(out.find("skipped"), std::string::npos) << out;
  EXPECT_EQ(out.find("archive lock"), std::string::npos) << out;
  ASSERT_EQ(run.outcome.databases.size(), 1u);
  EXPECT_FALSE(run.outcome.databases[0].skipped);
  expectInvariantOnEveryNode(db.name(), before, Expect::Settled);
}

}  // namespace

namespace {

// A day larger than the cluster's write-set row limit: the paged mode's
// source delete goes in parts under it, each checked, and every row is
// archived. Rows the application deleted after their page was copied (a
// trigger on the copy table deletes them as their copies go in), in the
// first part and in the last, stay deleted: their copies go in their part's
// transaction, and one line counts them. The limit is put back on every
// node whatever the outcome.
TEST(Galera, ADayLargerThanTheWriteSetLimitIsArchivedInParts) {
  constexpr int kDayRows = 2500;  // per table, above the limit below; a page (1000) under it
  struct Case {
    std::string name;
    bool deletes;  // the application deletes an old orders row of the first part and one of the last
  } cases[] = {{"wsr", false}, {"wsrgone", true}};
  std::vector<std::string> was;
  for (int n = 1; n <= testsupport::kClusterNodes; ++n)
    was.push_back(AdminConn(clusterNode(kGalera, n), "").scalar("SELECT @@GLOBAL.wsrep_max_ws_rows"));
  struct Restore {
    const std::vector<std::string>& was;
    ~Restore() {
      for (int n = 1; n <= testsupport::kClusterNodes; ++n)
        AdminConn(clusterNode(kGalera, n), "").exec("SET GLOBAL wsrep_max_ws_rows = " + was[n - 1]);
    }
  } restore{was};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultDatabase db(clusterNode(kGalera, 1), c.name);
    db.seed(kDayRows);
    const auto before = db.snapshot();
    // The cluster gives keys out in steps: the fourth old key from each end.
    std::vector<std::string> deleted;
    if (c.deletes)
      for (const char* order : {"", " DESC"})
        deleted.push_back(db.admin().scalar("SELECT orders_id FROM orders WHERE create_time < '" +
                                            std::string(faults::kCutoffText) + "' ORDER BY orders_id" + order +
                                            " LIMIT 1 OFFSET 3"));
    std::string keys;
    for (const std::string& k : deleted) keys += (keys.empty() ? "" : ",") + k;
    if (!keys.empty())
      db.admin().exec("CREATE TRIGGER app_deletes AFTER INSERT ON orders_copy1 FOR EACH ROW BEGIN "
                      "IF NEW.orders_id IN (" + keys + ") THEN DELETE FROM orders WHERE orders_id = NEW.orders_id; "
                      "END IF; END");
    testsupport::syncNodes(kGalera);
    for (int n = 1; n <= testsupport::kClusterNodes; ++n)
      AdminConn(clusterNode(kGalera, n), "").exec("SET GLOBAL wsrep_max_ws_rows = 1500");

    auto run = runOn(1, db.name());
    for (int n = 1; n <= testsupport::kClusterNodes; ++n)
      AdminConn(clusterNode(kGalera, n), "").exec("SET GLOBAL wsrep_max_ws_rows = " + was[n - 1]);
    const std::string out = testsupport::stripColours(run.out);
    EXPECT_EQ(out.find("source delete failed"), std::string::npos) << out;
    EXPECT_EQ(out.find("could not be removed where their rows stay live"), std::string::npos) << out;
    if (deleted.empty()) {
      expectInvariantOnEveryNode(db.name(), before, Expect::Settled);
      continue;
    }
    EXPECT_NE(out.find("orders: " + std::to_string(deleted.size()) +
                       " copies removed: their rows were deleted after they were copied\n"),
              std::string::npos)
        << out;
    // The invariant on every node, but for the rows the application
    // deleted: in neither table, as it left them.
    testsupport::syncNodes(kGalera);
    for (int n = 1; n <= testsupport::kClusterNodes; ++n) {
      AdminConn node(clusterNode(kGalera, n), db.name());
      EXPECT_EQ(node.scalar("SELECT COUNT(*) FROM orders_copy1 WHERE orders_id IN (" + keys + ")"), "0");
      auto report = testsupport::checkInvariant(node, before, Expect::Settled);
      EXPECT_EQ(report.lost, static_cast<long>(deleted.size())) << "node " << n << ": " << report.summary();
      EXPECT_EQ(report.altered + report.duplicated + report.early + report.unarchived + report.twice, 0)
          << "node " << n << ": " << report.summary();
    }
  }
}

}  // namespace
