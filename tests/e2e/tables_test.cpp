// The tables a configuration lists (`archive: {tables: [...]}`), end to end
// with the built one-shot tool: a built-in table kept for its own number of
// days and the tables left out untouched, in both modes; the summary and
// the metrics of exactly the listed tables, a declared one among them; and
// the dry run of declared tables of every kind of time column.
//
// What a declared table's archive does is the mover's; these tests hold
// what the run makes of the listed tables, whatever their outcome.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/db_manager.h"
#include "mover/copy_data.h"
#include "support/invariant.h"
#include "support/metrics_samples.h"
#include "support/orders_rows.h"
#include "support/once_run.h"
#include "support/output.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono;
using testsupport::AdminConn;
using testsupport::Expect;
using testsupport::Flavour;
using testsupport::TempDir;
using testsupport::TestDatabase;
using testsupport::Finished;
using testsupport::lines;
using testsupport::OnceRun;
using testsupport::words;
using testsupport::metricSamples;
using testsupport::tableSeries;

// The cutoff text of a table kept `keepDays` for a run started now (the
// tests run with TZ=UTC).
std::string cutoffOf(int keepDays) {
  // The cutoff is the midnight that starts the day `keepDays` days back: a run at 2026-12-20 04:00
  // that keeps five days cuts at 2026-12-15 00:00:00. The test and the tool read the clock
  // separately, so the texts agree while both fall on the same day.
  return mover::cutoffText(archive::archiveCutoff(system_clock::now(), keepDays));
}

// Every row of `tables`, for "unchanged".
std::map<std::string, std::vector<testsupport::Row>> dump(AdminConn& db, const std::vector<std::string>& tables) {
  // Sorting by the first column makes two dumps comparable with ==, whatever order the server
  // reads the rows in. Keying by table name lets a failure show which table changed.
  std::map<std::string, std::vector<testsupport::Row>> all;
  for (const std::string& table : tables) all[table] = db.rows("SELECT * FROM `" + table + "` ORDER BY 1");
  return all;
}

// `condition` goes into the SQL as it stands. A row whose time is NULL satisfies neither `<` nor
// `>=`, so two opposite counts need not add up to the whole table.
long long countWhere(AdminConn& db, const std::string& table, const std::string& condition) {
  return std::stoll(db.scalar("SELECT COUNT(*) FROM `" + table + "` WHERE " + condition));
}

// ---------------------------------------------------------------------------
// A built-in table with its own keep_days, another with the default, and the
// three left out.

struct RunParam {
  Flavour flavour;
  // Goes into the configuration's `mode:` line and also into the test's name, so it has to be a
  // mode the tool accepts and hold only characters that googletest allows in names.
  const char* mode;
};
// googletest finds this by argument-dependent lookup, so it has to stay in RunParam's namespace.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const RunParam& p, std::ostream* os) { *os << testsupport::flavourName(p.flavour) << "_" << p.mode; }

class ConfiguredTablesRun : public testing::TestWithParam<RunParam> {};

