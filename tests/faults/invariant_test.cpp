// The invariant checker itself: it passes an honest archive and catches
// every way of losing or altering a row.
#include <gtest/gtest.h>

#include "faults/fault_env.h"

namespace {

using faults::FaultDatabase;
using testsupport::Expect;
using testsupport::InvariantReport;

// Each case damages one row after an honest archive and names the single counter that must notice
// it.
struct Case {
  const char* name;
  const char* tamper;  // applied after an honest archive
  // A pointer to member, so the table itself picks the report field; the test reads it with
  // tampered.*c.counter.
  long InvariantReport::*counter;
};

// Each statement is limited to one row, by its key or by LIMIT 1, because the test expects the
// counter to be exactly 1. A new case that touches two rows would fail even if the checker were
// right.
const Case kCases[] = {
    {"archived row deleted from the copy", "DELETE FROM orders_copy1 WHERE orders_id = 10", &InvariantReport::lost},
    {"number changed in the copy", "UPDATE pay_details_copy1 SET money = money + 1 WHERE id = 10",
     &InvariantReport::altered},
    {"time lost in the copy", "UPDATE cash_out_copy1 SET update_time = NULL WHERE id = 1", &InvariantReport::altered},
    {"NULL number became 0 in the copy",
     "UPDATE user_money_details_copy1 SET sys_user_id = 0 WHERE sys_user_id IS NULL LIMIT 1", &InvariantReport::altered},
    {"NULL text became empty in the copy", "UPDATE cash_out_copy1 SET refund = '' WHERE refund IS NULL LIMIT 1",
     &InvariantReport::altered},
    {"NULL decimal became 0.00 in the copy", "UPDATE cash_out_copy1 SET rate = 0 WHERE rate IS NULL LIMIT 1",
     &InvariantReport::altered},
    {"NULL update_time filled in the copy",
     "UPDATE cash_out_copy1 SET update_time = '2026-12-20 04:00:00' WHERE update_time IS NULL LIMIT 1",
     &InvariantReport::altered},
    {"NULL time filled in the copy", "UPDATE disc_spinning_record_copy1 SET draw_day = '2026-01-01' WHERE id = 3",
     &InvariantReport::altered},
    {"kept row changed", "UPDATE user_money_details SET title = 'x' WHERE create_time >= '2026-12-15' LIMIT 1",
     &InvariantReport::altered},
    {"kept row gone", "DELETE FROM cash_out WHERE create_at IS NULL LIMIT 1", &InvariantReport::lost},
    {"archived row back in the live table", "INSERT INTO orders SELECT * FROM orders_copy1 WHERE orders_id = 1",
     &InvariantReport::unarchived},
};

TEST(Invariant, HoldsForAnHonestArchiveAndCatchesEveryTampering) {
  FaultDatabase db(testsupport::server(testsupport::Flavour::MariaDB), "inv");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new seed and snapshot for each case, so the damage done by the previous one is not counted
    // here.
    db.seed(300);
    auto before = db.snapshot();
    // Without old rows nothing would wait to be archived, and the Settled check below could hold
    // before any run.
    ASSERT_GT(before.oldRows(), 0u);
    // Before the archive the two expectations must differ: old rows still live are fine for
    // Partial but not for Settled.
    auto partial = testsupport::checkInvariant(db.admin(), before, Expect::Partial);
    EXPECT_TRUE(partial.holds()) << partial.summary();
    EXPECT_FALSE(testsupport::checkInvariant(db.admin(), before, Expect::Settled).holds());

    faults::archiveInProcess(db.connectionString());
    auto honest = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
    ASSERT_TRUE(honest.holds()) << honest.summary();
    // The counts show that the checker looked at the rows: a report that compared nothing would
    // also hold.
    EXPECT_EQ(honest.archived, static_cast<long>(before.oldRows()));
    EXPECT_EQ(honest.checked, static_cast<long>(before.liveRows()));

    db.admin().exec(c.tamper);
    auto tampered = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
    EXPECT_FALSE(tampered.holds());
    // A failing report is not enough; one damaged row must add one to the right counter.
    EXPECT_EQ(tampered.*c.counter, 1) << tampered.summary();
  }
}

// The snapshot is taken after the archive, so the copy tables are part of the state to keep. No
// second run follows: deleting order 7 from the copy stands for a run that loses it.
TEST(Invariant, AnEarlierArchiveMustSurviveTheRun) {
  FaultDatabase db(testsupport::server(testsupport::Flavour::MariaDB), "inv");
  db.seed(300);
  faults::archiveInProcess(db.connectionString());
  // The archived rows are now only in the copy tables.
  auto before = db.snapshot();
  db.admin().exec("DELETE FROM orders_copy1 WHERE orders_id = 7");
  auto report = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
  EXPECT_EQ(report.lost, 1) << report.summary();
}

}  // namespace
