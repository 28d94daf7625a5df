// The metrics file: its text, the last successes it carries over from the
// file before, and its atomic replacement.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <sstream>
#include <string>

#include "archive/metrics.h"
#include "operators/outcomes.h"
#include "support/metrics_samples.h"
#include "support/output.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono;
using archive::DatabaseOutcome;
using archive::RunOutcome;
using mover::TableOutcome;

// The server label of these runs' section.
constexpr std::string_view kServer = "db1.example:3306";

// As Unix times these are 1797739200 and, 75.25 s later, 1797739275.25. The tests below compare
// them as text, and the quarter second shows that fractions are written.
const system_clock::time_point kStart = sys_days(year(2026) / 12 / 20) + hours(4);
const system_clock::time_point kEnd = kStart + seconds(75) + milliseconds(250);

// Fills in five tables in a fixed order. One named in `special` takes its outcome from there; the
// others keep a default TableOutcome, which the tests below expect to count as a success with
// nothing to archive. A name in `special` outside the five is ignored.
DatabaseOutcome database(const std::string& name, const std::map<std::string, TableOutcome>& special = {}) {
  DatabaseOutcome db;
  db.name = name;
  for (const char* t : {"orders", "pay_details", "user_money_details", "disc_spinning_record", "cash_out"}) {
    auto it = special.find(t);
    TableOutcome o;
    if (it != special.end()) o = it->second;
    o.table = t;
    db.tables.push_back(o);
  }
  return db;
}

// Leaves the table name empty, as database() sets it. With `left` true the table does not count as
// a success, so its last success stays at the earlier value.
TableOutcome outcome(uint64_t copied, uint64_t deleted, bool left, milliseconds took = milliseconds(0)) {
  return operators_test::tableOutcome("", copied, deleted, left, took);
}

// The fixed times give a table that succeeds a last success of 1797739275.25, unless a test moves
// them. `tables` is not set here; a test that wants other tables than the five sets it itself.
RunOutcome run(std::vector<DatabaseOutcome> dbs) {
  RunOutcome r;
  r.started = kStart;
  r.ended = kEnd;
  r.databases = std::move(dbs);
  return r;
}

using testsupport::metricSamples;
using testsupport::readTextFile;
using testsupport::tableSeries;

// promtool's verdict on `text`.
std::string promtoolCheck(const testsupport::TempDir& dir, const std::string& text) {
  // An empty answer means that promtool had nothing to object to, so callers compare with "".
  dir.write("check.prom", text);
  return testsupport::promtoolCheck(dir.path() + "/check.prom");
}

// `value` is the label as the program holds it, `escaped` the same label as it stands between the
// quotes in the file.
struct EscapeCase {
  std::string name, value, escaped;
};

class LabelValue : public testing::TestWithParam<EscapeCase> {};

// Checks both directions: the writer must turn `value` into `escaped`, and the reader must turn
// that back. Because `escaped` is spelled out in the cases and not computed, a mistake shared by
// both sides shows as well.
TEST_P(LabelValue, EscapedAndReadBack) {
  const EscapeCase& c = GetParam();
  EXPECT_EQ(archive::escapeLabelValue(c.value), c.escaped);
  // What the file says is what the next run reads.
  const std::string line =
      "db_archiver_last_success_timestamp_seconds{database=\"" + c.escaped + "\",table=\"orders\"} 12.5\n";
  const archive::LastSuccess back = archive::readLastSuccess(line, kServer);
  // An ASSERT, since begin() is dereferenced next and an empty result has nothing there.
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back.begin()->first.first, c.value);
  EXPECT_EQ(back.begin()->second, 12.5);
}

