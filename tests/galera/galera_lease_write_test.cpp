// Two runs that both believe they hold a database on two Galera nodes (a
// lease taken over that one of them has not seen yet): one run's source
// delete on node 1 and the other's removal of its copies of live rows on
// node 2, for the same keys. Each statement writes one table and reads the
// other, which certification does not compare; both also write the lease
// row last, so one of them must fail, and no row ends in neither table.
//
// The first test's orders are also kept apart by the nodes' own row locks
// (a replicated write aborts a local transaction that read its rows). The
// second holds the applier of the node that is to commit second (LOCK
// TABLES on a table the other statement wrote), so that the statement
// there reads rows the cluster has already deleted and takes no lock the
// replicated write would meet: only certification can keep the two apart,
// and only the lease row gives it a key both wrote.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/db_lock.h"
#include "client/pool.h"
#include "faults/fault_env.h"
#include "mover/conflict_retry.h"
#include "mover/db_handle.h"
#include "mover/server_mover.h"
#include "mover/statement_runner.h"
#include "mover/table_archive.h"
#include "mover/table_desc.h"
#include "support/cluster.h"
#include "support/intercepting_runner.h"
#include "support/orders_rows.h"
#include "support/output.h"

namespace {

// Runs `hook` once, before the first COMMIT on its connections.
class BeforeCommit final : public testsupport::InterceptingRunner {
 public:
  BeforeCommit() : InterceptingRunner(Statement::Text) {}
  std::function<void()> hook;
  std::optional<base::Error> before(const Statement& s) override {
    if (hook && s.sql == "COMMIT") std::exchange(hook, nullptr)();
    return std::nullopt;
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
  testsupport::expectInvariantOnEveryNode(kGalera, db.name(), before, Expect::Partial);
}

INSTANTIATE_TEST_SUITE_P(Orders, GaleraLeaseWrite, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TheDeleteFirst" : "TheCleanupFirst"; });

// A node whose applier waits: a session there holds `table` under LOCK
// TABLES ... READ, which a replicated write to it waits for (the node
// applies nothing after it) while local reads go on.
class HeldApplier {
 public:
  HeldApplier(int node, const std::string& db, const std::string& table) : session_(clusterNode(kGalera, node), db) {
    session_.exec("LOCK TABLES `" + table + "` READ");
  }
  ~HeldApplier() { release(); }
  AdminConn& session() { return session_; }
  void release() {
    if (!held_) return;
    held_ = false;
    session_.exec("UNLOCK TABLES");
  }

 private:
  AdminConn session_;
  bool held_ = true;
};

// Waits (a minute at most) until a COMMIT of another session is under way
// on `node`, then half a second more, so that it has been ordered.
void awaitCommitUnderWay(int node) {
  AdminConn watcher(clusterNode(kGalera, node));
  for (int i = 0; i < 600; ++i) {
    if (watcher.scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE COMMAND = 'Query' AND "
                       "INFO = 'COMMIT' AND ID <> CONNECTION_ID()") != "0") {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "no COMMIT under way on node " << node;
}

// Which commits first on its node: the delete on node 1 (node 2 has not
// applied it when the cleanup reads the live rows there), or the cleanup on
// node 2 (node 1 has not applied it when the delete reads the copies).
class GaleraLeaseWriteBehind : public ::testing::TestWithParam<bool> {};

TEST_P(GaleraLeaseWriteBehind, OnlyTheLeaseRowKeepsADeleteAndACleanupReadingOldRowsApart) {
  const bool deleteFirst = GetParam();
  FaultDatabase db(clusterNode(kGalera, 1), "lb");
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
  testsupport::syncNodes(kGalera);
  auto pool2 = poolOn(2, db.name());
  ASSERT_TRUE(pool2);

  struct ShortPauses {
    mover::RetryPolicy saved = mover::retryPolicy();
    ShortPauses() { mover::retryPolicy().firstPause = std::chrono::milliseconds(10); }
    ~ShortPauses() { mover::retryPolicy() = saved; }
  } shortPauses;
  const ::config::TableSetting& orders = mover::builtInTable("orders");
  const mover::DbHandle on1 = mover::DbHandle(pool1, db.name()).withGoOn(*lock);
  const mover::DbHandle on2 = mover::DbHandle(pool2, db.name()).withGoOn(*lock);
  auto desc = mover::readTableDesc(on1, orders);
  ASSERT_TRUE(desc.ok()) << desc.message();
  std::vector<int64_t> keys;
  for (int64_t k = 1; k <= 1000; ++k) keys.push_back(k);

  base::Status deleted;
  uint64_t deletedRows = 0;
  base::Result<uint64_t> cleaned = uint64_t{0};
  std::string out;
  {
    const mover::DbHandle log1 = on1.debug(), log2 = on2.debug();
    mover::ServerMover<int64_t> deleter(on1, log1, desc.value());
    mover::ServerMover<int64_t> cleaner(on2, log2, desc.value());
    ASSERT_TRUE(deleter.open().ok());
    ASSERT_TRUE(cleaner.open().ok());
    auto sourceDelete = [&] {
      if (auto s = deleter.begin(); !s.ok()) {
        deleted = s;
        return;
      }
      auto done = deleter.deleteChecked(client::Param::str(faults::kCutoffText), keys);
      if (!done.ok()) {
        deleted = deleter.rolledBack(done.error());
        return;
      }
      deletedRows = done->deleted;
      deleted = deleter.commitWithLease();
    };
    auto cleanup = [&] { cleaned = cleaner.removeCopiesOfLive(keys); };
    testsupport::StdoutCapture capture;
    // The node that commits second has not applied the first's write.
    HeldApplier held(deleteFirst ? 2 : 1, db.name(), deleteFirst ? "orders" : "orders_copy1");
    if (deleteFirst) {
      sourceDelete();
      ASSERT_TRUE(deleted.ok()) << deleted.message();
      EXPECT_EQ(deletedRows, 1000u);
      EXPECT_EQ(held.session().count("orders"), 1000) << "node 2 applied the delete";
      std::thread second(cleanup);
      awaitCommitUnderWay(2);
      held.release();
      second.join();
    } else {
      cleanup();
      ASSERT_TRUE(cleaned.ok()) << cleaned.message();
      EXPECT_EQ(cleaned.value(), 1000u);
      EXPECT_EQ(held.session().count("orders_copy1"), 1000) << "node 1 applied the cleanup";
      std::thread second(sourceDelete);
      awaitCommitUnderWay(1);
      held.release();
      second.join();
    }
    out = testsupport::stripColours(capture.take());
  }
  if (deleteFirst) {
    // The cleanup's first try read the live rows node 2 still had: refused
    // by certification; tried again once node 2 had applied the delete, it
    // finds no live row to remove a copy of.
    EXPECT_NE(out.find(db.name() + ".orders: the removal of this run's copies of live rows rolled back by a "
                       "conflict (Error 1213"),
              std::string::npos)
        << out;
    EXPECT_TRUE(cleaned.ok()) << cleaned.message();
    EXPECT_EQ(cleaned.ok() ? cleaned.value() : 0, 0u) << "the cleanup removed copies of deleted rows";
  } else {
    // The delete read the copies node 1 still had: refused, nothing left
    // the live table.
    EXPECT_FALSE(deleted.ok()) << "the delete committed beside the cleanup";
    EXPECT_NE(deleted.message().find("Error 1213"), std::string::npos) << deleted.message();
  }
  lock.reset();
  pool2->close();
  pool1->close();
  testsupport::expectInvariantOnEveryNode(kGalera, db.name(), before, Expect::Partial);
}

INSTANTIATE_TEST_SUITE_P(Orders, GaleraLeaseWriteBehind, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TheDeleteFirst" : "TheCleanupFirst"; });

}  // namespace
