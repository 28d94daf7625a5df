// SIGTERM, SIGINT and SIGHUP during a run of the real binaries, at several
// points of a paged and of a chunked run: the run stops at its next page or
// chunk, says in one line what stayed, writes its metrics and exits 1; no
// key is left both live and archived, no row is lost or altered, and a
// clean run archives the rest. A source delete under way commits whole; a
// second signal ends the process at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <thread>

#include "faults/fault_env.h"
#include "support/metrics_samples.h"
#include "support/output.h"

namespace {

using namespace std::chrono;
using faults::FaultDatabase;
using faults::KillPoint;
using testsupport::Child;
using testsupport::Expect;
using testsupport::Flavour;
using testsupport::TempDir;

constexpr int kRows = 2200;  // per table: pages of 1000, 1000, 200; chunks of 300

std::string pageLine(int index, const std::string& table) {
  return "index: " + std::to_string(index) + ", timeNow: " + faults::kCutoffText + " ," + table + " count:";
}
std::string liveDelete(const std::string& table) { return "DELETE `" + table + "` FROM `" + table + "`"; }

enum class Mode { Paged, Chunked, Workers };

struct StopCase {
  Mode mode;
  KillPoint point;
  int sig;
};

// Points inside a table's pages or chunks, at its source delete, between
// tables and at a moment of the run; the three signals in turn.
const std::vector<StopCase>& stopCases() {
  static const std::vector<StopCase> cases = {
      {Mode::Paged, {pageLine(1, "orders"), milliseconds(0)}, SIGTERM},
      {Mode::Paged, {pageLine(2, "orders"), milliseconds(5)}, SIGINT},
      {Mode::Paged, {liveDelete("orders"), milliseconds(0)}, SIGHUP},
      {Mode::Paged, {pageLine(0, "pay_details"), milliseconds(10)}, SIGTERM},
      {Mode::Paged, {pageLine(3, "pay_details"), milliseconds(0)}, SIGTERM},
      {Mode::Paged, {"", milliseconds(2500)}, SIGTERM},
      {Mode::Chunked, {pageLine(3, "orders"), milliseconds(0)}, SIGTERM},
      {Mode::Chunked, {pageLine(1, "pay_details"), milliseconds(5)}, SIGINT},
      {Mode::Chunked, {liveDelete("user_money_details"), milliseconds(0)}, SIGHUP},
      {Mode::Workers, {pageLine(2, "orders"), milliseconds(0)}, SIGTERM},
  };
  return cases;
}

std::string modeConfig(Mode mode) {
  if (mode == Mode::Paged) return "";
  return std::string("  archive:\n    mode: chunked\n    chunk_rows: 300\n") +
         (mode == Mode::Workers ? "    workers: 4\n" : "");
}

// Keys both in a live table and in its copy table, over the five tables.
long keysInBoth(FaultDatabase& db) {
  long n = 0;
  for (const auto& t : testsupport::archivedTables())
    n += std::stol(db.admin().scalar("SELECT COUNT(*) FROM `" + t.live + "` l JOIN `" + t.copy + "` c ON c.`" +
                                     t.key + "` = l.`" + t.key + "`"));
  return n;
}

long oldLive(FaultDatabase& db, const std::string& table) {
  for (const auto& t : testsupport::archivedTables())
    if (t.live == table)
      return std::stol(db.admin().scalar("SELECT COUNT(*) FROM `" + t.live + "` WHERE `" + t.time + "` < '" +
                                         faults::kCutoffText + "'"));
  return -1;
}

// The run's lines that begin with "stopped by ".
std::vector<std::string> stopLines(const std::string& out) {
  std::vector<std::string> lines;
  for (const std::string& item : testsupport::outputItems(out))
    if (item.rfind("stopped by ", 0) == 0) lines.push_back(item);
  return lines;
}

// Every "<db>.<table>: N rows" of a stop line must be the table's rows
// before the cutoff still live.
void expectCountsTrue(const std::string& line, FaultDatabase& db) {
  static const std::regex item(R"(\.([a-z_]+): (\d+) rows)");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), item); it != std::sregex_iterator(); ++it)
    EXPECT_EQ(std::stol((*it)[2]), oldLive(db, (*it)[1])) << (*it)[1] << " in: " << line;
}

struct Slot {
  StopCase c;
  KillPoint point;
  std::unique_ptr<FaultDatabase> db;
  std::unique_ptr<TempDir> dir, metricsDir;
  std::unique_ptr<testsupport::Snapshot> before;
  std::unique_ptr<Child> run;
  std::string metrics;
};

