// One archive run per database on a 3-member MySQL Group Replication group
// (single-primary): on the primary the lock is a lease row the group
// replicates; a secondary, which takes no writes, is skipped before any
// table is read. Each run ends with the invariant on every member.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "archive/db_lock.h"
#include "client/pool.h"
#include "faults/fault_env.h"
#include "mover/db_handle.h"
#include "support/archive_run.h"
#include "support/cluster.h"
#include "support/output.h"

namespace {

using faults::FaultDatabase;
using testsupport::AdminConn;
using testsupport::Cluster;
using testsupport::clusterNode;
using testsupport::Expect;

constexpr Cluster kGroup = Cluster::GroupReplication;
constexpr int kRows = 1000;  // per table

// The invariant on every member, and the tables' checksums equal across
// members.
void expectInvariantOnEveryMember(const std::string& db, const testsupport::Snapshot& before, Expect expect) {
  testsupport::expectInvariantOnEveryNode(kGroup, db, before, expect);
}

// One run of the archive over `db` on that node, in this process.
testsupport::InProcessRun runOn(int member, const std::string& db) {
  // The configuration and the connection string are built from the same node, so the run reads and
  // writes on the member under test.
  const testsupport::Server& node = clusterNode(kGroup, member);
  return testsupport::runArchiveOver(testsupport::nodeConfig(node, db), testsupport::nodeConnectionString(node, db), db);
}

// Any member but the primary will do: primary 1 gives 2, while primary 2 or 3 gives 1. This holds
// because the group has a single primary.
int aSecondary(int primary) { return primary == 1 ? 2 : 1; }

// Takes the lock by hand through a pool of its own, then starts a real run beside it, which must
// report the database as held. Once the lock is released, the same run must get through and settle
// the rows.
TEST(GroupReplication, TheLockOnThePrimaryIsALeaseTheGroupSees) {
  const int primary = testsupport::writerNode(kGroup);
  FaultDatabase db(clusterNode(kGroup, primary), "grp");
  db.seed(kRows);
  const auto before = db.snapshot();
  const std::string held = db.name() + ": another archive run holds this database; skipped\n";
  {
    auto pool = client::Pool::open(testsupport::nodeConnectionString(clusterNode(kGroup, primary), db.name()));
    ASSERT_TRUE(pool.ok()) << pool.message();
    auto lock = archive::DatabaseLock::tryTake(mover::DbHandle(pool.value(), db.name()));
    ASSERT_TRUE(lock.ok()) << lock.message();
    ASSERT_TRUE(lock.value().has_value());
    EXPECT_TRUE(lock.value()->isLease());
    EXPECT_TRUE(lock.value()->mayGoOn().ok());
    // Every member has the row, owned by this run.
    testsupport::syncNodes(kGroup);
    // Each member is asked directly, so the sync has to come first: a secondary applies the
    // primary's writes with a delay and might not have the row yet.
    for (int n = 1; n <= testsupport::kClusterNodes; ++n) {
      AdminConn member(clusterNode(kGroup, n), db.name());
      EXPECT_EQ(member.scalar("SELECT owner FROM db_archiver_lock"), lock.value()->leaseOwner()) << "member " << n;
    }
    // The lease's write, as the run's transactions make it.
    AdminConn writer(clusterNode(kGroup, primary), db.name());
    writer.exec(lock.value()->leaseWrite());
    // ROW_COUNT() belongs to the session and describes its last statement, so it has to follow the
    // write on the same connection. A 1 means that the write affected exactly the one lease row.
    EXPECT_EQ(writer.scalar("SELECT ROW_COUNT()"), "1");
    auto other = runOn(primary, db.name());
    EXPECT_NE(testsupport::stripColours(other.out).find(held), std::string::npos) << other.out;
    // The lock is given up before the pool it was taken through is closed, and both before the
    // next run, which must find the database free.
    lock.value().reset();
    pool.value()->close();
  }
  auto run = runOn(primary, db.name());
  EXPECT_EQ(testsupport::stripColours(run.out).find(held), std::string::npos) << run.out;
  expectInvariantOnEveryMember(db.name(), before, Expect::Settled);
}

TEST(GroupReplication, ASecondaryIsSkippedBeforeAnyTableIsRead) {
  const int primary = testsupport::writerNode(kGroup);
  FaultDatabase db(clusterNode(kGroup, primary), "grs");
  db.seed(kRows / 4);
  const auto before = db.snapshot();
  testsupport::syncNodes(kGroup);
  auto run = runOn(aSecondary(primary), db.name());
  const std::string out = testsupport::stripColours(run.out);
  EXPECT_NE(out.find(db.name() +
                     ": the server takes no writes (the Group Replication member is SECONDARY, not PRIMARY); "
                     "skipped\n"),
            std::string::npos)
      << out;
  // Error 1290 is the server's refusal of a write while it is read-only. Its absence, with that of
  // the "index: " page lines, shows that the run stopped before trying a write or reading a page.
  EXPECT_EQ(out.find("Error 1290"), std::string::npos) << out;
  EXPECT_EQ(out.find("index: "), std::string::npos) << out;
  // Partial, not Settled: the skipped run leaves the old rows unarchived.
  expectInvariantOnEveryMember(db.name(), before, Expect::Partial);
}

TEST(GroupReplication, APrimaryMadeReadOnlyIsSkippedBeforeAnyTableIsRead) {
  struct Case {
    const char* name;
    const char* set;
    const char* why;
  };
  // Turning super_read_only on also turns read_only on in MySQL, so the second case expects the
  // stricter setting to be the one named.
  const Case cases[] = {
      {"read_only", "SET GLOBAL read_only = ON", "read_only is ON"},
      {"super_read_only", "SET GLOBAL super_read_only = ON", "super_read_only is ON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int primary = testsupport::writerNode(kGroup);
    FaultDatabase db(clusterNode(kGroup, primary), "gro");
    db.seed(kRows / 4);
    const auto before = db.snapshot();
    // The seeded rows must have reached the members before the primary is made read-only.
    testsupport::syncNodes(kGroup);
    AdminConn admin(clusterNode(kGroup, primary));
    admin.exec(c.set);
    auto run = runOn(primary, db.name());
    // Both settings are global and would outlast this case, so they are cleared right after the
    // run, before any check and before the next pass looks for the writer. Clearing both serves
    // either case.
    admin.exec("SET GLOBAL super_read_only = OFF");
    admin.exec("SET GLOBAL read_only = OFF");
    const std::string out = testsupport::stripColours(run.out);
    EXPECT_NE(out.find(db.name() + ": the server takes no writes (" + c.why + "); skipped\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Error 1290"), std::string::npos) << out;
    EXPECT_EQ(out.find("index: "), std::string::npos) << out;
    expectInvariantOnEveryMember(db.name(), before, Expect::Partial);
    AdminConn member(clusterNode(kGroup, primary), db.name());
    EXPECT_EQ(member.count("orders_copy1"), 0);
  }
}

}  // namespace
