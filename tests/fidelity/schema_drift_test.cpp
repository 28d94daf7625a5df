// Columns that the records do not declare, and a copy column narrower than
// its source: no value is dropped in silence, and every old row stays live
// or is archived exactly once, equal.
#include <gtest/gtest.h>

#include <string>

#include "fidelity_env.h"
#include "support/invariant.h"
#include "support/orders_rows.h"

namespace {

using namespace fidelity;
using testsupport::Expect;
using testsupport::Flavour;
using testsupport::TestDatabase;

constexpr int kOldRows = 12;

struct DriftCase {
  const char* name;
  const char* alter;       // run before the archive
  const char* line;        // a line the run must print, or ""
  bool archived;           // the old rows reach the copy table
  const char* afterwards;  // run after the archive, before the check
};

const DriftCase kCases[] = {
    {"ExtraInBoth",
     "ALTER TABLE orders ADD COLUMN extra int DEFAULT NULL; ALTER TABLE orders_copy1 ADD COLUMN extra int DEFAULT 7;"
     "UPDATE orders SET extra = orders_id * 3",
     "orders: columns extra are not known to this version; nothing archived\n", false, ""},
    {"TwoExtrasInBothNamedInLiveOrder",
     "ALTER TABLE orders ADD COLUMN Note varchar(20) DEFAULT 'n', ADD COLUMN extra int DEFAULT 1;"
     "ALTER TABLE orders_copy1 ADD COLUMN extra int DEFAULT 1, ADD COLUMN note varchar(20) DEFAULT 'n'",
     "orders: columns Note, extra are not known to this version; nothing archived\n", false, ""},
    // The copy table has no place for it: a copy without a column of its
    // row is not a copy, so the table is left as it is.
    {"ExtraOnlyInLive",
     "ALTER TABLE orders ADD COLUMN coupon varchar(20) DEFAULT NULL; UPDATE orders SET coupon = CONCAT('c', orders_id)",
     "orders: columns coupon of the live table are not in orders_copy1; not archived\n", false,
     "ALTER TABLE orders_copy1 ADD COLUMN coupon varchar(20) DEFAULT NULL"},
    {"ExtraOnlyInCopy", "ALTER TABLE orders_copy1 ADD COLUMN extra int DEFAULT 7", "", true, ""},
    // Strict mode refuses the long value: the page is rolled back, nothing
    // is deleted.
    {"NarrowerCopyColumn",
     "ALTER TABLE orders_copy1 MODIFY refund_content varchar(3) DEFAULT NULL;"
     "UPDATE orders SET refund_content = 'longer than three' WHERE orders_id = 5",
     "orders: source rows not deleted: not every page was copied; they stay for the next run\n", false, ""},
};

void PrintTo(const DriftCase& c, std::ostream* os) { *os << c.name; }

class SchemaDrift : public testing::TestWithParam<std::tuple<Flavour, DriftCase>> {};

TEST_P(SchemaDrift, NoValueIsDroppedInSilence) {
  const auto& [flavour, c] = GetParam();
  TestDatabase db(flavour, "drift");
  db.admin().exec(testsupport::insertFullOrders("orders", "seq", "'2026-12-14 23:00:00' - INTERVAL seq MINUTE",
                                                "seq_1_to_" + std::to_string(kOldRows)));
  db.admin().exec("INSERT INTO orders (orders_no, create_time) VALUES ('kept', '2026-12-16 08:00:00')");
  db.admin().exec(c.alter);
  const auto before = testsupport::Snapshot::take(db.admin(), kCutoffText);

  const ArchiveRun run = archiveOrders(db);
  if (*c.line) {
    EXPECT_TRUE(contains(run.out, c.line)) << run.out;
  } else {
    EXPECT_FALSE(contains(run.out, "not known to this version")) << run.out;
  }
  EXPECT_EQ(run.outcome.left, !c.archived);
  EXPECT_EQ(run.outcome.copied, c.archived ? static_cast<uint64_t>(kOldRows) : 0u);
  EXPECT_EQ(db.admin().count("orders_copy1"), c.archived ? kOldRows : 0);
  if (contains(c.line, "not known") || contains(c.line, "not archived")) {
    // Not a page was read once the columns stopped the table.
    EXPECT_FALSE(contains(run.out, "index: 0")) << run.out;
  }

  if (*c.afterwards) db.admin().exec(c.afterwards);
  auto report = testsupport::checkInvariant(db.admin(), before, c.archived ? Expect::Settled : Expect::Partial);
  EXPECT_TRUE(report.holds()) << report.summary();
  EXPECT_EQ(report.archived, c.archived ? kOldRows : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SchemaDrift,
                         testing::Combine(testing::ValuesIn(testsupport::allFlavours()), testing::ValuesIn(kCases)),
                         [](const auto& p) {
                           return testsupport::flavourName(std::get<0>(p.param)) + "_" + std::get<1>(p.param).name;
                         });

}  // namespace
