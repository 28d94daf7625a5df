// Tables that do not fit the archive: each leaves its live rows in place
// with a clear log entry, and the run after the cause is gone archives
// them.
#include <gtest/gtest.h>

#include "faults/fault_env.h"
#include "support/output.h"

namespace {

using faults::FaultDatabase;
using testsupport::Expect;
using testsupport::Flavour;

constexpr int kRows = 2200;

struct Case {
  const char* name;
  const char* table;     // the live table that cannot be archived
  const char* breakSql;  // applied after the snapshot
  const char* repairSql;
  std::vector<const char*> said;  // in the run's output
  bool onlyThatRow;               // the rest of the table is archived in the same run
};

const Case kCases[] = {
    {"conflicting key in the copy table", "pay_details",
     // A copy row older than every live row, with other values, under the
     // key of a live row: both stay as they are.
     "INSERT INTO pay_details_copy1 (id, trade_no, create_time) VALUES (1500, 'stray', '2001-01-01 00:00:00')",
     "DELETE FROM pay_details_copy1 WHERE trade_no = 'stray'",
     {"pay_details: key 1500 is live and archived with different values; neither was changed"}, true},
    {"copy table missing a column", "user_money_details", "ALTER TABLE user_money_details_copy1 DROP COLUMN content",
     "ALTER TABLE user_money_details_copy1 ADD COLUMN content text DEFAULT NULL AFTER money",
     {"user_money_details: columns content of the live table are not in user_money_details_copy1; not archived"},
     false},
    {"live table missing", "disc_spinning_record", "RENAME TABLE disc_spinning_record TO disc_spinning_record_away",
     "RENAME TABLE disc_spinning_record_away TO disc_spinning_record",
     {"disc_spinning_record: the table does not exist; not archived"}, false},
    {"number too wide for its field", "orders",
     "ALTER TABLE orders MODIFY diamond bigint DEFAULT NULL; UPDATE orders SET diamond = 3000000000 WHERE orders_id = 1500",
     "UPDATE orders SET diamond = 1500 WHERE orders_id = 1500; ALTER TABLE orders MODIFY diamond int DEFAULT NULL",
     {"orders: row 1500 not archived: ", "3000000000"}, true},
    {"text in an integer field", "cash_out",
     "ALTER TABLE cash_out MODIFY user_id varchar(20) DEFAULT NULL; UPDATE cash_out SET user_id = '12x' WHERE id = 5",
     "UPDATE cash_out SET user_id = '5' WHERE id = 5; ALTER TABLE cash_out MODIFY user_id bigint DEFAULT NULL",
     {"cash_out: row 5 not archived: ", "12x"}, true},
};

class SchemaFaults : public ::testing::TestWithParam<Flavour> {};

TEST_P(SchemaFaults, LiveRowsStayWithAClearEntryAndTheNextRunArchivesThem) {
  FaultDatabase db(testsupport::server(GetParam()), "schema");
  faults::Figures figures;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    db.seed(kRows);
    auto before = db.snapshot();
    const std::string liveCount = db.admin().scalar(std::string("SELECT COUNT(*) FROM ") + c.table);
    db.admin().exec(c.breakSql);
    ++figures.cases;
    ++figures.faults;

    auto broken = faults::archiveInProcess(db.connectionString());
    const std::string out = testsupport::stripColours(broken.out);
    for (const char* text : c.said) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    db.admin().exec(c.repairSql);
    // The one row stays live and the rest moves, or nothing of the table does.
    const std::string newer =
        std::string("SELECT COUNT(*) FROM ") + c.table + " WHERE " + (std::string(c.table) == "cash_out" ? "create_at" : "create_time") +
        " >= '" + faults::kCutoffText + "' OR " + (std::string(c.table) == "cash_out" ? "create_at" : "create_time") + " IS NULL";
    const long kept = std::stol(db.admin().scalar(newer));
    EXPECT_EQ(std::stol(db.admin().scalar(std::string("SELECT COUNT(*) FROM ") + c.table)),
              c.onlyThatRow ? kept + 1 : std::stol(liveCount));
    auto partial = testsupport::checkInvariant(db.admin(), before, Expect::Partial);
    EXPECT_TRUE(partial.holds()) << partial.summary();
    figures.add(partial);

    faults::archiveInProcess(db.connectionString());
    auto settled = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
    EXPECT_TRUE(settled.holds()) << settled.summary();
    EXPECT_EQ(settled.archived, static_cast<long>(before.oldRows()));
    figures.add(settled);
  }
  faults::publishFigures("schema/" + testsupport::flavourName(GetParam()), figures);
}

INSTANTIATE_TEST_SUITE_P(Flavours, SchemaFaults, ::testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

}  // namespace
