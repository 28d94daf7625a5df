// The database lock on both servers: a name of any length the server takes
// (MySQL refuses lock names over 64 characters), held by one handle at a
// time, free again once released; on a server of its own it is GET_LOCK;
// a server that takes no writes is skipped after it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "mover/db_handle.h"
#include "archive/db_lock.h"
#include "client/pool.h"
#include "support/archive_run.h"
#include "support/orders_rows.h"
#include "support/private_server.h"
#include "support/sandbox.h"

namespace {

using testsupport::Flavour;

class DatabaseLockOn : public ::testing::TestWithParam<Flavour> {};

TEST_P(DatabaseLockOn, OneHolderAtATimeForShortAndLongNames) {
  // The longest prefix keeps the database name within 64 characters.
  for (const std::string& prefix : {std::string("lock"), std::string(48, 'l')}) {
    testsupport::TestDatabase db(GetParam(), prefix);
    SCOPED_TRACE(db.name());
    const std::string name = archive::lockName(db.name());
    ASSERT_LE(name.size(), 64u);
    auto first = client::Pool::open(db.connectionString());
    auto second = client::Pool::open(db.connectionString());
    ASSERT_TRUE(first.ok() && second.ok()) << (first.ok() ? second.message() : first.message());
    mover::DbHandle a(first.value(), db.name()), b(second.value(), db.name());
    const std::string quoted = "'" + name + "'";
    {
      auto held = archive::DatabaseLock::tryTake(a);
      ASSERT_TRUE(held.ok()) << held.message();
      ASSERT_TRUE(held.value().has_value());
      EXPECT_FALSE(held.value()->isLease());
      EXPECT_EQ(held.value()->leaseWrite(), "");
      EXPECT_NE(db.admin().scalar("SELECT IS_USED_LOCK(" + quoted + ")"), "");
      auto other = archive::DatabaseLock::tryTake(b);
      ASSERT_TRUE(other.ok()) << other.message();
      EXPECT_FALSE(other.value().has_value());
    }
    // Released with its connection; the server may take a moment to see it go.
    std::string free;
    for (int i = 0; i < 100 && (free = db.admin().scalar("SELECT IS_FREE_LOCK(" + quoted + ")")) != "1"; ++i) {
      auto again = archive::DatabaseLock::tryTake(b);
      if (again.ok() && again.value().has_value()) {
        free = "1";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(free, "1");
    first.value()->close();
    second.value()->close();
  }
}

// read_only and super_read_only set on a private server (they are
// server-wide): the database is skipped with one line, nothing is read or
// written, and the lock goes with it.
TEST_P(DatabaseLockOn, AServerThatTakesNoWritesIsSkippedAfterTheLock) {
  testsupport::PrivateServer server(GetParam(), "read-only");
  testsupport::TestDatabase db(server.server(), "ro");
  db.admin().exec(testsupport::insertFullOrders("orders", "", "'2026-12-01 10:00:00'", "seq_1_to_20"));
  struct Case {
    const char* variable;
    const char* why;
  };
  std::vector<Case> cases = {{"read_only", "read_only is ON"}};
  if (GetParam() == Flavour::MySQL) cases.push_back({"super_read_only", "super_read_only is ON"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    db.admin().exec(std::string("SET GLOBAL ") + c.variable + " = ON");
    auto run = testsupport::runArchiveOver(testsupport::configYaml(server.server(), {db.name()}),
                                           db.connectionString(), db.name());
    if (GetParam() == Flavour::MySQL) db.admin().exec("SET GLOBAL super_read_only = OFF");
    db.admin().exec("SET GLOBAL read_only = OFF");
    const std::string out = testsupport::stripColours(run.out);
    EXPECT_NE(out.find(db.name() + ": the server takes no writes (" + c.why + "); skipped\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Error 1290"), std::string::npos) << out;
    ASSERT_EQ(run.outcome.databases.size(), 1u);
    EXPECT_TRUE(run.outcome.databases[0].skipped);
    EXPECT_EQ(db.admin().count("orders"), 20);
    EXPECT_EQ(db.admin().count("orders_copy1"), 0);
    EXPECT_EQ(db.admin().scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
                                "AND TABLE_NAME = 'db_archiver_lock'"),
              "0");
  }
}

INSTANTIATE_TEST_SUITE_P(Flavours, DatabaseLockOn, ::testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

}  // namespace
