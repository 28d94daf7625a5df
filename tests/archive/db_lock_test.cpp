// The database lock on both servers: a name of any length the server takes
// (MySQL refuses lock names over 64 characters), held by one handle at a
// time, free again once released.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "archive/db_handle.h"
#include "archive/db_lock.h"
#include "client/pool.h"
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
    archive::DbHandle a(first.value(), db.name()), b(second.value(), db.name());
    const std::string quoted = "'" + name + "'";
    {
      auto held = archive::DatabaseLock::tryTake(a);
      ASSERT_TRUE(held.ok()) << held.message();
      ASSERT_TRUE(held.value().has_value());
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

INSTANTIATE_TEST_SUITE_P(Flavours, DatabaseLockOn, ::testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

}  // namespace