std::string signalName(int sig) { return sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP"; }

// "chunked SIGINT 5 ms after \"index: 1, ...\"".
std::string caseName(const Slot& s) {
  static const char* modes[] = {"paged", "chunked", "4 workers"};
  return std::string(modes[static_cast<int>(s.c.mode)]) + " " + signalName(s.c.sig) + " " +
         std::to_string(s.point.after.count()) + " ms after \"" + s.point.marker + "\"";
}

class StopSignal : public ::testing::TestWithParam<Flavour> {};

TEST_P(StopSignal, StopsAtABoundaryNamesWhatStayedAndLeavesNoKeyInBothTables) {
  const auto& server = testsupport::server(GetParam());
  std::vector<Slot> slots;
  std::vector<int> sigs;
  for (const StopCase& c : stopCases()) {
    Slot s;
    s.c = c;
    s.point = c.point;
    s.db = std::make_unique<FaultDatabase>(server, "stop");
    s.db->seed(kRows);
    s.before = std::make_unique<testsupport::Snapshot>(s.db->snapshot());
    s.dir = std::make_unique<TempDir>();
    s.metricsDir = std::make_unique<TempDir>();
    s.metrics = s.metricsDir->path() + "/db_archiver.prom";
    s.dir->write("db_config.yml", s.db->config() + "  metrics_file: " + s.metrics + "\n" + modeConfig(c.mode));
    slots.push_back(std::move(s));
    sigs.push_back(c.sig);
  }
  std::vector<Child*> runs;
  std::vector<KillPoint> points;
  for (Slot& s : slots) {
    s.run = faults::startOnce(*s.dir);
    runs.push_back(s.run.get());
    points.push_back(s.point);
  }
  const std::vector<faults::KillShot> shots = faults::killAtPoints(runs, points, sigs);

  for (size_t i = 0; i < slots.size(); ++i) {
    Slot& s = slots[i];
    SCOPED_TRACE(caseName(s));
    ASSERT_TRUE(shots[i].killed) << "the run ended before its marker showed\n" << s.run->out() << s.run->err();
    ASSERT_TRUE(shots[i].landed) << "the run had ended before the signal\n" << s.run->out();
    // Generous: a loaded machine is slow; the stop itself is at the next page.
    EXPECT_EQ(testsupport::exitCode(s.run->wait(seconds(60))), 1) << s.run->out() << s.run->err();
    const std::string out = testsupport::stripColours(s.run->out());
    EXPECT_EQ(s.run->err(), "");
    const auto lines = stopLines(out);
    ASSERT_EQ(lines.size(), 1u) << out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("stopped by " + signalName(s.c.sig) +
                                                       "; (left for the next run: .+|nothing left for the next run)")))
        << lines[0];
    expectCountsTrue(lines[0], *s.db);
    // The line, then the disconnect at once: no 10 s hold for a stopping run.
    const auto items = testsupport::outputItems(out);
    auto at = std::find(items.begin(), items.end(), lines[0]);
    ASSERT_NE(at, items.end());
    EXPECT_NE(std::find(at, items.end(), "Disconnect to DB success"), items.end()) << out;
    // The metrics are written, every table with an outcome.
    ASSERT_TRUE(std::filesystem::exists(s.metrics)) << out;
    EXPECT_EQ(testsupport::promtoolCheck(s.metrics), "");
    const auto samples = testsupport::metricSamples(testsupport::readTextFile(s.metrics));
    long outcomes = 0;
    for (const auto& [series, value] : samples)
      if (series.rfind("db_archiver_table_outcome{", 0) == 0 && value == "1") ++outcomes;
    EXPECT_EQ(outcomes, 5) << testsupport::readTextFile(s.metrics);

    EXPECT_EQ(keysInBoth(*s.db), 0) << out;
    auto partial = testsupport::checkInvariant(s.db->admin(), *s.before, Expect::Partial);
    EXPECT_TRUE(partial.holds()) << partial.summary() << "\n" << out;
    s.run = faults::startOnce(*s.dir);
  }
  for (Slot& s : slots) {
    SCOPED_TRACE("clean run after " + caseName(s));
    EXPECT_EQ(testsupport::exitCode(s.run->wait(seconds(200))), 0) << s.run->err();
    auto settled = testsupport::checkInvariant(s.db->admin(), *s.before, Expect::Settled);
    EXPECT_TRUE(settled.holds()) << settled.summary() << "\n" << testsupport::stripColours(s.run->out());
    EXPECT_EQ(settled.archived, static_cast<long>(s.before->oldRows()));
  }
}

// The paged mode's source delete, once under way, is let finish: held up
// by a row lock of the test's, it still commits whole after a signal. A
// second signal meanwhile ends the process at once.
struct UnderWayCase {
  std::string name;
  bool secondSignal;
};
void PrintTo(const UnderWayCase& c, std::ostream* os) { *os << c.name; }

class StopUnderWay : public ::testing::TestWithParam<std::tuple<Flavour, UnderWayCase>> {};