// Gives the run rows on both sides of two different cutoffs, then checks the tables, the output
// and the metrics file against each other. Rows between the two cutoffs tell a table's own
// keep_days from the default.
TEST_P(ConfiguredTablesRun, KeepDaysOfABuiltInTableAndTheTablesLeftOutUntouched) {
  TestDatabase db(GetParam().flavour);
  AdminConn& a = db.admin();
  // Keeping more days means an earlier cutoff, so c10 lies five days before c5.
  const std::string c5 = cutoffOf(5), c10 = cutoffOf(10);
  // orders, kept 10 days: 1200 rows before its cutoff go; the 300 after it
  // (older than five days) and the one at it stay.
  a.exec(testsupport::insertFullOrders("orders", "", "'" + c10 + "' - INTERVAL seq MINUTE", "seq_1_to_1200"));
  // 300 minutes is five hours, so these rows end far short of c5. They would be archived if
  // keep_days were ignored and the default applied.
  a.exec(testsupport::insertFullOrders("orders", "", "'" + c10 + "' + INTERVAL seq MINUTE", "seq_1_to_300"));
  // The row exactly at the cutoff pins the comparison as strictly "before": it has to stay in the
  // live table.
  a.exec(testsupport::insertFullOrders("orders", "", "'" + c10 + "'", "seq_1_to_1"));
  // cash_out, kept the default five days.
  a.exec("INSERT INTO cash_out (create_at) SELECT '" + c5 + "' - INTERVAL seq HOUR FROM seq_1_to_4");
  // One and two hours after the cutoff, so exactly these two remain live.
  a.exec("INSERT INTO cash_out (create_at) SELECT '" + c5 + "' + INTERVAL seq HOUR FROM seq_1_to_2");
  // Left out: old rows that stay where they are.
  a.exec("INSERT INTO pay_details (create_time) SELECT '2025-03-01 10:00:00' + INTERVAL seq SECOND FROM seq_1_to_25");
  a.exec("INSERT INTO user_money_details (create_time) SELECT '2025-03-01' + INTERVAL seq SECOND FROM seq_1_to_7");
  // The copy tables are listed with the live ones, so that rows copied without being deleted would
  // show up too.
  const std::vector<std::string> leftOut = {"pay_details", "pay_details_copy1", "user_money_details",
                                            "user_money_details_copy1", "disc_spinning_record",
                                            "disc_spinning_record_copy1"};
  // Has to be taken after the inserts and before the run starts, as it is the state the tables are
  // compared with at the end.
  const auto leftOutBefore = dump(a, leftOut);
  // The default cutoff: every row the run may archive is old by it.
  const testsupport::Snapshot before = testsupport::Snapshot::take(a, c5);

  // Declared before the run and kept to the end of the test, because the metrics file inside it is
  // read only after the run has finished.
  TempDir metrics;
  const std::string path = metrics.path() + "/db_archiver.prom";
  // cash_out is listed before orders on purpose: the order of the metrics is checked against this
  // list below. It has no keep_days and so falls back to the default, while orders sets its own.
  OnceRun run(testsupport::configYaml(
      db.server(), {db.name()},
      {.archiveLines = std::string("    mode: ") + GetParam().mode +
                       "\n    tables:\n      - name: cash_out\n      - name: orders\n        keep_days: 10\n",
       .metricsFile = path}));
  // Everything below reads what the run left behind, so it has to come after the run has ended.
  const Finished f = run.finish();
  EXPECT_EQ(f.code, 0) << f.out << f.err;
  EXPECT_EQ(f.err, "");
  EXPECT_EQ(f.lastLine(), "Disconnect to DB success") << f.out;
  // The run's line keeps the default cutoff.
  EXPECT_NE(f.out.find("Copy data from " + c5 + " +0000 UTC\n"), std::string::npos) << f.out;
  for (const char* table : {"pay_details", "user_money_details", "disc_spinning_record"})
    EXPECT_EQ(f.out.find(table), std::string::npos) << table << " is not listed:\n" << f.out;

  // Each table to its own cutoff.
  EXPECT_EQ(countWhere(a, "orders", "create_time < '" + c10 + "'"), 0);
  // 300 rows after the cutoff and the one at it make 301.
  EXPECT_EQ(countWhere(a, "orders", "create_time >= '" + c10 + "'"), 301);
  EXPECT_EQ(a.count("orders_copy1"), 1200);
  // Together with the total of 1200 above, this shows that the copy holds the old rows and nothing
  // newer.
  EXPECT_EQ(countWhere(a, "orders_copy1", "create_time >= '" + c10 + "'"), 0);
  EXPECT_EQ(a.count("cash_out"), 2);
  EXPECT_EQ(countWhere(a, "cash_out_copy1", "create_at < '" + c5 + "'"), 4);
  // Four rows in total and four before the cutoff: no row was copied twice and no newer one
  // slipped in.
  EXPECT_EQ(a.count("cash_out_copy1"), 4);
  EXPECT_EQ(dump(a, leftOut), leftOutBefore);
  // Partial, because the snapshot was taken with c5 while orders is cut at c10: the 301 rows
  // between them are old by the snapshot, yet rightly still live.
  auto report = testsupport::checkInvariant(a, before, Expect::Partial);
  EXPECT_TRUE(report.holds()) << report.summary();
  // 1200 rows of orders and 4 of cash_out.
  EXPECT_EQ(report.archived, 1204);

  // The metrics: the two listed tables, in their order, and no other.
  const std::string text = testsupport::readTextFile(path);
  // An empty string means that promtool had nothing to object to in the file.
  EXPECT_EQ(testsupport::promtoolCheck(path), "");
  // Not const, because the lookups use operator[]. A series that is absent then reads as an empty
  // string and fails the comparison with its expected number.
  auto samples = metricSamples(text);
  EXPECT_EQ(samples[tableSeries("db_archiver_rows_copied", db.name(), "orders")], "1200");
  EXPECT_EQ(samples[tableSeries("db_archiver_rows_deleted", db.name(), "orders")], "1200");
  EXPECT_EQ(samples[tableSeries("db_archiver_rows_copied", db.name(), "cash_out")], "4");
  EXPECT_EQ(samples[tableSeries("db_archiver_table_outcome", db.name(), "cash_out", ",outcome=\"archived\"")], "1");
  // Searches the whole text rather than the parsed samples, so a mention in any line of the file
  // counts.
  for (const char* table : {"pay_details", "user_money_details", "disc_spinning_record"})
    EXPECT_EQ(text.find(table), std::string::npos) << table;
  // Compares the first appearance of each label, which follows the order of the configured list
  // and not the alphabet of the built-in tables.
  EXPECT_LT(text.find("table=\"cash_out\""), text.find("table=\"orders\""));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfiguredTablesRun,
                         testing::Values(RunParam{Flavour::MariaDB, "paged"}, RunParam{Flavour::MariaDB, "chunked"},
                                         RunParam{Flavour::MySQL, "paged"}, RunParam{Flavour::MySQL, "chunked"}),
                         [](const testing::TestParamInfo<RunParam>& info) {
                           // googletest needs a unique name for each case, such as a flavour
                           // followed by `_paged`; the flavour alone would occur twice.
                           return testsupport::flavourName(info.param.flavour) + "_" + info.param.mode;
                         });