// line_feed and backslash_n_text must stay apart: a real line feed becomes a backslash and n,
// while a backslash followed by n becomes two backslashes and n. braces_comma_equals holds
// characters that end or separate labels, which the reader must take as plain text inside the
// quotes.
INSTANTIATE_TEST_SUITE_P(Cases, LabelValue,
                         testing::Values(EscapeCase{"plain", "shop1", "shop1"},
                                         EscapeCase{"quote", "a\"b", "a\\\"b"},
                                         EscapeCase{"backslash", "a\\b", "a\\\\b"},
                                         EscapeCase{"line_feed", "a\nb", "a\\nb"},
                                         EscapeCase{"backslash_n_text", "a\\nb", "a\\\\nb"},
                                         EscapeCase{"braces_comma_equals", "x},y=\"z", "x},y=\\\"z"},
                                         EscapeCase{"utf8", "商店-1", "商店-1"},
                                         EscapeCase{"empty", "", ""}),
                         [](const testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

// Two of the eight lines count, a and g. Line b has no value, c no table label and d lacks a
// closing quote; the others are a HELP comment, a longer metric name and a different metric.
TEST(ReadLastSuccess, PassesOverLinesItCannotRead) {
  const std::string text =
      "# HELP db_archiver_last_success_timestamp_seconds x\n"
      "db_archiver_last_success_timestamp_seconds{database=\"a\",table=\"orders\"} 100\n"
      "db_archiver_last_success_timestamp_seconds{database=\"b\",table=\"orders\"}\n"
      "db_archiver_last_success_timestamp_seconds{database=\"c\"} 5\n"
      "db_archiver_last_success_timestamp_seconds{database=\"d,table=\"orders\"} 5\n"
      "db_archiver_last_success_timestamp_seconds_other{database=\"e\",table=\"orders\"} 5\n"
      "db_archiver_rows_copied{database=\"f\",table=\"orders\"} 7\n"
      "db_archiver_last_success_timestamp_seconds{table=\"cash_out\",database=\"g\"} 1766203275.25 1766203275000\n";
  const archive::LastSuccess got = archive::readLastSuccess(text, kServer);
  // g is taken although its labels stand in the other order. Its value is the number right after
  // the labels; the milliseconds behind it are a timestamp and are not used.
  const archive::LastSuccess want = {{{"a", "orders"}, 100.0}, {{"g", "cash_out"}, 1766203275.25}};
  EXPECT_EQ(got, want);
}

// shop1 covers three outcomes: orders is copied and deleted in full (archived), cash_out is copied
// but not deleted (left), and the other tables have nothing to do. The second database's name
// holds a quote, a backslash and a line feed, so that promtool sees the escaping within a whole
// file.
TEST(MetricsText, ValuesOfTheRunAndPromtoolAcceptsIt) {
  const RunOutcome r = run({database("shop1", {{"orders", outcome(1500, 1500, false, milliseconds(1250))},
                                               {"cash_out", outcome(1000, 0, true, milliseconds(500))}}),
                            database("odd\"db\\name\n")});
  // The empty map means that no earlier success is known, which is why cash_out gets 0 below.
  const std::string text = archive::metricsText(r, {}, kServer);
  auto s = metricSamples(text);
  EXPECT_EQ(s["db_archiver_run_start_timestamp_seconds"], "1797739200");
  EXPECT_EQ(s["db_archiver_run_end_timestamp_seconds"], "1797739275.25");
  EXPECT_EQ(s[tableSeries("db_archiver_rows_copied", "shop1", "orders")], "1500");
  EXPECT_EQ(s[tableSeries("db_archiver_rows_deleted", "shop1", "orders")], "1500");
  EXPECT_EQ(s[tableSeries("db_archiver_rows_left", "shop1", "orders")], "0");
  EXPECT_EQ(s[tableSeries("db_archiver_table_duration_seconds", "shop1", "orders")], "1.25");
  EXPECT_EQ(s[tableSeries("db_archiver_table_outcome", "shop1", "orders", ",outcome=\"archived\"")], "1");
  EXPECT_EQ(s[tableSeries("db_archiver_table_outcome", "shop1", "orders", ",outcome=\"left\"")], "0");
  EXPECT_EQ(s[tableSeries("db_archiver_rows_copied", "shop1", "cash_out")], "1000");
  EXPECT_EQ(s[tableSeries("db_archiver_rows_deleted", "shop1", "cash_out")], "0");
  EXPECT_EQ(s[tableSeries("db_archiver_rows_left", "shop1", "cash_out")], "1");
  EXPECT_EQ(s[tableSeries("db_archiver_table_outcome", "shop1", "cash_out", ",outcome=\"left\"")], "1");
  EXPECT_EQ(s[tableSeries("db_archiver_table_outcome", "shop1", "cash_out", ",outcome=\"archived\"")], "0");
  EXPECT_EQ(s[tableSeries("db_archiver_table_outcome", "shop1", "pay_details", ",outcome=\"nothing\"")], "1");
  // Having nothing to archive is a success too, and the time recorded is the run's end, not its
  // start.
  EXPECT_EQ(s[tableSeries("db_archiver_last_success_timestamp_seconds", "shop1", "pay_details")], "1797739275.25");
  EXPECT_EQ(s[tableSeries("db_archiver_last_success_timestamp_seconds", "shop1", "cash_out")], "0")
      << "a table that never succeeded: 0, so that the age alert fires for it";
  EXPECT_EQ(s[tableSeries("db_archiver_rows_copied", "odd\\\"db\\\\name\\n", "orders")], "0");
  // 2 run samples; per table 7 gauges, 4 outcome samples and a last success.
  EXPECT_EQ(s.size(), 2u + 10 * 12);
  testsupport::TempDir dir;
  EXPECT_EQ(promtoolCheck(dir, text), "");
}

// shop1 brings its own two outcomes; the skipped shop2 must get one series set for each table in
// the run's list. Two databases of two tables make 4 x 12 = 48 samples, with the 2 of the run 50.
TEST(MetricsText, OnlyTheConfiguredTablesASkippedDatabaseCountingAsThem) {
  DatabaseOutcome shop1;
  shop1.name = "shop1";
  shop1.tables = {operators_test::tableOutcome("audit_log", 40, 40, false),
                  operators_test::tableOutcome("orders", 0, 0, true)};
  RunOutcome r = run({shop1, operators_test::skippedDatabase("shop2")});
  r.tables = {"audit_log", "orders"};
  const std::string text = archive::metricsText(r, {}, kServer);
  auto s = metricSamples(text);
  EXPECT_EQ(s[tableSeries("db_archiver_rows_copied", "shop1", "audit_log")], "40");
  EXPECT_EQ(s[tableSeries("db_archiver_table_outcome", "shop1", "audit_log", ",outcome=\"archived\"")], "1");
  EXPECT_EQ(s[tableSeries("db_archiver_rows_left", "shop1", "orders")], "1");
  EXPECT_EQ(s[tableSeries("db_archiver_table_outcome", "shop2", "audit_log", ",outcome=\"skipped\"")], "1");
  EXPECT_EQ(s[tableSeries("db_archiver_table_outcome", "shop2", "orders", ",outcome=\"skipped\"")], "1");
  // The whole text is searched, so a table outside the list may not turn up in a comment line
  // either.
  for (const char* gone : {"pay_details", "user_money_details", "disc_spinning_record", "cash_out"})
    EXPECT_EQ(text.find(gone), std::string::npos) << gone;
  // 2 run samples; per table of the two databases 7 gauges, 4 outcome samples and a last success.
  EXPECT_EQ(s.size(), 2u + 4 * 12);
  // In the configured order.
  EXPECT_LT(text.find("table=\"audit_log\""), text.find("table=\"orders\""));
  testsupport::TempDir dir;
  EXPECT_EQ(promtoolCheck(dir, text), "");
}

// The rate is deleted rows over the table's duration in seconds: 1500 / 1.25 = 1200, and 52300 / 4
// = 13075 with the 1.75 s of waits left in the divisor. 1 / 0.003 has no finite decimal form, so
// that case pins the digits written.
TEST(MetricsText, RowsPerSecondAndTheWaitsOfEachTable) {
  struct Case {
    const char* table;
    uint64_t deleted;
    milliseconds took, replicaWait, loadWait;
    const char *rate, *replica, *load;
  } cases[] = {
      {"orders", 1500, milliseconds(1250), milliseconds(0), milliseconds(0), "1200", "0", "0"},
      // Waits are part of the duration; the rate is over the whole of it.
      {"pay_details", 52300, milliseconds(4000), milliseconds(1500), milliseconds(250), "13075", "1.5", "0.25"},
      // Nothing deleted, or no time measured: 0, never a division by zero.
      {"user_money_details", 0, milliseconds(800), milliseconds(0), milliseconds(700), "0", "0", "0.7"},
      {"disc_spinning_record", 10, milliseconds(0), milliseconds(0), milliseconds(0), "0", "0", "0"},
      {"cash_out", 1, milliseconds(3), milliseconds(1), milliseconds(1), "333.3333333333333", "0.001", "0.001"},
  };
  // All five tables get an entry, so shop1 uses no defaults. shop2 consists of defaults and must
  // show 0 in each of the three series.
  std::map<std::string, TableOutcome> tables;
  for (const Case& c : cases) {
    TableOutcome t = outcome(c.deleted, c.deleted, false, c.took);
    t.replicaWait = c.replicaWait;
    t.loadWait = c.loadWait;
    tables[c.table] = t;
  }
  const std::string text = archive::metricsText(run({database("shop1", tables), database("shop2")}), {}, kServer);
  auto s = metricSamples(text);
  for (const Case& c : cases) {
    EXPECT_EQ(s[tableSeries("db_archiver_rows_per_second", "shop1", c.table)], c.rate) << c.table;
    EXPECT_EQ(s[tableSeries("db_archiver_replica_wait_seconds", "shop1", c.table)], c.replica) << c.table;
    EXPECT_EQ(s[tableSeries("db_archiver_load_wait_seconds", "shop1", c.table)], c.load) << c.table;
    EXPECT_EQ(s[tableSeries("db_archiver_rows_per_second", "shop2", c.table)], "0") << c.table;
  }
  // Each family once, with its help and its type, before its samples.
  for (const char* name : {"db_archiver_rows_per_second", "db_archiver_replica_wait_seconds",
                           "db_archiver_load_wait_seconds"}) {
    const size_t help = text.find(std::string("# HELP ") + name + " ");
    const size_t type = text.find(std::string("# TYPE ") + name + " gauge\n");
    ASSERT_NE(help, std::string::npos) << name;
    // Searching on from one past the first hit finds a second heading, if there is one.
    EXPECT_EQ(text.find(std::string("# HELP ") + name + " ", help + 1), std::string::npos) << name;
    EXPECT_LT(help, type) << name;
    // If the TYPE line were missing, `type` would be npos, the largest size_t, and this comparison
    // would fail.
    EXPECT_LT(type, text.find(std::string(name) + "{")) << name;
  }
  testsupport::TempDir dir;
  EXPECT_EQ(promtoolCheck(dir, text), "");
}

// Four earlier successes meet four fates: shop1.orders has rows left and keeps 1000,
// shop1.pay_details succeeds and moves from 2000 to the run's end, the skipped shop2.orders keeps
// 3000, and removed_db, which is not in the run, loses its series.
TEST(MetricsText, ATableThatFailedKeepsItsOlderSuccessAndGoneTablesDrop) {
  const archive::LastSuccess previous = {{{"shop1", "orders"}, 1000.0},
                                         {{"shop1", "pay_details"}, 2000.0},
                                         {{"shop2", "orders"}, 3000.0},
                                         {{"removed_db", "orders"}, 4000.0}};
  const DatabaseOutcome held = operators_test::skippedDatabase("shop2");
  const RunOutcome r = run({database("shop1", {{"orders", outcome(5, 0, true)}}), held});
  auto s = metricSamples(archive::metricsText(r, previous, kServer));
  const std::string last = "db_archiver_last_success_timestamp_seconds";
  EXPECT_EQ(s[tableSeries(last, "shop1", "orders")], "1000");
  EXPECT_EQ(s[tableSeries(last, "shop1", "pay_details")], "1797739275.25") << "succeeded now";
  EXPECT_EQ(s[tableSeries(last, "shop2", "orders")], "3000") << "skipped: kept";
  EXPECT_EQ(s[tableSeries(last, "shop2", "cash_out")], "0") << "skipped and never succeeded";
  EXPECT_EQ(s[tableSeries("db_archiver_table_outcome", "shop2", "cash_out", ",outcome=\"skipped\"")], "1");
  // A skipped table reports 1 here, the same as a table whose rows were left.
  EXPECT_EQ(s[tableSeries("db_archiver_rows_left", "shop2", "cash_out")], "1");
  // Asks whether the series exists, not for a value: a 0 would make the age alert fire for a
  // database that is gone.
  EXPECT_EQ(s.count(tableSeries(last, "removed_db", "orders")), 0u) << "no longer configured";
}

// Every sample names the server of its section, so that two instances'
// files can share one textfile folder.
TEST(MetricsText, EverySeriesCarriesTheServerLabel) {
  const std::string text = archive::metricsText(run({database("shop1"), database("shop2")}), {}, kServer);
  size_t samples = 0, labelled = 0;
  // `from` moves past each line feed, so a sample on a last line without one would not be counted
  // and the total would fall short.
  for (size_t from = 0, eol; (eol = text.find('\n', from)) != std::string::npos; from = eol + 1) {
    const std::string line = text.substr(from, eol - from);
    if (line.starts_with("#")) continue;
    ++samples;
    // The brace in the pattern requires server to be the first label, on the two run samples as
    // well.
    if (line.find("{server=\"db1.example:3306\"") != std::string::npos) ++labelled;
  }
  // 2 databases x 5 tables x 12 samples are 120, with the 2 of the run 122.
  EXPECT_EQ(samples, 2u + 2 * 5 * 12);
  EXPECT_EQ(labelled, samples) << text;
  // The leading line feed ties the match to the start of a line.
  EXPECT_NE(text.find("\ndb_archiver_run_end_timestamp_seconds{server=\"db1.example:3306\"} 1797739275.25\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\ndb_archiver_rows_copied{server=\"db1.example:3306\",database=\"shop1\",table=\"orders\"} 0\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(testsupport::metricServers(text), std::set<std::string>{"db1.example:3306"});
  testsupport::TempDir dir;
  EXPECT_EQ(promtoolCheck(dir, text), "");

  // Shows that a section with this host and port yields the very label that kServer spells out for
  // the other tests.
  config::ConnectInfo section;
  section.Host = "db1.example";
  section.Port = "3306";
  EXPECT_EQ(archive::serverLabel(section), "db1.example:3306");
}

// The last successes carried over are this server's, or those of a file
// written before the label existed; another server's are not.
TEST(ReadLastSuccess, TakesThisServersSamplesAndUnlabelledOnes) {
  const std::string text =
      "db_archiver_last_success_timestamp_seconds{server=\"db1.example:3306\",database=\"a\",table=\"orders\"} 100\n"
      "db_archiver_last_success_timestamp_seconds{server=\"db2.example:3306\",database=\"b\",table=\"orders\"} 200\n"
      "db_archiver_last_success_timestamp_seconds{database=\"c\",table=\"orders\"} 300\n";
  // The keys hold database and table but no server, so a sample of db2 that got through could not
  // be told from one of db1 afterwards.
  const archive::LastSuccess want = {{{"a", "orders"}, 100.0}, {{"c", "orders"}, 300.0}};
  EXPECT_EQ(archive::readLastSuccess(text, kServer), want);
}

// The README's sample alert rules, as promtool reads and runs them on the
// labelled series: the age alert fires for the one server's table whose
// last success is too old, and names the server.
TEST(ReadmeAlertRules, PromtoolRunsThemOnTheLabelledSeries) {
  // The rules are cut from the README itself, so the text that users copy is the text under test:
  // the first yaml block after the introducing sentence.
  const std::string readme = testsupport::readSourceFile("README.md");
  const size_t intro = readme.find("A sample alert rule:");
  ASSERT_NE(intro, std::string::npos);
  const size_t start = readme.find("```yaml\n", intro);
  ASSERT_NE(start, std::string::npos);
  // 8 is the length of the opening fence with its line feed. The search starts behind it, or it
  // would find the opening fence again.
  const size_t end = readme.find("```", start + 8);
  testsupport::TempDir dir;
  dir.write("rules.yml", readme.substr(start + 8, end - start - 8));
  // The clock of such a test starts at Unix time 0, and x30 repeats a value hourly up to hour 30.
  // At 27 h, which is 97200 s, db1's success at 0 is 27 h old, past the 26 h in the summary, while
  // db2's at 90000 is 2 h old and must raise nothing. With a run end just as recent,
  // DbArchiverMetricsMissing must stay quiet.
  dir.write("rules_test.yml", R"(rule_files:
  - rules.yml
evaluation_interval: 1m
tests:
  - interval: 1h
    input_series:
      - series: 'db_archiver_last_success_timestamp_seconds{server="db1.example:3306",database="shop1",table="orders"}'
        values: '0x30'
      - series: 'db_archiver_last_success_timestamp_seconds{server="db2.example:3306",database="shop1",table="orders"}'
        values: '90000x30'
      - series: 'db_archiver_run_end_timestamp_seconds{server="db1.example:3306"}'
        values: '90000x30'
    alert_rule_test:
      - eval_time: 27h
        alertname: DbArchiverNoSuccessfulArchive
        exp_alerts:
          - exp_labels:
              severity: warning
              server: db1.example:3306
              database: shop1
              table: orders
            exp_annotations:
              summary: "db1.example:3306 shop1.orders: no successful archive for 26 h"
      - eval_time: 27h
        alertname: DbArchiverMetricsMissing
        exp_alerts: []
)");
  // The first command checks the rules' syntax, the second runs them on the series above. Each
  // list needs four words, since the call below indexes them from 0 to 3.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"promtool", "check", "rules", "rules.yml"},
        std::vector<std::string>{"promtool", "test", "rules", "rules_test.yml"}}) {
    // The shell finds promtool on the PATH, and exec puts it in the shell's place, so the status
    // waited for is promtool's own. The word sh after the script becomes $0, which leaves the four
    // words behind it for "$@".
    testsupport::Child promtool({"/bin/sh", "-c", "exec \"$@\"", "sh", args[0], args[1], args[2], args[3]}, dir.path());
    const int status = promtool.wait(seconds(30));
    // A -1 from wait() is not decoded as a status; it is kept as it is and fails the comparison
    // with 0.
    EXPECT_EQ(status == -1 ? -1 : testsupport::exitCode(status), 0)
        << args[1] << " " << args[2] << ": " << promtool.out() << promtool.err();
  }
}

// The first write records a success at 1797739275.25 for all five tables. In the second, 86400 s
// later, orders has rows left: it must show the first run's time, read back from the file, while
// cash_out moves to 1797825675.25.
TEST(WriteMetrics, ReplacesTheFileAndCarriesTheLastSuccessOver) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/db_archiver.prom";
  archive::writeMetrics(run({database("shop1")}), path, kServer);
  ASSERT_TRUE(std::filesystem::exists(path));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // 0004 is the read bit for users who are neither the owner nor in the group.
  EXPECT_EQ(st.st_mode & 0004, 0004u) << "node_exporter, another user, reads it";

  // The next run, a day later, fails on orders.
  RunOutcome next = run({database("shop1", {{"orders", outcome(0, 0, true)}})});
  next.started += hours(24);
  next.ended += hours(24);
  std::string out;
  {
    testsupport::StdoutCapture capture;
    archive::writeMetrics(next, path, kServer);
    out = capture.take();
  }
  EXPECT_EQ(out, "");
  auto s = metricSamples(readTextFile(path));
  const std::string last = "db_archiver_last_success_timestamp_seconds";
  EXPECT_EQ(s[tableSeries(last, "shop1", "orders")], "1797739275.25");
  EXPECT_EQ(s[tableSeries(last, "shop1", "cash_out")], "1797825675.25");
  EXPECT_EQ(s["db_archiver_run_end_timestamp_seconds"], "1797825675.25");
  // Nothing is left beside it.
  size_t files = 0;
  // A temporary left behind by either write would raise the count above 1.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

// The cases fail at different steps. Without the folder the temporary cannot be opened; when the
// path is itself a folder, the temporary is written beside it and the rename fails. Either way
// writeMetrics returns, and its one line names the step.
TEST(WriteMetrics, AFileThatCannotBeWrittenIsOneLineAndNoFailure) {
  testsupport::TempDir dir;
  struct Case {
    std::string name, path, said;
  } cases[] = {
      {"missing folder", dir.path() + "/no/such/x.prom", "metrics file not written: open " + dir.path() +
                                                             "/no/such/x.prom.tmp-"},
      {"path is a folder", dir.path(), "metrics file not written: rename "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    {
      testsupport::StdoutCapture capture;
      archive::writeMetrics(run({database("shop1")}), c.path, kServer);
      out = capture.take();
    }
    EXPECT_TRUE(out.starts_with(c.said)) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_TRUE(out.ends_with("\n"));
  }
  // The failed rename must leave the folder at the path in place.
  EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
  // In the second case the temporary stood next to the folder, in its parent, under the folder's
  // name followed by .tmp-, so a leftover has to be looked for there.
  const std::filesystem::path folder = std::filesystem::path(dir.path()).parent_path();
  const std::string tempPrefix = std::filesystem::path(dir.path()).filename().string() + ".tmp-";
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_FALSE(entry.path().filename().string().starts_with(tempPrefix)) << "the temporary is removed: " << entry;
}

// What stands at the metrics file's place before the run: only a regular
// file is read, at most its first MiB, and nothing there can hold the run
// (a FIFO without a writer, a device that never ends) or take the write.
struct OldFileCase {
  std::string name;
  // Puts the case's file, FIFO or link at `path`; the case Missing leaves the place empty.
  std::function<void(const std::string& path)> make;
  std::string wantOrders;  // the last success of shop1.orders carried over, "0" for none
};
void PrintTo(const OldFileCase& c, std::ostream* os) { *os << c.name; }

class OldMetricsFile : public testing::TestWithParam<OldFileCase> {};

// It carries no server label, so it is accepted for kServer, as a file from before the label would
// be.
const std::string kOldOrders =
    "db_archiver_last_success_timestamp_seconds{database=\"shop1\",table=\"orders\"} 1234.5\n";

// The write runs on a thread of its own, so that a blocked read shows as a failure after 20 s and
// does not hang the tests. The value carried over for orders then tells whether the old file was
// read.
TEST_P(OldMetricsFile, IsReadOnlyWhenARegularFileAndNeverHoldsTheRun) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/db_archiver.prom";
  GetParam().make(path);
  // The next run fails on orders, so its last success comes from the old file.
  const RunOutcome r = run({database("shop1", {{"orders", outcome(0, 0, true)}})});
  // Shared with the thread, which is detached and may outlive this function; r and path are copied
  // into it for the same reason.
  auto done = std::make_shared<std::promise<std::string>>();
  std::future<std::string> said = done->get_future();
  std::thread([r, path, done] {
    testsupport::StdoutCapture capture;
    archive::writeMetrics(r, path, kServer);
    done->set_value(capture.take());
  }).detach();
  if (said.wait_for(seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "writing the metrics file is blocked by what stood at its place";
    std::_Exit(1);  // the blocked thread cannot be unwound
  }
  EXPECT_EQ(said.get(), "");
  // symlink_status does not follow links, so a link still standing at the path, as LinkToDevZero
  // plants one, would fail here.
  ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << "replaced by the file";
  auto s = metricSamples(readTextFile(path));
  EXPECT_EQ(s[tableSeries("db_archiver_last_success_timestamp_seconds", "shop1", "orders")], GetParam().wantOrders);
  EXPECT_EQ(testsupport::promtoolCheck(path), "");
}

// Opening a FIFO for reading normally waits for a writer, and /dev/zero never comes to an end, so
// a plain open and read would hang on these two. Both must give the same 0 as a missing file.
INSTANTIATE_TEST_SUITE_P(
    Cases, OldMetricsFile,
    testing::Values(
        OldFileCase{"RegularFile", [](const std::string& p) { std::ofstream(p) << kOldOrders; }, "1234.5"},
        OldFileCase{"Missing", [](const std::string&) {}, "0"},
        OldFileCase{"Fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "0"},
        OldFileCase{"LinkToDevZero",
                    [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }, "0"},
        // Only the first MiB is read: a sample past it is not seen.
        OldFileCase{"SampleWithinTheFirstMiB",
                    [](const std::string& p) {
                      // 2 << 20 is 2097152 bytes of filler, which takes the file past the limit
                      // while the sample at its start is still within it.
                      std::ofstream(p) << kOldOrders << std::string(2 << 20, '#') << "\n";
                    },
                    "1234.5"},
        OldFileCase{"SamplePastTheFirstMiB",
                    [](const std::string& p) {
                      // The filler alone uses up the limit, so the line feed and the sample after
                      // it lie wholly beyond it.
                      std::ofstream(p) << std::string(archive::kMaxPreviousMetricsBytes, '#') << "\n" << kOldOrders;
                    },
                    "0"}),
    [](const testing::TestParamInfo<OldFileCase>& p) { return p.param.name; });

// A link planted beside the file under the name the temporary used to have
// (and under any other) cannot redirect the write: the temporary is a new
// file of its own, and the link's target stays as it was.
TEST(WriteMetrics, APlantedLinkDoesNotRedirectTheWrite) {
  // Three names beside the metrics file are taken by links to a file in another folder. A write
  // that opened one of them and followed the link would overwrite that file.
  testsupport::TempDir dir, elsewhere;
  const std::string path = dir.path() + "/db_archiver.prom";
  const std::string victim = elsewhere.path() + "/victim";
  std::ofstream(victim) << "precious\n";
  // The test calls writeMetrics in its own process, so getpid() here is the id that a name built
  // from the process id would hold.
  for (const std::string& planted : {path + ".tmp-" + std::to_string(getpid()), path + ".tmp", path + ".tmp-0"})
    std::filesystem::create_symlink(victim, planted);
  testsupport::StdoutCapture capture;
  archive::writeMetrics(run({database("shop1")}), path, kServer);
  EXPECT_EQ(capture.take(), "");
  EXPECT_EQ(readTextFile(victim), "precious\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
  // An untouched victim would also fit a run that wrote nothing, so the new text must be at the
  // path.
  EXPECT_NE(readTextFile(path).find("db_archiver_run_end_timestamp_seconds"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The whole mode is compared, not just one bit: 0600 would shut out other users, and 0666 would
  // let them write.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
