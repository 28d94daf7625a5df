// A live row whose key is 0 keeps its key in the copy, on both servers, and
// the connection's sql_mode is as before once the page is stored.
#include <gtest/gtest.h>

#include <string>

#include "client/pool.h"
#include "fidelity_env.h"
#include "support/invariant.h"
#include "support/orders_rows.h"

namespace {

using namespace fidelity;
using testsupport::Expect;
using testsupport::Flavour;
using testsupport::TestDatabase;

// Reads the one text value of a result.
class TextReader final : public client::RowReader {
 public:
  std::string value;
  base::Status onColumns(std::span<const client::ColumnMeta>) override { return {}; }
  base::Status onRow(std::span<const client::ColumnValue> row) override {
    value.assign(row[0].bytes);
    return {};
  }
};

class KeyZero : public testing::TestWithParam<Flavour> {};

TEST_P(KeyZero, IsCopiedAsZeroAndOtherKeysAsTheyAre) {
  struct Case {
    const char* name;
    const char* keyExpr;  // over seq
    const char* seqTable;
    std::vector<std::string> keys;
  } const cases[] = {
      {"zero among others", "seq - 1", "seq_1_to_5", {"0", "1", "2", "3", "4"}},
      {"zero alone", "seq - 1", "seq_1_to_1", {"0"}},
      {"negative and zero", "CAST(seq AS SIGNED) - 3", "seq_1_to_5", {"-2", "-1", "0", "1", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDatabase db(GetParam(), "key0");
    // A dump restored with NO_AUTO_VALUE_ON_ZERO holds such rows.
    db.admin().exec("SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_AUTO_VALUE_ON_ZERO')");
    db.admin().exec(testsupport::insertFullOrders("orders", c.keyExpr, "'2026-12-14 23:00:00' - INTERVAL seq MINUTE",
                                                  c.seqTable));
    const auto before = testsupport::Snapshot::take(db.admin(), kCutoffText);
    ASSERT_EQ(before.oldRows(), c.keys.size());

    auto pool = client::Pool::open(db.connectionString());
    ASSERT_TRUE(pool.ok()) << pool.message();
    mover::DbHandle handle(pool.value(), db.name());
    TextReader modeBefore, modeAfter;
    ASSERT_TRUE(pool.value()->query("SELECT @@SESSION.sql_mode", {}, modeBefore).ok());
    mover::TableOutcome outcome;
    {
      testsupport::StdoutCapture capture;
      outcome = mover::copyOrders(handle, kCutoff);
      capture.take();
    }
    // The one connection of the handle went back to the pool as it was.
    ASSERT_TRUE(pool.value()->query("SELECT @@SESSION.sql_mode", {}, modeAfter).ok());
    EXPECT_EQ(modeAfter.value, modeBefore.value);
    EXPECT_FALSE(contains(modeAfter.value, "NO_AUTO_VALUE_ON_ZERO"));
    pool.value()->close();

    EXPECT_FALSE(outcome.left);
    EXPECT_EQ(outcome.copied, c.keys.size());
    std::vector<std::string> copied;
    for (const auto& r : db.admin().rows("SELECT orders_id FROM orders_copy1 ORDER BY orders_id")) copied.push_back(*r[0]);
    EXPECT_EQ(copied, c.keys);
    auto report = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
    EXPECT_TRUE(report.holds()) << report.summary();
    EXPECT_EQ(report.archived, static_cast<long>(c.keys.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Flavours, KeyZero, testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& p) { return testsupport::flavourName(p.param); });

}  // namespace
