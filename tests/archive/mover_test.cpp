// Rows that cannot simply be moved, in both modes: each is named and left
// as it is, and the rest of its table is archived in the same run. Every
// case ends with the invariant, and with no key in both tables that the run
// did not name.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "mover/chunked_archiver.h"
#include "mover/copy_data.h"
#include "mover/statement_runner.h"
#include "support/intercepting_runner.h"
#include "support/invariant.h"
#include "support/orders_rows.h"
#include "support/output.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono;
using testsupport::Expect;
using testsupport::Flavour;
using testsupport::TestDatabase;

const base::SysTime kCutoff = sys_days(year(2026) / 12 / 15);
const std::string kCutoffText = "2026-12-15 00:00:00";
constexpr int kRows = 3000;  // keys 1 .. 3000, key 3000 the oldest

enum class Mode { Paged, Chunked };

// Runs `hook` once, before the first statement whose text starts with
// `prefix` (a bulk insert of copies aside).
class HookRunner final : public testsupport::InterceptingRunner {
 public:
  HookRunner() : InterceptingRunner(Statement::kEvery & ~Statement::ExecRows) {}
  std::string prefix;
  std::function<void()> hook;
  bool everyTime = false;  // before every such statement, not only the first

  std::optional<base::Error> before(const Statement& s) override {
    if ((fired_ && !everyTime) || !hook || prefix.empty() || !s.sql.starts_with(prefix)) return std::nullopt;
    fired_ = true;
    hook();
    return std::nullopt;
  }

 private:
  bool fired_ = false;
};

struct Case {
  const char* name;
  std::vector<std::string> setup;  // before the snapshot
  std::vector<std::string> change;  // after the snapshot, before the run
  // The application's writes during the run, before the first statement
  // starting with `paged` or `chunked` in that mode.
  const char* paged;
  const char* chunked;
  std::vector<std::string> during;
  std::vector<std::string> lines;  // the run prints each
  std::vector<long> named;         // keys left in both tables, as the run names them
  long liveOld;                    // live rows before the cutoff after the run
  bool left;                       // the run says rows were left
  // In chunked mode the server copies the rows as they are stored: a row
  // the records could not hold is archived with the others.
  bool serverCopies = false;
  std::vector<std::string> chunkedLines = {};  // in chunked mode, instead of `lines`
};

// The keys 1 .. 1000.
const std::vector<long> kFirstThousand = [] {
  std::vector<long> keys;
  for (long k = 1; k <= 1000; ++k) keys.push_back(k);
  return keys;
}();

// Stands for a back-dated full row with key 5000.
const char kNewRow[] = "new row";

