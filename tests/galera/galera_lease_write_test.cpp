// Two runs that both believe they hold a database on two Galera nodes (a
// lease taken over that one of them has not seen yet): one run's source
// delete on node 1 and the other's removal of its copies of live rows on
// node 2, for the same keys. Each statement writes one table and reads the
// other, which certification does not compare; both also write the lease
// row last, so one of them must fail, and no row ends in neither table.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "archive/db_lock.h"
#include "client/pool.h"
#include "faults/fault_env.h"
#include "mover/db_handle.h"
#include "mover/server_mover.h"
#include "mover/statement_runner.h"
#include "mover/table_archive.h"
#include "mover/table_desc.h"
#include "support/cluster.h"
#include "support/orders_rows.h"

namespace {

// Runs `hook` once, before the first COMMIT on its connections.
class BeforeCommit final : public mover::StatementRunner {
 public:
  std::function<void()> hook;
  base::Status text(client::Conn& conn, std::string_view sql) override {
    if (hook && sql == "COMMIT") std::exchange(hook, nullptr)();
    return mover::StatementRunner::text(conn, sql);
  }
};

using faults::FaultDatabase;
using testsupport::AdminConn;
using testsupport::Cluster;
using testsupport::clusterNode;
using testsupport::Expect;

constexpr Cluster kGalera = Cluster::Galera;

std::shared_ptr<client::Pool> poolOn(int node, const std::string& db) {
  auto opened = client::Pool::open(testsupport::nodeConnectionString(clusterNode(kGalera, node), db));
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.message());
  return opened.ok() ? opened.value() : nullptr;
}

// Which commits first: the cleanup while the delete is open on node 1, or
// the delete between the cleanup's lease write and its COMMIT on node 2.
class GaleraLeaseWrite : public ::testing::TestWithParam<bool> {};

TEST_P(GaleraLeaseWrite, ASourceDeleteAndACleanupOnTwoNodesCannotBothCommit) {
  const bool deleteFirst = GetParam();
  FaultDatabase db(clusterNode(kGalera, 1), "lc");
  db.admin().exec(testsupport::insertFullOrders("orders", "seq", "'2026-12-14 23:59:59' - INTERVAL seq MINUTE",
                                                "seq_1_to_1000"));
  const auto before = db.snapshot();
  db.admin().exec("INSERT INTO orders_copy1 SELECT * FROM orders");  // the run's copies
  auto pool1 = poolOn(1, db.name());
  ASSERT_TRUE(pool1);
  auto taken = archive::DatabaseLock::tryTake(mover::DbHandle(pool1, db.name()));
  ASSERT_TRUE(taken.ok()) << taken.message();
  std::optional<archive::DatabaseLock> lock = std::move(taken.value());
  ASSERT_TRUE(lock.has_value());
  ASSERT_FALSE(lock->leaseWrite().empty());
  testsupport::syncNodes(kGalera);
  auto pool2 = poolOn(2, db.name());
  ASSERT_TRUE(pool2);

  const ::config::TableSetting& orders = mover::builtInTable("orders");
  const mover::DbHandle on1 = mover::DbHandle(pool1, db.name()).withGoOn(*lock);
  BeforeCommit runner;
  const mover::DbHandle on2 = mover::DbHandle(pool2, db.name()).withGoOn(*lock).withRunner(runner);
  auto desc = mover::readTableDesc(on1, orders);
  ASSERT_TRUE(desc.ok()) << desc.message();
  std::vector<int64_t> keys;
  for (int64_t k = 1; k <= 1000; ++k) keys.push_back(k);
  bool deleteCommitted = false, cleanupCommitted = false;
  {
    const mover::DbHandle log1 = on1.debug(), log2 = on2.debug();
    mover::ServerMover<int64_t> deleter(on1, log1, desc.value());
    mover::ServerMover<int64_t> cleaner(on2, log2, desc.value());
    ASSERT_TRUE(deleter.open().ok());
    ASSERT_TRUE(cleaner.open().ok());
    ASSERT_TRUE(deleter.begin().ok());
    auto deleted = deleter.deleteChecked(client::Param::str(faults::kCutoffText), keys);
    ASSERT_TRUE(deleted.ok()) << deleted.message();
    EXPECT_EQ(deleted->deleted, 1000u);
    auto commitDelete = [&] {
      auto committed = deleter.commitWithLease();
      deleteCommitted = committed.ok();
      if (!committed.ok()) {
        EXPECT_NE(committed.message().find("Error 1213"), std::string::npos) << committed.message();
      }
      testsupport::syncNodes(kGalera);
    };
    if (deleteFirst) runner.hook = commitDelete;
    // The other run's cleanup on node 2 (tried again after a conflict:
    // then no live row of its keys is left to remove a copy of).
    auto removed = cleaner.removeCopiesOfLive(keys);
    EXPECT_TRUE(removed.ok()) << removed.message();
    cleanupCommitted = removed.ok() && removed.value() > 0;
    if (!deleteFirst) {
      testsupport::syncNodes(kGalera);
      commitDelete();
    }
  }
  EXPECT_NE(deleteCommitted, cleanupCommitted) << "delete " << deleteCommitted << ", cleanup " << cleanupCommitted;
  lock.reset();
  pool2->close();
  pool1->close();
  testsupport::syncNodes(kGalera);
  for (int n = 1; n <= testsupport::kClusterNodes; ++n) {
    AdminConn node(clusterNode(kGalera, n), db.name());
    auto report = testsupport::checkInvariant(node, before, Expect::Partial);
    EXPECT_TRUE(report.holds()) << "node " << n << ": " << report.summary();
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, GaleraLeaseWrite, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TheDeleteFirst" : "TheCleanupFirst"; });

}  // namespace
