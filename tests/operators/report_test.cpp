// What a run's outcome means for the one-shot tool: each table's state, the
// exit status and the closing summary line.
#include <gtest/gtest.h>

#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "archive/run_report.h"
#include "operators/outcomes.h"

namespace {

using archive::DatabaseOutcome;
using archive::RunOutcome;
using mover::TableOutcome;
using archive::TableState;

using operators_test::tableOutcome;

// Five tables of which those named in `leftTables` left rows; the others
// archived 10 rows when `archived`, else had nothing to archive.
DatabaseOutcome database(const std::string& name, std::vector<std::string> leftTables, bool archived = true) {
  DatabaseOutcome db;
  db.name = name;
  for (const char* t : {"orders", "pay_details", "user_money_details", "disc_spinning_record", "cash_out"}) {
    const bool left = std::find(leftTables.begin(), leftTables.end(), t) != leftTables.end();
    db.tables.push_back(tableOutcome(t, left ? 3 : archived ? 10 : 0, left ? 0 : archived ? 10 : 0, left));
  }
  return db;
}

DatabaseOutcome skipped(const std::string& name, const std::string& why = "") {
  DatabaseOutcome db = operators_test::skippedDatabase(name);
  db.skipWhy = why;
  return db;
}

struct SummaryCase {
  std::string name;
  std::vector<DatabaseOutcome> databases;
  int status;
  std::string summary;
};

class RunSummary : public testing::TestWithParam<SummaryCase> {};

TEST_P(RunSummary, StatusAndLastLine) {
  RunOutcome run;
  run.databases = GetParam().databases;
  EXPECT_EQ(archive::exitStatus(run), GetParam().status);
  EXPECT_EQ(archive::leftRowsSummary(run), GetParam().summary);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunSummary,
    testing::Values(
        SummaryCase{"no_database", {}, 0, ""},
        SummaryCase{"all_archived", {database("shop1", {}), database("shop2", {})}, 0, ""},
        SummaryCase{"nothing_to_archive", {database("shop1", {}, false)}, 0, ""},
        SummaryCase{"two_tables_of_ten",
                    {database("shop1", {"orders"}), database("shop2", {"cash_out"})},
                    1,
                    "2 of 10 tables left rows: shop1.orders, shop2.cash_out"},
        SummaryCase{"every_table", {database("s", {"orders", "pay_details", "user_money_details",
                                                    "disc_spinning_record", "cash_out"})},
                    1,
                    "5 of 5 tables left rows: s.orders, s.pay_details, s.user_money_details, "
                    "s.disc_spinning_record, s.cash_out"},
        SummaryCase{"skipped_database_counts_all_five",
                    {database("shop1", {}), skipped("shop2"), database("shop3", {"pay_details"})},
                    1,
                    "6 of 15 tables left rows: shop2 (5 tables: another run holds it), shop3.pay_details"},
        SummaryCase{"two_skipped_databases",
                    {skipped("a"), skipped("b")},
                    1,
                    "10 of 10 tables left rows: a (5 tables: another run holds it), b (5 tables: another run "
                    "holds it)"},
        SummaryCase{"each_skip_names_its_reason",
                    {skipped("a", "the server takes no writes"), skipped("b", "its lock could not be taken"),
                     skipped("c")},
                    1,
                    "15 of 15 tables left rows: a (5 tables: the server takes no writes), b (5 tables: its lock "
                    "could not be taken), c (5 tables: another run holds it)"}),
    [](const testing::TestParamInfo<SummaryCase>& info) { return info.param.name; });

// A database a stop ended: tables before `cut` archived, `cut` stopped
// with `stayed` rows counted (none: uncounted), the rest not started.
DatabaseOutcome stoppedAt(const std::string& name, size_t cut, std::optional<uint64_t> stayed) {
  DatabaseOutcome db = database(name, {"orders", "pay_details", "user_money_details", "disc_spinning_record",
                                       "cash_out"});
  for (size_t i = 0; i < cut; ++i) db.tables[i] = tableOutcome(db.tables[i].table, 10, 10, false);
  db.stopped = true;
  db.begun = cut + 1;
  db.tables[cut].stopped = true;
  db.tables[cut].stayed = stayed;
  return db;
}
// A database no table of which was begun before the stop.
DatabaseOutcome notStarted(const std::string& name) {
  DatabaseOutcome db = database(name, {"orders", "pay_details", "user_money_details", "disc_spinning_record",
                                       "cash_out"});
  db.stopped = true;
  return db;
}

struct StopCase {
  std::string name;
  std::vector<DatabaseOutcome> databases;
  int signal;
  int status;
  std::string line;
};

class StopLine : public testing::TestWithParam<StopCase> {};

TEST_P(StopLine, NamesWhatStayedAndExitsOne) {
  RunOutcome run;
  run.databases = GetParam().databases;
  run.stoppedBy = GetParam().signal;
  EXPECT_EQ(archive::exitStatus(run), GetParam().status);
  EXPECT_EQ(archive::stopLine(run), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopLine,
    testing::Values(
        StopCase{"no_stop", {database("shop1", {})}, 0, 0, ""},
        StopCase{"mid_table_then_a_database_not_started",
                 {stoppedAt("shop1", 3, 1200), notStarted("shop2")},
                 SIGTERM,
                 1,
                 "stopped by SIGTERM; left for the next run: shop1.disc_spinning_record: 1200 rows, "
                 "shop1.cash_out: not started, shop2: not started"},
        StopCase{"uncounted", {stoppedAt("s", 4, std::nullopt)}, SIGHUP, 1,
                 "stopped by SIGHUP; left for the next run: s.cash_out: rows not counted"},
        StopCase{"after_the_last_table", {database("s", {})}, SIGINT, 1,
                 "stopped by SIGINT; nothing left for the next run"},
        StopCase{"a_skipped_database_is_not_the_stops",
                 {skipped("a"), stoppedAt("b", 0, 7)},
                 SIGTERM,
                 1,
                 "stopped by SIGTERM; left for the next run: b.orders: 7 rows, b.pay_details: not started, "
                 "b.user_money_details: not started, b.disc_spinning_record: not started, b.cash_out: not "
                 "started"}),
    [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// A run of the tables a configuration lists: the summary counts them, and a
// skipped database counts as them.
TEST(RunSummary, CountsTheConfiguredTables) {
  auto listed = [](const std::string& name, const std::string& left) {
    DatabaseOutcome db;
    db.name = name;
    for (const char* t : {"cash_out", "audit_log"}) db.tables.push_back(tableOutcome(t, 7, t == left ? 0 : 7, t == left));
    return db;
  };
  struct Case {
    std::string name;
    std::vector<DatabaseOutcome> databases;
    std::string summary;
  } cases[] = {
      {"all archived", {listed("shop1", ""), listed("shop2", "")}, ""},
      {"a declared table left", {listed("shop1", "audit_log"), listed("shop2", "")},
       "1 of 4 tables left rows: shop1.audit_log"},
      {"a skipped database", {listed("shop1", ""), skipped("shop2"), listed("shop3", "cash_out")},
       "3 of 6 tables left rows: shop2 (2 tables: another run holds it), shop3.cash_out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOutcome run;
    run.tables = {"cash_out", "audit_log"};
    run.databases = c.databases;
    EXPECT_EQ(archive::exitStatus(run), c.summary.empty() ? 0 : 1);
    EXPECT_EQ(archive::leftRowsSummary(run), c.summary);
    const auto reports = archive::tableReports(run);
    ASSERT_EQ(reports.size(), 2 * c.databases.size());
    for (size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i].table, run.tables[i % 2]);
  }
}

TEST(TableReports, StatesInRunOrderWithSkippedDatabasesExpanded) {
  RunOutcome run;
  run.databases = {database("a", {"pay_details"}), skipped("b")};
  run.databases[0].tables[2] = tableOutcome("user_money_details", 0, 0, false);
  // Rows deleted but none copied (a re-run after an earlier copy) still archived.
  run.databases[0].tables[3] = tableOutcome("disc_spinning_record", 0, 4, false);
  const auto reports = archive::tableReports(run);
  ASSERT_EQ(reports.size(), 10u);
  const std::vector<TableState> want = {TableState::Archived, TableState::Left,    TableState::Nothing,
                                        TableState::Archived, TableState::Archived, TableState::Skipped,
                                        TableState::Skipped,  TableState::Skipped, TableState::Skipped,
                                        TableState::Skipped};
  for (size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(reports[i].database + "." + reports[i].table);
    EXPECT_EQ(reports[i].state, want[i]);
  }
  EXPECT_EQ(reports[5].table, "orders");
  EXPECT_EQ(reports[9].table, "cash_out");
  EXPECT_EQ(reports[9].database, "b");
}

}  // namespace