TEST_P(StopUnderWay, TheDeleteUnderWayCommitsWholeOrASecondSignalEndsAtOnce) {
  const auto& [flavour, c] = GetParam();
  const auto& server = testsupport::server(flavour);
  FaultDatabase db(server, "stopw");
  db.seed(kRows);
  const testsupport::Snapshot before = db.snapshot();
  const auto& orders = testsupport::archivedTables().front();
  auto holder = std::make_unique<testsupport::AdminConn>(server, db.name());
  holder->exec("BEGIN");
  holder->exec("SELECT * FROM `" + orders.live + "` WHERE `" + orders.key + "` = 1 FOR UPDATE");
  TempDir dir;
  dir.write("db_config.yml", db.config());
  auto run = faults::startOnce(dir);
  ASSERT_TRUE(run->waitForStdout(pageLine(3, orders.live), seconds(60))) << run->out() << run->err();
  // The run's delete waits for the held row.
  bool waiting = false;
  for (int i = 0; i < 600 && !waiting; ++i) {
    waiting = db.admin().scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE 'DELETE `" +
                                orders.live + "` FROM%'") != "0";
    if (!waiting) std::this_thread::sleep_for(milliseconds(100));
  }
  ASSERT_TRUE(waiting) << run->out();
  run->signal(SIGTERM);
  std::this_thread::sleep_for(seconds(1));
  ASSERT_TRUE(run->running()) << "the delete under way is waited for\n" << run->out();
  if (c.secondSignal) {
    run->signal(SIGINT);
    EXPECT_EQ(testsupport::exitCode(run->wait(seconds(30))), 128 + SIGINT) << run->out();
    holder.reset();
    auto partial = testsupport::checkInvariant(db.admin(), before, Expect::Partial);
    EXPECT_TRUE(partial.holds()) << partial.summary();
  } else {
    holder.reset();  // the delete goes on and commits
    EXPECT_EQ(testsupport::exitCode(run->wait(seconds(60))), 1) << run->out();
    const std::string out = testsupport::stripColours(run->out());
    const auto lines = stopLines(out);
    ASSERT_EQ(lines.size(), 1u) << out;
    EXPECT_EQ(lines[0].rfind("stopped by SIGTERM; left for the next run: " + db.name() + ".pay_details: ", 0), 0u)
        << lines[0];
    EXPECT_EQ(oldLive(db, orders.live), 0);
    EXPECT_EQ(keysInBoth(db), 0) << out;
    auto partial = testsupport::checkInvariant(db.admin(), before, Expect::Partial);
    EXPECT_TRUE(partial.holds()) << partial.summary() << "\n" << out;
  }
  run = faults::startOnce(dir);
  EXPECT_EQ(testsupport::exitCode(run->wait(seconds(200))), 0) << run->err();
  auto settled = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
  EXPECT_TRUE(settled.holds()) << settled.summary();
}

INSTANTIATE_TEST_SUITE_P(Cases, StopUnderWay,
                         testing::Combine(testing::ValuesIn(testsupport::allFlavours()),
                                          testing::Values(UnderWayCase{"one_signal", false},
                                                          UnderWayCase{"second_signal", true})),
                         [](const auto& info) {
                           return testsupport::flavourName(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });

// The daemon's run stops as the one-shot tool's does; the daemon then ends
// by the signal, as it does outside a run.
TEST_P(StopSignal, TheDaemonsRunStopsThenTheDaemonEndsByTheSignal) {
  const auto& server = testsupport::server(GetParam());
  FaultDatabase db(server, "stopd");
  db.seed(kRows);
  const testsupport::Snapshot before = db.snapshot();
  TempDir dir, metricsDir;
  const std::string metrics = metricsDir.path() + "/db_archiver.prom";
  dir.write("db_config.yml", db.config() + "  metrics_file: " + metrics + "\n");
  Child d({testsupport::daemonPath()}, dir.path(), testsupport::fakeClockEnv("2026-12-20 03:59:45"));
  ASSERT_TRUE(d.waitForStdout(pageLine(1, "orders"), seconds(60))) << d.out() << d.err();
  d.signal(SIGTERM);
  EXPECT_EQ(testsupport::exitCode(d.wait(seconds(60))), 128 + SIGTERM) << d.out();
  const std::string out = testsupport::stripColours(d.out());
  const auto lines = stopLines(out);
  ASSERT_EQ(lines.size(), 1u) << out;
  EXPECT_EQ(lines[0].rfind("stopped by SIGTERM; left for the next run: ", 0), 0u) << lines[0];
  expectCountsTrue(lines[0], db);
  EXPECT_TRUE(std::filesystem::exists(metrics)) << out;
  EXPECT_EQ(keysInBoth(db), 0) << out;
  auto partial = testsupport::checkInvariant(db.admin(), before, Expect::Partial);
  EXPECT_TRUE(partial.holds()) << partial.summary() << "\n" << out;
}

INSTANTIATE_TEST_SUITE_P(Flavours, StopSignal, testing::ValuesIn(testsupport::allFlavours()),
                         [](const testing::TestParamInfo<Flavour>& info) {
                           return testsupport::flavourName(info.param);
                         });

}  // namespace