const Case kCases[] = {
    {"ARowThatDoesNotConvert",
     {"ALTER TABLE orders MODIFY status varchar(20) DEFAULT NULL",
      "ALTER TABLE orders_copy1 MODIFY status varchar(20) DEFAULT NULL",
      "UPDATE orders SET status = 'refunded' WHERE orders_id = 1500"},
     {}, "", "", {},
     {"orders: row 1500 not archived: Scan error on column index 7, name \"status\": converting \"refunded\" to "},
     {}, 1, true, true},
    // An interrupted run left copies of keys 1 .. 1000; the application
    // moved one of those rows' time forward since.
    {"StaleCopiesWithATimeMovedForward",
     {"INSERT INTO orders_copy1 SELECT * FROM orders WHERE orders_id <= 1000",
      "UPDATE orders SET create_time = create_time + INTERVAL 30 SECOND WHERE orders_id = 700"},
     {}, "", "", {},
     {"orders: key 700 is live and archived with different values; neither was changed"}, {700}, 1, true},
    // The table was emptied once and its keys given out again: key 7 is an
    // archived row and a new live one.
    {"AReusedKey",
     {"INSERT INTO orders_copy1 SELECT * FROM orders WHERE orders_id = 7",
      "UPDATE orders_copy1 SET orders_no = 'archived long ago', create_time = '2020-01-01 00:00:00' WHERE orders_id = 7"},
     {}, "", "", {},
     {"orders: key 7 is live and archived with different values; neither was changed"}, {7}, 1, true},
    // Every row of the first page (and chunk) under a key archived with
    // other values: the others are archived all the same.
    {"AWholePageOfReusedKeys",
     {"INSERT INTO orders_copy1 SELECT * FROM orders WHERE orders_id <= 1000",
      "UPDATE orders_copy1 SET orders_no = 'archived long ago'"},
     {}, "", "", {},
     {"orders: key 1 is live and archived with different values; neither was changed",
      "orders: key 1000 is live and archived with different values; neither was changed"},
     kFirstThousand, 1000, true},
    // After the last key was copied (paged) or the last old key found
    // (chunked), the application adds a back-dated row: it waits for the
    // next run, and the day's rows go.
    {"ABackDatedRowAfterTheLastCopiedKey", {}, {}, "DELETE `orders` FROM `orders` JOIN",
     "SELECT `orders`.`orders_id` FROM `orders` FORCE INDEX (PRIMARY) WHERE create_time < ? AND `orders`.`orders_id` <= ?",
     {kNewRow}, {}, {}, 1, false},
    // A column added to both tables during the run was never compared:
    // nothing is deleted once it is there. In paged mode it comes just
    // before the source delete's transaction reads the copied keys' rows
    // (an ALTER waits for that transaction's end).
    {"AColumnAddedToBothTablesDuringTheRun", {}, {},
     "SELECT `orders`.`orders_id`, `orders`.create_time < ? FROM `orders` FORCE INDEX (PRIMARY) WHERE `orders`.`orders_id` IN",
     "SELECT `orders`.`orders_id` FROM `orders` FORCE INDEX (PRIMARY) WHERE create_time < ? AND `orders`.`orders_id` > ?",
     {"ALTER TABLE orders ADD COLUMN extra int DEFAULT NULL", "ALTER TABLE orders_copy1 ADD COLUMN extra int DEFAULT NULL",
      "UPDATE orders SET extra = orders_id"},
     {"columns extra are not known to this version"}, {}, -1, true, false, {"the columns changed during the run"}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Mover : public ::testing::TestWithParam<std::tuple<Flavour, Mode, Case>> {};

struct RunResult {
  mover::TableOutcome outcome;
  std::string out;
};

RunResult archiveOrders(TestDatabase& db, Mode mode, mover::StatementRunner& runner) {
  RunResult run;
  auto pool = client::Pool::open(db.connectionString());
  EXPECT_TRUE(pool.ok()) << (pool.ok() ? "" : pool.message());
  if (!pool.ok()) return run;
  const mover::DbHandle handle = mover::DbHandle(pool.value(), db.name()).withRunner(runner);
  {
    testsupport::StdoutCapture capture;
    mover::ChunkPlan plan;
    plan.chunkRows = 1000;
    run.outcome = mode == Mode::Paged ? mover::copyOrders(handle, kCutoff) : mover::chunkOrders(handle, kCutoff, plan);
    run.out = capture.take();
  }
  pool.value()->close();
  return run;
}

std::vector<long> keysInBoth(TestDatabase& db) {
  std::vector<long> keys;
  for (const auto& r : db.admin().rows("SELECT orders_id FROM orders_copy1 WHERE orders_id IN (SELECT orders_id FROM "
                                       "orders) ORDER BY orders_id"))
    keys.push_back(std::stol(*r[0]));
  return keys;
}

TEST_P(Mover, TheRowIsNamedAndLeftAndTheRestIsArchived) {
  const auto& [flavour, mode, c] = GetParam();
  TestDatabase db(flavour, "mv");
  db.admin().exec(testsupport::insertFullOrders("orders", "seq", "'2026-12-14 23:59:59' - INTERVAL seq MINUTE",
                                                "seq_1_to_" + std::to_string(kRows)));
  db.admin().exec(testsupport::insertFullOrder(9000, "2026-12-16 08:00:00"));  // newer: stays
  for (const std::string& sql : c.setup) db.admin().exec(sql);
  const auto archivedBefore = db.admin().rows("SELECT * FROM orders_copy1 ORDER BY orders_id");
  const auto before = testsupport::Snapshot::take(db.admin(), kCutoffText);
  for (const std::string& sql : c.change) db.admin().exec(sql);

  HookRunner runner;
  runner.prefix = mode == Mode::Paged ? c.paged : c.chunked;
  runner.hook = [&, &c = c] {
    for (const std::string& sql : c.during)
      db.admin().exec(sql == kNewRow ? testsupport::insertFullOrder(5000, "2026-12-01 00:00:00") : sql);
  };
  const RunResult run = archiveOrders(db, mode, runner);
  const bool chunked = mode == Mode::Chunked;
  if (chunked && c.serverCopies) {
    EXPECT_EQ(run.out.find("not archived"), std::string::npos) << run.out;
    EXPECT_FALSE(run.outcome.left) << run.out;
    EXPECT_EQ(db.admin().scalar("SELECT COUNT(*) FROM orders WHERE create_time < '" + kCutoffText + "'"), "0");
    auto report = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
    EXPECT_TRUE(report.holds()) << report.summary();
    return;
  }
  for (const std::string& line : chunked && !c.chunkedLines.empty() ? c.chunkedLines : c.lines)
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  EXPECT_EQ(run.outcome.left, c.left) << run.out;
  EXPECT_EQ(keysInBoth(db), c.named) << run.out;
  // A row archived before stays as it was.
  for (const auto& row : archivedBefore) {
    const std::string key = *row[0];
    if (std::find(c.named.begin(), c.named.end(), std::stol(key)) == c.named.end()) continue;
    EXPECT_EQ(db.admin().rows("SELECT * FROM orders_copy1 WHERE orders_id = " + key).at(0), row);
  }
  const long liveOld = std::stol(db.admin().scalar("SELECT COUNT(*) FROM orders WHERE create_time < '" + kCutoffText + "'"));
  if (c.liveOld >= 0) {
    EXPECT_EQ(liveOld, c.liveOld) << run.out;
  } else {
    EXPECT_GT(liveOld, 0) << run.out;
  }
  auto report = testsupport::checkInvariant(db.admin(), before, Expect::Partial);
  EXPECT_TRUE(report.holds()) << report.summary();
}

// Fails the statements whose text starts with `prefix` and contains
// `containing`, the first `times` of them (every one when negative).
class FailRunner final : public testsupport::InterceptingRunner {
 public:
  FailRunner() : InterceptingRunner(Statement::Exec | Statement::PreparedExec) {}
  struct Rule {
    std::string prefix, containing;
    int times;
    int failed = 0;
  };
  std::vector<Rule> rules;

  std::optional<base::Error> before(const Statement& s) override {
    for (auto& r : rules) {
      if (!s.sql.starts_with(r.prefix) || s.sql.find(r.containing) == std::string_view::npos) continue;
      if (r.times >= 0 && r.failed >= r.times) continue;
      ++r.failed;
      return base::Error{"Deadlock found when trying to get lock; try restarting transaction (1213)"};
    }
    return std::nullopt;
  }
};

// The source delete fails; the undo of the run's copies fails too, a few
// times or on every try. Tried again, it removes them; given up, every key
// it left is named as ranges and counted, and the next run, whose purge
// removes those copies equal to their rows, archives every row.
struct CleanupCase {
  const char* name;
  int cleanupFailures;  // negative: every try
  std::string line;     // printed by the first run, when not empty
  uint64_t inBoth;      // keys the first run counts as live and archived
};

void PrintTo(const CleanupCase& c, std::ostream* os) { *os << c.name; }

const CleanupCase kCleanupCases[] = {
    {"TriedAgainItRemovesThem", 3, "", 0},
    {"GivenUpEveryKeyIsNamed", -1,
     "orders: this run's copies of 3000 keys could not be removed where their rows stay live: Deadlock found when "
     "trying to get lock; try restarting transaction (1213); live and archived: keys 1-3000",
     3000},
};

class MoverCleanup : public ::testing::TestWithParam<std::tuple<Flavour, CleanupCase>> {};

TEST_P(MoverCleanup, NoKeyIsLeftInBothTablesUnnamed) {
  const auto& [flavour, c] = GetParam();
  TestDatabase db(flavour, "cl");
  db.admin().exec(testsupport::insertFullOrders("orders", "seq", "'2026-12-14 23:59:59' - INTERVAL seq MINUTE",
                                                "seq_1_to_" + std::to_string(kRows)));
  db.admin().exec(testsupport::insertFullOrder(9000, "2026-12-16 08:00:00"));  // newer: stays
  const auto before = testsupport::Snapshot::take(db.admin(), kCutoffText);

  FailRunner failing;
  failing.rules = {{"DELETE `orders` FROM `orders` JOIN", "", -1},
                   {"DELETE FROM `orders_copy1`", "IN (SELECT", c.cleanupFailures}};
  const RunResult first = archiveOrders(db, Mode::Paged, failing);
  EXPECT_NE(first.out.find("orders: source delete failed: Deadlock found"), std::string::npos) << first.out;
  EXPECT_TRUE(first.outcome.left);
  EXPECT_EQ(first.outcome.inBoth, c.inBoth) << first.out;
  if (!c.line.empty()) {
    EXPECT_NE(first.out.find(c.line), std::string::npos) << first.out;
  }
  EXPECT_EQ(keysInBoth(db).size(), c.inBoth) << first.out;
  auto partial = testsupport::checkInvariant(db.admin(), before, Expect::Partial);
  if (c.inBoth == 0) {
    EXPECT_TRUE(partial.holds()) << partial.summary();
  }

  mover::StatementRunner plain;
  const RunResult second = archiveOrders(db, Mode::Paged, plain);
  EXPECT_FALSE(second.outcome.left) << second.out;
  EXPECT_EQ(second.outcome.inBoth, 0u);
  EXPECT_TRUE(keysInBoth(db).empty()) << second.out;
  auto report = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
  EXPECT_TRUE(report.holds()) << report.summary();
}

INSTANTIATE_TEST_SUITE_P(Cases, MoverCleanup,
                         ::testing::Combine(::testing::ValuesIn(testsupport::allFlavours()),
                                            ::testing::ValuesIn(kCleanupCases)),
                         [](const auto& info) {
                           return testsupport::flavourName(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });

// While the rows move, the application's newer rows (and the room after
// them) stay free: before every COMMIT of the run, another session locks a
// newer row without waiting and adds one.
class MoverLocks : public ::testing::TestWithParam<std::tuple<Flavour, Mode>> {};

TEST_P(MoverLocks, NewerRowsStayFreeWhileRowsMove) {
  const auto& [flavour, mode] = GetParam();
  TestDatabase db(flavour, "lk");
  db.admin().exec(testsupport::insertFullOrders("orders", "seq", "'2026-12-14 23:59:59' - INTERVAL seq MINUTE",
                                                "seq_1_to_2500"));
  db.admin().exec(testsupport::insertFullOrders("orders", "5000 + seq", "'2026-12-16 00:00:00' + INTERVAL seq MINUTE",
                                                "seq_1_to_200"));
  testsupport::AdminConn app(db.server(), db.name());
  app.exec("SET SESSION innodb_lock_wait_timeout = 1");
  long added = 0;
  std::vector<std::string> waits;
  HookRunner runner;
  runner.prefix = "COMMIT";
  runner.everyTime = true;
  runner.hook = [&] {
    try {
      app.exec("START TRANSACTION");
      app.rows("SELECT orders_id FROM orders WHERE orders_id = 5100 FOR UPDATE NOWAIT");
      app.exec(testsupport::insertFullOrder(6000 + added, "2026-12-16 09:00:00"));
      app.exec("COMMIT");
      ++added;
    } catch (const std::exception& e) {
      waits.push_back(e.what());
      app.exec("ROLLBACK");
    }
  };
  const auto before = testsupport::Snapshot::take(db.admin(), kCutoffText);
  const RunResult run = archiveOrders(db, mode, runner);
  EXPECT_TRUE(waits.empty()) << waits.front();
  EXPECT_GT(added, 0);
  EXPECT_FALSE(run.outcome.left) << run.out;
  EXPECT_EQ(run.outcome.deleted, 2500u);
  auto report = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
  EXPECT_TRUE(report.holds()) << report.summary();
}

INSTANTIATE_TEST_SUITE_P(Modes, MoverLocks,
                         ::testing::Combine(::testing::ValuesIn(testsupport::allFlavours()),
                                            ::testing::Values(Mode::Paged, Mode::Chunked)),
                         [](const auto& info) {
                           return testsupport::flavourName(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) == Mode::Paged ? "_paged" : "_chunked");
                         });

INSTANTIATE_TEST_SUITE_P(Cases, Mover,
                         ::testing::Combine(::testing::ValuesIn(testsupport::allFlavours()),
                                            ::testing::Values(Mode::Paged, Mode::Chunked), ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           return testsupport::flavourName(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) == Mode::Paged ? "_paged_" : "_chunked_") +
                                  std::get<2>(info.param).name;
                         });

}  // namespace
