// Several workers moving one table's old key range while the application
// deletes and updates the very rows they archive: every old row ends live
// or archived exactly once, with the values the application wrote last,
// column for column; the paged mode, which ignores `workers: 4`, the same.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "load/concurrent_writer.h"
#include "support/archive_run.h"
#include "support/orders_rows.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono;
using testsupport::Flavour;
using testsupport::TestDatabase;

constexpr int64_t kOldRows = 12'000;

struct WorkersCase {
  Flavour flavour;
  bool chunked;
  std::string name;
};
void PrintTo(const WorkersCase& c, std::ostream* os) { *os << c.name; }

class WorkersUnderWrites : public ::testing::TestWithParam<WorkersCase> {};

TEST_P(WorkersUnderWrites, EveryOldRowLiveOrArchivedOnceWithItsLatestValues) {
  const WorkersCase& c = GetParam();
  const std::string cutoffText = "2026-12-15 00:00:00";  // the in-process run's
  TestDatabase db(c.flavour, "work");
  testsupport::AdminConn& a = db.admin();
  a.exec(testsupport::insertFullOrders("orders", "seq", "'" + cutoffText + "' - INTERVAL seq SECOND",
                                       "seq_1_to_" + std::to_string(kOldRows), "0"));
  // Newer rows among the old keys' range and after it stay live.
  a.exec(testsupport::insertFullOrders("orders", std::to_string(kOldRows) + " + seq",
                                       "'" + cutoffText + "' + INTERVAL seq MINUTE", "seq_1_to_500", "0"));
  a.exec("UPDATE orders SET create_time = '" + cutoffText + "' + INTERVAL 1 DAY WHERE orders_id % 997 = 0");
  a.exec("CREATE TABLE expected LIKE orders");
  a.exec("INSERT INTO expected SELECT * FROM orders");
  std::vector<int64_t> oldIds;
  for (const auto& row : a.rows("SELECT orders_id FROM orders WHERE create_time < '" + cutoffText + "'"))
    oldIds.push_back(std::stoll(*row[0]));

  const std::string yaml = testsupport::configYaml(
      db.server(), {db.name()},
      {.archiveLines = std::string("    mode: ") + (c.chunked ? "chunked" : "paged") + "\n    chunk_rows: 500\n    workers: 4\n"});
  testsupport::InProcessRun run;
  loadtest::WriterReport writer;
  {
    loadtest::OldRowWriter application(db.server(), db.name(), oldIds);
    std::this_thread::sleep_for(milliseconds(30));
    run = testsupport::runArchiveOver(yaml, db.connectionString(), db.name());
    writer = application.stop();
  }
  ASSERT_EQ(run.outcome.databases.size(), 1u) << run.out;
  ASSERT_FALSE(run.outcome.databases[0].tables.empty()) << run.out;
  const mover::TableOutcome& outcome = run.outcome.databases[0].tables[0];
  if (!c.chunked) {
    EXPECT_EQ(run.out.find("chunked archive"), std::string::npos);
  }
  EXPECT_TRUE(writer.errors.empty()) << (writer.errors.empty() ? "" : writer.errors.front());
  EXPECT_GT(writer.updates + static_cast<long>(writer.deleted.size()), 0);

  // What each row must hold now: as seeded, with the application's last
  // update. A row it deleted is neither live nor archived: the chunked mode
  // deletes only what it copies in the same transaction, the paged mode's
  // source delete removes the copies of rows deleted after their page.
  a.exec("CREATE TABLE gone (orders_id bigint PRIMARY KEY)");
  for (int64_t id : writer.deleted) a.exec("INSERT INTO gone VALUES (" + std::to_string(id) + ")");
  EXPECT_EQ(a.scalar("SELECT COUNT(*) FROM orders JOIN gone USING (orders_id)"), "0");
  EXPECT_EQ(a.scalar("SELECT COUNT(*) FROM orders_copy1 JOIN gone USING (orders_id)"), "0");
  a.exec("DELETE e FROM expected e JOIN gone USING (orders_id)");
  a.exec("DELETE c FROM orders_copy1 c JOIN gone USING (orders_id)");
  for (const auto& [id, diamond] : writer.diamonds)
    a.exec("UPDATE expected SET diamond = diamond + " + std::to_string(diamond) +
           ", status = 1 WHERE orders_id = " + std::to_string(id));
  std::string same, columns;
  for (const auto& col : a.columns("orders")) {
    same += (same.empty() ? "" : " AND ") + std::string("e.`") + col.name + "` <=> h.`" + col.name + "`";
    columns += (columns.empty() ? "" : ",") + std::string("`") + col.name + "`";
  }
  const std::string held = "(SELECT " + columns + " FROM orders UNION ALL SELECT " + columns + " FROM orders_copy1) h";
  const std::string expected = a.scalar("SELECT COUNT(*) FROM expected");
  // Once: no key held twice, none missing; latest values, NULL included.
  EXPECT_EQ(a.scalar("SELECT COUNT(*) FROM " + held), expected);
  EXPECT_EQ(a.scalar("SELECT COUNT(DISTINCT orders_id) FROM " + held), expected);
  EXPECT_EQ(a.scalar("SELECT COUNT(*) FROM expected e JOIN " + held + " ON h.orders_id = e.orders_id AND " + same),
            expected);
  // Newer rows are never archived.
  EXPECT_EQ(a.scalar("SELECT COUNT(*) FROM orders_copy1 WHERE create_time >= '" + cutoffText + "'"), "0");
  if (c.chunked) {
    // Only what the application kept from the run stays old and live.
    EXPECT_EQ(a.scalar("SELECT COUNT(*) FROM orders WHERE create_time < '" + cutoffText + "'"), "0");
    EXPECT_FALSE(outcome.left);
    EXPECT_EQ(outcome.copied, outcome.deleted);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkersUnderWrites,
                         ::testing::Values(WorkersCase{Flavour::MariaDB, true, "mariadb_chunked"},
                                           WorkersCase{Flavour::MySQL, true, "mysql_chunked"},
                                           WorkersCase{Flavour::MariaDB, false, "mariadb_paged"},
                                           WorkersCase{Flavour::MySQL, false, "mysql_paged"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