// ---------------------------------------------------------------------------
// A declared table in the summary and the metrics, beside a built-in one,
// over two databases archived at once.

class ConfiguredTablesReport : public testing::TestWithParam<Flavour> {};

// Runs two databases side by side with a third that is locked, so one run yields all three
// outcomes: orders is archived, audit_log is left and the tables of the held database are skipped.
TEST_P(ConfiguredTablesReport, ADeclaredTableLeftIsNamedAndMeasuredLikeABuiltInOne) {
  // The named lock taken below belongs to the admin connection of `held`, and the server frees it
  // when that connection ends. `held` therefore has to outlive the run. The timeout of 0 makes
  // GET_LOCK return at once instead of waiting.
  TestDatabase first(GetParam()), second(GetParam()), held(GetParam());
  // Another run holds the third database for the whole run: it counts as
  // the listed tables.
  held.admin().exec("SELECT GET_LOCK('db-archiver:" + held.name() + "', 0)");
  const std::string c10 = cutoffOf(10);
  // Filled in the order first, second, like `before`; the checking loop further down picks the
  // entries by the same position.
  std::vector<std::map<std::string, std::vector<testsupport::Row>>> auditBefore;
  std::vector<testsupport::Snapshot> before;
  for (TestDatabase* db : {&first, &second}) {
    AdminConn& a = db->admin();
    // These rows are before the ten-day cutoff, so orders has to be archived fully even though
    // audit_log in the same database cannot be.
    a.exec(testsupport::insertFullOrders("orders", "", "'" + c10 + "' - INTERVAL seq MINUTE", "seq_1_to_1100"));
    // Its copy table is missing: a table no run can archive, whoever moves it.
    a.exec("CREATE TABLE audit_log (id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, created_at DATETIME NULL, "
           "note VARCHAR(40))");
    // Old by the seven-day cutoff, so there is work to do for this table and leaving it is a real
    // shortfall, not an empty run.
    a.exec("INSERT INTO audit_log (created_at, note) SELECT '2025-01-01' + INTERVAL seq HOUR, CONCAT('n', seq) "
           "FROM seq_1_to_30");
    auditBefore.push_back(dump(a, {"audit_log"}));
    // Taken with the cutoff that orders is configured with, so that after the run nothing before
    // it may be unsettled.
    before.push_back(testsupport::Snapshot::take(a, c10));
  }
  TempDir metrics;
  const std::string path = metrics.path() + "/db_archiver.prom";
  // Three databases with two listed tables each give the six tables of the summary. `databases: 2`
  // lets two of them be archived at once.
  OnceRun run(testsupport::configYaml(first.server(), {first.name(), second.name(), held.name()},
                                      {.archiveLines = "    mode: chunked\n    databases: 2\n    tables:\n"
                                                       "      - {name: audit_log, time_column: created_at, keep_days: 7}\n"
                                                       "      - {name: orders, keep_days: 10}\n",
                                       .metricsFile = path}));
  const Finished f = run.finish();
  // Tables that left rows turn the exit status to 1, although both orders tables were archived.
  EXPECT_EQ(f.code, 1) << f.out << f.err;
  EXPECT_EQ(f.err, "");
  // The four are audit_log in the first two databases and both tables of the held one, which is
  // named once with its count. The names follow the configured order, even though the databases
  // run at the same time.
  EXPECT_EQ(f.lastLine(), "4 of 6 tables left rows: " + first.name() + ".audit_log, " + second.name() +
                              ".audit_log, " + held.name() + " (2 tables: another run holds it)")
      << f.out;

  const std::string text = testsupport::readTextFile(path);
  EXPECT_EQ(testsupport::promtoolCheck(path), "");
  auto samples = metricSamples(text);
  // Steps along with the loop to pick the state saved for the same database.
  size_t i = 0;
  for (TestDatabase* db : {&first, &second}) {
    SCOPED_TRACE(db->name());
    // Reads 1 although 30 old rows remain: the value is a flag, not a count.
    EXPECT_EQ(samples[tableSeries("db_archiver_rows_left", db->name(), "audit_log")], "1");
    EXPECT_EQ(samples[tableSeries("db_archiver_rows_copied", db->name(), "audit_log")], "0");
    EXPECT_EQ(samples[tableSeries("db_archiver_rows_deleted", db->name(), "audit_log")], "0");
    EXPECT_EQ(samples[tableSeries("db_archiver_table_outcome", db->name(), "audit_log", ",outcome=\"left\"")], "1");
    // No run has archived this table yet, which is published as 0 and not by omitting the series.
    EXPECT_EQ(samples[tableSeries("db_archiver_last_success_timestamp_seconds", db->name(), "audit_log")], "0");
    // How long it took differs from run to run, so only the presence of the series is checked.
    EXPECT_EQ(samples.count(tableSeries("db_archiver_table_duration_seconds", db->name(), "audit_log")), 1u);
    EXPECT_EQ(samples[tableSeries("db_archiver_rows_copied", db->name(), "orders")], "1100");
    EXPECT_EQ(samples[tableSeries("db_archiver_table_outcome", db->name(), "orders", ",outcome=\"archived\"")], "1");
    // Uses count(), since operator[] would insert the very series whose absence is being checked.
    EXPECT_EQ(samples.count(tableSeries("db_archiver_rows_copied", db->name(), "cash_out")), 0u);
    EXPECT_EQ(dump(db->admin(), {"audit_log"}), auditBefore[i]);
    // Settled, unlike the partial check of the test above: here the snapshot's cutoff is the one
    // orders was archived to.
    auto report = testsupport::checkInvariant(db->admin(), before[i], Expect::Settled);
    EXPECT_TRUE(report.holds()) << report.summary();
    ++i;
  }
  // The skipped database still reports each listed table, so that it doesn't drop out of the
  // metrics.
  for (const char* table : {"audit_log", "orders"})
    EXPECT_EQ(samples[tableSeries("db_archiver_table_outcome", held.name(), table, ",outcome=\"skipped\"")], "1");
  EXPECT_EQ(samples.count(tableSeries("db_archiver_table_outcome", held.name(), "cash_out", ",outcome=\"skipped\"")),
            0u);
  EXPECT_EQ(text.find("pay_details"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Flavours, ConfiguredTablesReport, testing::ValuesIn(testsupport::allFlavours()),
                         [](const testing::TestParamInfo<Flavour>& info) { return testsupport::flavourName(info.param); });

// ---------------------------------------------------------------------------
// The dry run of declared tables: each against its own cutoff, compared as
// its kind of time column is.

class ConfiguredTablesDryRun : public testing::TestWithParam<Flavour> {};

// Builds one table for each kind of time column, works out the expected line of each, and compares
// the report word by word. A dump from before the run then shows that nothing was written.
TEST_P(ConfiguredTablesDryRun, ReadsEveryListedTableToItsOwnCutoff) {
  TestDatabase db(GetParam());
  AdminConn& a = db.admin();
  // One cutoff for each keep_days in use: the default 5, 10 for orders and 30 for audit_log.
  const std::string c5 = cutoffOf(5), c10 = cutoffOf(10), c30 = cutoffOf(30);
  // With TZ=UTC local midnight is the UTC one.
  const long long u5 =
      duration_cast<seconds>(archive::archiveCutoff(system_clock::now()).time_since_epoch()).count();
  // The cutoff as decimal text for the SQL below; the millisecond column uses it times 1000.
  const std::string s5 = std::to_string(u5);

  // Keys 1 to 4, with key 4 the oldest at four hours before the cutoff. The keys are set
  // explicitly so that the copy inserted below can share key 2.
  a.exec(testsupport::insertFullOrders("orders", "seq", "'" + c10 + "' - INTERVAL seq HOUR", "seq_1_to_4"));
  a.exec(testsupport::insertFullOrders("orders", "100 + seq", "'" + c10 + "' + INTERVAL seq HOUR", "seq_1_to_3"));
  // A copy of a live key at or after the oldest: what the purge removes.
  a.exec("INSERT INTO orders_copy1 (orders_id, orders_no, create_time) VALUES (2, 'dup', '" + c10 + "' - INTERVAL 1 HOUR)");

  // The fraction of DATETIME(3) carries through to the report, so the expected oldest time further
  // down is cast to the same type.
  a.exec("CREATE TABLE audit_log (id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY, created_at DATETIME(3) "
         "NULL, note VARCHAR(20))");
  // Named unlike the `_copy1` tables, so the run finds it only through the `copy_table` setting.
  a.exec("CREATE TABLE audit_log_old LIKE audit_log");
  a.exec("INSERT INTO audit_log (created_at) SELECT '" + c30 + "' - INTERVAL seq DAY FROM seq_1_to_6");
  a.exec("INSERT INTO audit_log (created_at) SELECT '" + c30 + "' + INTERVAL seq DAY FROM seq_1_to_2");
  // A row without a time is never before the cutoff: the expected count stays at 6.
  a.exec("INSERT INTO audit_log (created_at) VALUES (NULL)");

  a.exec("CREATE TABLE events (event_id INT NOT NULL PRIMARY KEY, ts BIGINT NOT NULL)");
  a.exec("CREATE TABLE events_copy1 LIKE events");
  // One day before, one second before, exactly at and ten seconds after the cutoff: two rows
  // count. Of the copies inserted next, key 2 is still live and counts for the purge, while key 9
  // has no live row and doesn't.
  a.exec("INSERT INTO events VALUES (1, " + s5 + " - 86400), (2, " + s5 + " - 1), (3, " + s5 + "), (4, " + s5 +
         " + 10)");
  // A copy of live key 2, at or after the oldest.
  a.exec("INSERT INTO events_copy1 VALUES (2, " + s5 + " - 1), (9, " + s5 + " - 1)");

  a.exec("CREATE TABLE clicks (id INT NOT NULL PRIMARY KEY, at_ms BIGINT UNSIGNED)");
  a.exec("CREATE TABLE clicks_copy1 LIKE clicks");
  // One millisecond before the cutoff, at it and one second after it, so only key 1 counts.
  a.exec("INSERT INTO clicks VALUES (1, " + s5 + " * 1000 - 1), (2, " + s5 + " * 1000), (3, " + s5 +
         " * 1000 + 1000)");

  // TIMESTAMP values are converted from the session's time zone when stored. Without UTC here, a
  // server in another zone would store moments shifted away from the cutoff.
  a.exec("SET time_zone = '+00:00'");
  a.exec("CREATE TABLE stamps (id INT NOT NULL PRIMARY KEY, at TIMESTAMP NULL DEFAULT NULL)");
  a.exec("CREATE TABLE stamps_copy1 LIKE stamps");
  a.exec("INSERT INTO stamps VALUES (1, '" + c5 + "' - INTERVAL 1 SECOND), (2, '" + c5 + "'), (3, '" + c5 +
         "' + INTERVAL 1 HOUR)");

  // Has no primary key, which makes it the one table the run would refuse.
  a.exec("CREATE TABLE heap (id INT, t DATETIME)");
  a.exec("CREATE TABLE heap_copy1 LIKE heap");
  a.exec("INSERT INTO heap VALUES (1, '2020-01-01'), (2, '2020-01-02')");

  const std::vector<std::string> all = {"orders", "orders_copy1", "audit_log", "audit_log_old", "events",
                                        "events_copy1", "clicks", "clicks_copy1", "stamps", "stamps_copy1",
                                        "heap", "heap_copy1", "pay_details", "pay_details_copy1"};
  const auto unchanged = dump(a, all);

  // events and stamps take the default of five days while clicks states the same five itself, so
  // all three have to report the same cutoff.
  OnceRun run(testsupport::configYaml(
                  db.server(), {db.name()},
                  {.archiveLines =
                       "    tables:\n"
                       "      - {name: orders, keep_days: 10}\n"
                       "      - {name: audit_log, time_column: created_at, keep_days: 30, copy_table: audit_log_old}\n"
                       "      - {name: events, time_column: ts, time_unit: seconds}\n"
                       "      - {name: clicks, time_column: at_ms, time_unit: milliseconds, keep_days: 5}\n"
                       "      - {name: stamps, time_column: at}\n"
                       "      - {name: heap, time_column: t}\n"}),
              {"--dry-run"});
  const Finished f = run.finish(seconds(30));
  // The table the run would not archive makes the exit status 1.
  EXPECT_EQ(f.code, 1) << f.out << f.err;
  EXPECT_EQ(f.err, "");
  const std::vector<std::string> out = lines(f.out);
  // Connection, title, headings, six tables and disconnection make ten lines. It is an ASSERT
  // because the lines are indexed below.
  ASSERT_EQ(out.size(), 10u) << f.out;
  EXPECT_EQ(out[0], "Connect to DB success");
  EXPECT_EQ(out[1], "dry run of " + db.name() + ", each table to its own cutoff: nothing is changed");
  auto split = [](const std::string& time) { return words(time); };
  // Builds a line as the words it splits into. A date and time become two words and a number one,
  // so a row of orders has eight words and a row of events seven.
  auto row = [&](std::vector<std::string> head, const std::string& cutoff, std::vector<std::string> counts) {
    for (const std::string& w : split(cutoff)) head.push_back(w);
    head.insert(head.end(), counts.begin(), counts.end());
    return head;
  };
  // The server does the subtraction and the formatting, so the text matches what it returns for
  // the column, fraction included. The oldest row is six days before the cutoff.
  const std::string auditOldest =
      a.scalar("SELECT CAST(CAST('" + c30 + "' AS DATETIME(3)) - INTERVAL 6 DAY AS CHAR)");
  const std::string ordersOldest = a.scalar("SELECT CAST(CAST('" + c10 + "' AS DATETIME) - INTERVAL 4 HOUR AS CHAR)");
  const std::string stampOldest = a.scalar("SELECT CAST(CAST('" + c5 + "' AS DATETIME) - INTERVAL 1 SECOND AS CHAR)");
  // The headings and the five tables that can be archived; heap follows separately because its
  // line ends in an error instead of counts.
  std::vector<std::vector<std::string>> want = {
      {"table", "cutoff", "before", "cutoff", "oldest", "purge", "copies", "delete", "rows"},
      row({"orders"}, c10, {"4", split(ordersOldest)[0], split(ordersOldest)[1], "1", "4"}),
      row({"audit_log"}, c30, {"6", split(auditOldest)[0], split(auditOldest)[1], "0", "6"}),
      row({"events"}, c5, {"2", std::to_string(u5 - 86400), "1", "2"}),
      row({"clicks"}, c5, {"1", std::to_string(u5 * 1000 - 1), "0", "1"}),
      row({"stamps"}, c5, {"1", split(stampOldest)[0], split(stampOldest)[1], "0", "1"}),
  };
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(words(out[2 + i]), want[i]) << out[2 + i];
    // Counts are right-aligned under their headings: every line ends in the same column.
    EXPECT_EQ(out[2 + i].size(), out[2].size()) << out[2 + i];
  }
  const std::string heap = out[2 + want.size()];
  EXPECT_TRUE(heap.starts_with("heap ")) << heap;
  EXPECT_NE(heap.find(c5 + "  error: the primary key is not one column (none); a run would not archive this table"),
            std::string::npos)
      << heap;
  EXPECT_EQ(out[9], "Disconnect to DB success");
  EXPECT_EQ(f.out.find("pay_details"), std::string::npos);
  // Covers live and copy tables, so even the rows reported for the purge have to be still there.
  EXPECT_EQ(dump(a, all), unchanged);
}

// When all listed tables share one cutoff, it stands in the title and the cutoff column is
// dropped; the previous test shows the form for differing cutoffs.
TEST(ConfiguredTablesDryRunShared, TablesOfOneCutoffKeepTheHeadingOfIt) {
  TestDatabase db(Flavour::MariaDB);
  const std::string c10 = cutoffOf(10);
  db.admin().exec(testsupport::insertFullOrders("orders", "", "'" + c10 + "' - INTERVAL seq HOUR", "seq_1_to_3"));
  OnceRun run(testsupport::configYaml(
                  db.server(), {db.name()},
                  {.archiveLines = "    tables: [{name: orders, keep_days: 10}, {name: cash_out, keep_days: 10}]\n"}),
              {"--dry-run"});
  const Finished f = run.finish(seconds(30));
  EXPECT_EQ(f.code, 0) << f.out << f.err;
  const std::vector<std::string> out = lines(f.out);
  // Connection, title, headings, two tables and disconnection.
  ASSERT_EQ(out.size(), 6u) << f.out;
  EXPECT_EQ(out[1], "dry run of " + db.name() + ", cutoff " + c10 + ": nothing is changed");
  EXPECT_EQ(words(out[2]), (std::vector<std::string>{"table", "before", "cutoff", "oldest", "purge", "copies",
                                                     "delete", "rows"}));
  EXPECT_EQ(words(out[3])[0], "orders");
  EXPECT_EQ(words(out[3])[1], "3");
  // A table with nothing before the cutoff still gets its line, with a dash in place of the oldest
  // time.
  EXPECT_EQ(words(out[4]), (std::vector<std::string>{"cash_out", "0", "-", "0", "0"}));
}

TEST(ConfiguredTablesDryRunKeys, AKeyOfTwoColumnsIsNamedInKeyOrder) {
  TestDatabase db(Flavour::MariaDB);
  AdminConn& a = db.admin();
  // The key's order (b, a) is the reverse of the column order, so the message can only be right if
  // it reads the order from the key.
  a.exec("CREATE TABLE pairs (a INT NOT NULL, b INT NOT NULL, t DATETIME, PRIMARY KEY (b, a))");
  a.exec("CREATE TABLE pairs_copy1 LIKE pairs");
  a.exec("INSERT INTO pairs VALUES (1, 1, '2020-01-01'), (1, 2, '2020-01-02')");
  const auto unchanged = dump(a, {"pairs", "pairs_copy1"});
  OnceRun run(testsupport::configYaml(db.server(), {db.name()},
                                      {.archiveLines = "    tables: [{name: pairs, time_column: t}]\n"}),
              {"--dry-run"});
  const Finished f = run.finish(seconds(30));
  EXPECT_EQ(f.code, 1) << f.out << f.err;
  const std::vector<std::string> out = lines(f.out);
  // Connection, title, headings, the one table and disconnection, which puts the table at index 3.
  ASSERT_EQ(out.size(), 5u) << f.out;
  EXPECT_TRUE(out[3].starts_with("pairs ")) << out[3];
  // The key's columns in key order.
  EXPECT_TRUE(out[3].ends_with("  error: the primary key is not one column (b, a); a run would not archive this table"))
      << out[3];
  EXPECT_EQ(dump(a, {"pairs", "pairs_copy1"}), unchanged);
}

INSTANTIATE_TEST_SUITE_P(Flavours, ConfiguredTablesDryRun, testing::ValuesIn(testsupport::allFlavours()),
                         [](const testing::TestParamInfo<Flavour>& info) { return testsupport::flavourName(info.param); });

}  // namespace
