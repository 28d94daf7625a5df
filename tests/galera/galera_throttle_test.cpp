// The cluster throttle against the Galera fixture: the connected node's
// figures are read, and a node whose applier is held (desynced, under FLUSH
// TABLES WITH READ LOCK) while another node writes has its receive queue
// grow: the chunks of a run connected there wait, one line, and go on once
// the lock ends and the queue drains; the invariant holds on every node.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "chunked/orders_only.h"
#include "client/pool.h"
#include "faults/fault_env.h"
#include "mover/chunked_archiver.h"
#include "mover/cluster_throttle.h"
#include "support/cluster.h"
#include "support/invariant.h"
#include "support/output.h"

namespace {

using namespace std::chrono;
using testsupport::AdminConn;
using testsupport::Cluster;
using testsupport::clusterNode;

constexpr Cluster kGalera = Cluster::Galera;
const base::SysTime kCutoff = sys_days(year(2026) / 12 / 15);

long long receiveQueue(AdminConn& node) {
  return std::stoll(node.rows("SHOW GLOBAL STATUS LIKE 'wsrep_local_recv_queue'").at(0).at(1).value());
}

TEST(GaleraThrottle, TheConnectedNodesFiguresAreRead) {
  auto pool = client::Pool::open(testsupport::nodeConnectionString(clusterNode(kGalera, 1), "mysql"));
  ASSERT_TRUE(pool.ok()) << pool.message();
  auto status = mover::serverClusterStatus(*pool.value());
  auto look = status->look();
  ASSERT_TRUE(look.ok()) << look.message();
  EXPECT_EQ(look.value().kind, mover::ClusterLook::Kind::Galera);
  ASSERT_TRUE(look.value().receiveQueue.has_value());
  EXPECT_GE(*look.value().receiveQueue, 0);
  ASSERT_TRUE(look.value().pausedNs.has_value());
  EXPECT_GE(*look.value().pausedNs, 0);
  EXPECT_TRUE(look.value().members.empty());
  pool.value()->close();
}

TEST(GaleraThrottle, ChunksWaitForANodesReceiveQueueAndGoOnOnceItDrains) {
  faults::FaultDatabase db(clusterNode(kGalera, 1), "gq");
  chunkedtest::seedOrdersOnly(db, 1000);
  const testsupport::Snapshot before = db.snapshot();
  db.admin().exec("CREATE TABLE scratch (id INT AUTO_INCREMENT PRIMARY KEY, v INT)");
  testsupport::syncNodes(kGalera);

  AdminConn held(clusterNode(kGalera, 2), db.name()), watcher(clusterNode(kGalera, 2));
  held.exec("SET GLOBAL wsrep_desync = ON");
  held.exec("FLUSH TABLES WITH READ LOCK");
  for (int i = 0; i < 40; ++i) db.admin().exec("INSERT INTO scratch (v) VALUES (" + std::to_string(i) + ")");
  const auto deadline = steady_clock::now() + seconds(60);
  while (receiveQueue(watcher) < 20 && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(50));
  ASSERT_GE(receiveQueue(watcher), 20);

  // The lock ends a few seconds into the run's wait.
  std::thread release([&] {
    std::this_thread::sleep_for(seconds(3));
    held.exec("UNLOCK TABLES");
    held.exec("SET GLOBAL wsrep_desync = OFF");
  });
  auto pool = client::Pool::open(testsupport::nodeConnectionString(clusterNode(kGalera, 2), db.name()));
  ASSERT_TRUE(pool.ok()) << pool.message();
  auto status = mover::serverClusterStatus(*pool.value());
  mover::ClusterThrottle throttle(*status, 10, base::realClock(), seconds(600));
  mover::ChunkPlan plan;
  plan.chunkRows = 100;
  plan.workers = 2;
  plan.cluster = &throttle;
  mover::TableOutcome outcome;
  std::string out;
  {
    testsupport::StdoutCapture capture;
    outcome = mover::chunkOrders(mover::DbHandle(pool.value(), db.name()), kCutoff, plan);
    out = testsupport::stripColours(capture.take());
  }
  release.join();
  pool.value()->close();
  EXPECT_NE(out.find(db.name() + ".orders: waiting for the cluster (receive queue "), std::string::npos) << out;
  EXPECT_NE(out.find(" > 10)\n"), std::string::npos) << out;
  EXPECT_FALSE(outcome.left) << out;
  EXPECT_EQ(outcome.deleted, 1000u);

  testsupport::awaitSynced(2);
  testsupport::syncNodes(kGalera);
  for (int n = 1; n <= testsupport::kClusterNodes; ++n) {
    AdminConn node(clusterNode(kGalera, n), db.name());
    auto report = testsupport::checkInvariant(node, before, testsupport::Expect::Settled);
    EXPECT_TRUE(report.holds()) << "node " << n << ": " << report.summary();
  }
}

}  // namespace
