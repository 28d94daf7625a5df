// Tables the configuration names, archived from the server's own
// description of them, in both modes on both servers: every column type
// copied exactly by the server, Unix-time columns, the pairs that are
// refused, a refused chunk split down to its one bad row, locks on old rows
// only, rows the application deletes after their page was copied, and four
// workers beside the application's writes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/db_config.h"
#include "mover/table_archive.h"
#include "support/intercepting_runner.h"
#include "support/invariant.h"
#include "support/output.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono;
using testsupport::Expect;
using testsupport::Flavour;
using testsupport::TestDatabase;

const base::SysTime kCutoff = sys_days(year(2026) / 12 / 15);
const std::string kCutoffText = "2026-12-15 00:00:00";

// Unix seconds of the local midnight the cutoff stands for.
int64_t cutoffSeconds() {
  std::tm wall{};
  wall.tm_year = 2026 - 1900;
  wall.tm_mon = 11;
  wall.tm_mday = 15;
  wall.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&wall));
}

config::TableSetting declared(const std::string& name, const std::string& time,
                              config::TimeUnit unit = config::TimeUnit::Temporal) {
  config::TableSetting t;
  t.name = name;
  t.copyTable = name + "_copy1";
  t.timeColumn = time;
  t.timeUnit = unit;
  return t;
}

struct TableRun {
  mover::TableOutcome outcome;
  std::string out;
};

// archiveTable over `db` on a pool of its own: chunked by `plan` when given,
// else paged; its statements through `runner` when given.
TableRun archive(TestDatabase& db, const config::TableSetting& table, const mover::ChunkPlan* plan,
            mover::StatementRunner* runner = nullptr) {
  TableRun run;
  auto pool = client::Pool::open(db.connectionString());
  EXPECT_TRUE(pool.ok()) << (pool.ok() ? "" : pool.message());
  if (!pool.ok()) return run;
  mover::DbHandle handle(pool.value(), db.name());
  {
    testsupport::StdoutCapture capture;
    run.outcome = mover::archiveTable(runner ? handle.withRunner(*runner) : handle, table, kCutoff, plan);
    run.out = capture.take();
  }
  pool.value()->close();
  return run;
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class Declared : public ::testing::TestWithParam<std::tuple<Flavour, bool>> {
 protected:
  Flavour flavour() const { return std::get<0>(GetParam()); }
  // Chunks of 7 rows in chunked mode, so that a table takes several.
  const mover::ChunkPlan* plan() {
    plan_.chunkRows = 7;
    return std::get<1>(GetParam()) ? &plan_ : nullptr;
  }
  mover::ChunkPlan plan_;
};

std::string caseName(const testing::TestParamInfo<std::tuple<Flavour, bool>>& info) {
  return testsupport::flavourName(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_chunked" : "_paged");
}

// Every type the server copies as it stores it, NULL in every column of one
// row, the extremes of a DECIMAL(65,30), 4-byte characters, bytes 0x00 and
// 0xFF; a generated column left to the server; a column only in the copy
// table left to its default.
TEST_P(Declared, EveryTypeIsArchivedExactly) {
  TestDatabase db(flavour(), "types");
  auto& a = db.admin();
  a.exec("CREATE TABLE ledger (id BIGINT UNSIGNED NOT NULL PRIMARY KEY, created_at DATETIME(6) NOT NULL, "
         "j JSON NULL, b BLOB NULL, e ENUM('a','b') NULL, s SET('x','y') NULL, bt BIT(8) NULL, "
         "d DECIMAL(65,30) NULL, f DOUBLE NULL, fl FLOAT NULL, dt DATETIME(6) NULL, ts TIMESTAMP(6) NULL, "
         "t VARCHAR(50) CHARACTER SET utf8mb4 NULL, vb VARBINARY(10) NULL, g INT AS (d IS NULL) VIRTUAL) "
         "DEFAULT CHARSET=utf8mb4");
  a.exec("CREATE TABLE ledger_copy1 LIKE ledger");
  a.exec("ALTER TABLE ledger_copy1 ADD COLUMN archived_note VARCHAR(10) DEFAULT 'old'");
  a.exec("INSERT INTO ledger (id, created_at) VALUES (1, '2026-12-01 00:00:00')");
  a.exec("INSERT INTO ledger (id, created_at, j, b, e, s, bt, d, f, fl, dt, ts, t, vb) VALUES "
         "(2, '2026-12-14 23:59:59.999999', '{\"a\": [1, 2.5, \"x\"], \"n\": null}', x'00FF00FF', 'b', 'x,y', b'11111111', "
         "99999999999999999999999999999999999.999999999999999999999999999999, 1.7976931348623157e308, 3.4e38, "
         "'2026-12-01 12:34:56.123456', '2026-12-01 12:34:56.654321', '\xF0\x9F\x98\x80 \xC3\xBC', x'00FF'), "
         "(3, '2026-11-30 10:00:00', '[]', x'', 'a', '', b'00000000', "
         "-99999999999999999999999999999999999.999999999999999999999999999999, -2.2250738585072014e-308, -1.17e-38, "
         "'1000-01-01 00:00:00.000001', '2000-01-01 00:00:00.000000', '', x'FF00'), "
         "(18446744073709551615, '2026-12-02 00:00:00', '\"\xF0\x9F\x8E\x89\"', x'FF', NULL, NULL, NULL, "
         "0.000000000000000000000000000001, 0, NULL, NULL, NULL, 'x', NULL)");
  for (int i = 10; i < 30; ++i)
    a.exec("INSERT INTO ledger (id, created_at, d, t) VALUES (" + std::to_string(i) +
           ", '2026-12-10 00:00:00' + INTERVAL " + std::to_string(i) + " MINUTE, " + std::to_string(i) + ".5, 'row')");
  a.exec("INSERT INTO ledger (id, created_at, t) VALUES (100, '2026-12-15 00:00:00', 'kept')");
  const std::vector<testsupport::ArchivedTable> tables = {{"ledger", "ledger_copy1", "id", "created_at"}};
  const auto before = testsupport::Snapshot::take(a, kCutoffText, tables);

  const TableRun run = archive(db, declared("ledger", "created_at"), plan());
  EXPECT_FALSE(run.outcome.left) << run.out;
  EXPECT_EQ(run.outcome.copied, 24u) << run.out;
  EXPECT_EQ(run.outcome.deleted, 24u) << run.out;
  EXPECT_EQ(a.scalar("SELECT GROUP_CONCAT(id) FROM ledger"), "100");
  EXPECT_EQ(a.scalar("SELECT COUNT(*) FROM ledger_copy1 WHERE archived_note = 'old'"), "24");
  EXPECT_EQ(a.scalar("SELECT HEX(b) FROM ledger_copy1 WHERE id = 2"), "00FF00FF");
  EXPECT_EQ(a.scalar("SELECT HEX(t) FROM ledger_copy1 WHERE id = 2"), "F09F988020C3BC");
  auto report = testsupport::checkInvariant(a, before, Expect::Settled);
  EXPECT_TRUE(report.holds()) << report.summary() << run.out;
  EXPECT_EQ(report.archived, 24);
}

// A time column of Unix seconds or milliseconds is cut at the same local
// midnight as a DATETIME column: the last instant before it goes, the
// midnight itself stays.
TEST_P(Declared, UnixTimeColumnsAreCutAtTheLocalMidnight) {
  struct Case {
    const char* name;
    config::TimeUnit unit;
    int64_t scale;
  } cases[] = {{"seconds", config::TimeUnit::Seconds, 1}, {"milliseconds", config::TimeUnit::Milliseconds, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDatabase db(flavour(), "unix");
    auto& a = db.admin();
    a.exec("CREATE TABLE events (id INT NOT NULL PRIMARY KEY, ts BIGINT NOT NULL, v VARCHAR(10))");
    a.exec("CREATE TABLE events_copy1 LIKE events");
    const int64_t midnight = cutoffSeconds() * c.scale;
    std::string values;
    for (int i = 1; i <= 20; ++i)
      values += (values.empty() ? "(" : ",(") + std::to_string(i) + ", " + std::to_string(midnight - i * 3600 * c.scale) + ", 'old')";
    values += ",(21, " + std::to_string(midnight - 1) + ", 'last')";
    values += ",(22, " + std::to_string(midnight) + ", 'midnight')";
    values += ",(23, " + std::to_string(midnight + 1) + ", 'new')";
    a.exec("INSERT INTO events VALUES " + values);
    const auto before =
        testsupport::Snapshot::take(a, std::to_string(midnight), {{"events", "events_copy1", "id", "ts"}});
    const TableRun run = archive(db, declared("events", "ts", c.unit), plan());
    EXPECT_FALSE(run.outcome.left) << run.out;
    EXPECT_EQ(run.outcome.deleted, 21u) << run.out;
    EXPECT_EQ(a.scalar("SELECT GROUP_CONCAT(id ORDER BY id) FROM events"), "22,23");
    auto report = testsupport::checkInvariant(a, before, Expect::Settled);
    EXPECT_TRUE(report.holds()) << report.summary();
  }
}

// A pair that cannot be archived is named in one line and left as it is,
// counted as left; a good table archived after it is archived whole.
TEST_P(Declared, APairThatCannotBeArchivedIsNamedAndLeftAlone) {
  struct Case {
    const char* name;
    std::vector<std::string> setup;
    config::TableSetting table;
    std::string line;
  };
  const std::string oldRows = " VALUES (1, '2026-12-01 00:00:00'), (2, '2026-12-02 00:00:00')";
  const std::vector<Case> cases = {
      {"TwoColumnKey",
       {"CREATE TABLE orders2 (a INT NOT NULL, b INT NOT NULL, created_at DATETIME, PRIMARY KEY (a, b))",
        "CREATE TABLE orders2_copy1 LIKE orders2",
        "INSERT INTO orders2 VALUES (1, 1, '2026-12-01 00:00:00'), (2, 2, '2026-12-02 00:00:00')"},
       declared("orders2", "created_at"),
       "orders2: the primary key (a, b) is not one integer column; not archived\n"},
      {"TextKey",
       {"CREATE TABLE codes (code VARCHAR(10) NOT NULL PRIMARY KEY, created_at DATETIME)",
        "CREATE TABLE codes_copy1 LIKE codes", "INSERT INTO codes VALUES ('a', '2026-12-01 00:00:00')"},
       declared("codes", "created_at"),
       "codes: the primary key (code) is not one integer column; not archived\n"},
      {"NoKey",
       {"CREATE TABLE heap (id INT NOT NULL, created_at DATETIME)", "CREATE TABLE heap_copy1 LIKE heap",
        "INSERT INTO heap" + oldRows},
       declared("heap", "created_at"), "heap: the table has no primary key; not archived\n"},
      {"NoCopyTable",
       {"CREATE TABLE audit_log (id INT NOT NULL PRIMARY KEY, created_at DATETIME)", "INSERT INTO audit_log" + oldRows},
       declared("audit_log", "created_at"),
       "audit_log: the copy table audit_log_copy1 does not exist; make it with CREATE TABLE `audit_log_copy1` LIKE "
       "`audit_log`; not archived\n"},
      {"NoTimeColumn",
       {"CREATE TABLE audit_log (id INT NOT NULL PRIMARY KEY, created_at DATETIME)",
        "CREATE TABLE audit_log_copy1 LIKE audit_log", "INSERT INTO audit_log" + oldRows},
       declared("audit_log", "made_at"), "audit_log: the time column made_at does not exist; not archived\n"},
      {"TextTimeColumn",
       {"CREATE TABLE audit_log (id INT NOT NULL PRIMARY KEY, created_at VARCHAR(20))",
        "CREATE TABLE audit_log_copy1 LIKE audit_log", "INSERT INTO audit_log" + oldRows},
       declared("audit_log", "created_at"),
       "audit_log: the time column created_at is VARCHAR(20), not DATETIME, DATETIME(n), TIMESTAMP or DATE; not "
       "archived\n"},
      {"SecondsOnADatetime",
       {"CREATE TABLE audit_log (id INT NOT NULL PRIMARY KEY, created_at DATETIME)",
        "CREATE TABLE audit_log_copy1 LIKE audit_log", "INSERT INTO audit_log" + oldRows},
       declared("audit_log", "created_at", config::TimeUnit::Seconds),
       "audit_log: the time column created_at is DATETIME, not an integer column of Unix seconds; not archived\n"},
      {"LiveColumnsTheCopyLacks",
       {"CREATE TABLE audit_log (id INT NOT NULL PRIMARY KEY, created_at DATETIME, who VARCHAR(9), why INT)",
        "CREATE TABLE audit_log_copy1 (id INT NOT NULL PRIMARY KEY, created_at DATETIME)",
        "INSERT INTO audit_log VALUES (1, '2026-12-01 00:00:00', 'me', 3)"},
       declared("audit_log", "created_at"),
       "audit_log: columns who, why of the live table are not in audit_log_copy1; not archived\n"},
      {"BuiltInWithAnExtraLiveColumn",
       {"ALTER TABLE orders ADD COLUMN coupon VARCHAR(20)",
        "INSERT INTO orders (orders_id, orders_no, create_time, coupon) VALUES (5, 'n', '2026-12-01 00:00:00', 'c5')"},
       mover::builtInTable("orders"),
       "orders: columns coupon of the live table are not in orders_copy1; not archived\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDatabase db(flavour(), "refuse");
    auto& a = db.admin();
    for (const std::string& sql : c.setup) a.exec(sql);
    a.exec("CREATE TABLE good (id INT NOT NULL PRIMARY KEY, created_at DATETIME)");
    a.exec("CREATE TABLE good_copy1 LIKE good");
    a.exec("INSERT INTO good" + oldRows);
    const auto liveBefore = a.rows("SELECT * FROM `" + c.table.name + "`");
    const TableRun run = archive(db, c.table, plan());
    EXPECT_EQ(run.out, c.line);
    EXPECT_TRUE(run.outcome.left);
    EXPECT_EQ(run.outcome.copied, 0u);
    EXPECT_EQ(a.rows("SELECT * FROM `" + c.table.name + "`"), liveBefore);
    if (!a.columns(c.table.copyTable).empty()) {
      EXPECT_EQ(a.count(c.table.copyTable), 0);
    }

    const TableRun good = archive(db, declared("good", "created_at"), plan());
    EXPECT_FALSE(good.outcome.left) << good.out;
    EXPECT_EQ(a.count("good"), 0);
    EXPECT_EQ(a.count("good_copy1"), 2);
  }
}

// A trigger of the copy table refuses one row: the server refuses the
// chunk's (or page's) copy, which is halved until that row is found; it is
// named and stays live, every other row is archived in the same run.
TEST_P(Declared, ARefusedCopyIsSplitDownToItsOneBadRow) {
  TestDatabase db(flavour(), "split");
  auto& a = db.admin();
  a.exec("CREATE TABLE ledger (id INT NOT NULL PRIMARY KEY, created_at DATETIME NOT NULL, v INT)");
  a.exec("CREATE TABLE ledger_copy1 LIKE ledger");
  a.exec("CREATE TRIGGER refuse_one BEFORE INSERT ON ledger_copy1 FOR EACH ROW BEGIN "
         "IF NEW.id = 37 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'not this one'; END IF; END");
  std::string values;
  for (int i = 1; i <= 60; ++i)
    values += (values.empty() ? "(" : ",(") + std::to_string(i) + ", '2026-12-01 00:00:00' + INTERVAL " +
              std::to_string(i) + " MINUTE, " + std::to_string(i) + ")";
  a.exec("INSERT INTO ledger VALUES " + values);
  const auto before = testsupport::Snapshot::take(a, kCutoffText, {{"ledger", "ledger_copy1", "id", "created_at"}});
  mover::ChunkPlan big;
  big.chunkRows = 50;
  const TableRun run = archive(db, declared("ledger", "created_at"), std::get<1>(GetParam()) ? &big : nullptr);
  EXPECT_TRUE(contains(run.out, "ledger: row 37 not archived: Error 1644 (45000): not this one\n")) << run.out;
  EXPECT_FALSE(contains(run.out, "rolled back")) << run.out;
  EXPECT_TRUE(run.outcome.left);
  EXPECT_EQ(run.outcome.deleted, 59u);
  EXPECT_EQ(a.scalar("SELECT GROUP_CONCAT(id) FROM ledger"), "37");
  EXPECT_EQ(a.count("ledger_copy1"), 59);
  auto report = testsupport::checkInvariant(a, before, Expect::Partial);
  EXPECT_TRUE(report.holds()) << report.summary();
  EXPECT_EQ(report.archived, 59);
}

// While the transaction that copies the last old row is open (a trigger of
// the copy table sleeps for it, seen in the process list), the application takes the first row after
// it with NOWAIT: the mover holds no row that is not old, one worker too.
TEST_P(Declared, TheRowAfterTheLastOldKeyIsNeverLocked) {
  TestDatabase db(flavour(), "locks");
  auto& a = db.admin();
  a.exec("CREATE TABLE ledger (id INT NOT NULL PRIMARY KEY, created_at DATETIME NOT NULL, v INT)");
  a.exec("CREATE TABLE ledger_copy1 LIKE ledger");
  a.exec("CREATE TRIGGER slow_last BEFORE INSERT ON ledger_copy1 FOR EACH ROW BEGIN "
         "IF NEW.id = 20 THEN DO SLEEP(3); END IF; END");
  std::string values;
  for (int i = 1; i <= 20; ++i)
    values += (values.empty() ? "(" : ",(") + std::to_string(i) + ", '2026-12-01 00:00:00', " + std::to_string(i) + ")";
  // 21 is the first row after the last old key; 10, among the old keys, is
  // no longer old.
  a.exec("INSERT INTO ledger VALUES " + values + ", (21, '2026-12-20 00:00:00', 21)");
  a.exec("UPDATE ledger SET created_at = '2026-12-20 00:00:00' WHERE id = 10");
  const auto before = testsupport::Snapshot::take(a, kCutoffText, {{"ledger", "ledger_copy1", "id", "created_at"}});

  TableRun run;
  std::atomic<bool> done{false};
  std::thread mover([&] {
    run = archive(db, declared("ledger", "created_at"), plan());
    done = true;
  });
  testsupport::AdminConn app(db.server(), db.name());
  testsupport::AdminConn watch(db.server(), db.name());
  bool sawSleep = false;
  std::vector<std::string> refused;
  for (int i = 0; i < 600 && !done; ++i) {
    const std::string sleeping =
        watch.scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO = 'DO SLEEP(3)'");
    if (sleeping == "0") {
      std::this_thread::sleep_for(milliseconds(20));
      continue;
    }
    sawSleep = true;
    for (int key : {21, 10}) {
      try {
        app.exec("START TRANSACTION");
        app.exec("SELECT * FROM ledger WHERE id = " + std::to_string(key) + " FOR UPDATE NOWAIT");
        app.exec("ROLLBACK");
      } catch (const std::exception& e) {
        refused.push_back(std::to_string(key) + ": " + e.what());
        app.exec("ROLLBACK");
      }
    }
    break;
  }
  mover.join();
  EXPECT_TRUE(sawSleep) << run.out;
  EXPECT_TRUE(refused.empty()) << refused.front();
  EXPECT_FALSE(run.outcome.left) << run.out;
  EXPECT_EQ(a.scalar("SELECT GROUP_CONCAT(id ORDER BY id) FROM ledger"), "10,21");
  auto report = testsupport::checkInvariant(a, before, Expect::Settled);
  EXPECT_TRUE(report.holds()) << report.summary();
}

INSTANTIATE_TEST_SUITE_P(Modes, Declared,
                         testing::Combine(testing::ValuesIn(testsupport::allFlavours()), testing::Bool()), caseName);

// Runs every statement as sent, and `action` once, just before the first
// prepared statement whose text starts with `prefix`.
class Before final : public testsupport::InterceptingRunner {
 public:
  Before(std::string prefix, std::function<void()> action)
      : InterceptingRunner(Statement::PreparedExec | Statement::PreparedQuery),
        prefix_(std::move(prefix)),
        action_(std::move(action)) {}
  std::optional<base::Error> before(const Statement& s) override {
    if (fired_ || !s.sql.starts_with(prefix_)) return std::nullopt;
    fired_ = true;
    action_();
    return std::nullopt;
  }

 private:
  std::string prefix_;
  std::function<void()> action_;
  bool fired_ = false;
};

class DeclaredPaged : public ::testing::TestWithParam<Flavour> {};

// In paged mode the application deletes three old rows after their page
// was copied, before the source delete: their copies go in the source
// delete's transaction, and a line counts them; the other rows are archived
// once. A declared table, and a built-in one whose pages go through its
// records.
TEST_P(DeclaredPaged, RowsDeletedAfterTheirPageWasCopiedStayDeleted) {
  struct Case {
    std::string name, table, copy, key;
    bool builtIn;
    // The first statement of the source delete's transaction: the
    // application deletes just before it.
    std::string first;
  } cases[] = {
      {"declared", "ledger", "ledger_copy1", "id", false,
       "SELECT `ledger`.`id`, `ledger`.`created_at` < ? FROM `ledger` FORCE INDEX (PRIMARY) WHERE"},
      {"built-in", "orders", "orders_copy1", "orders_id", true,
       "SELECT `orders`.`orders_id`, `orders`.create_time < ? FROM `orders` FORCE INDEX (PRIMARY) WHERE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDatabase db(GetParam(), "gone-" + c.table);
    auto& a = db.admin();
    std::string values;
    if (c.builtIn) {
      for (int i = 1; i <= 30; ++i)
        values += (values.empty() ? "(" : ",(") + std::to_string(i) + ", 'n" + std::to_string(i) +
                  "', '2026-12-01 00:00:00')";
      a.exec("INSERT INTO orders (orders_id, orders_no, create_time) VALUES " + values);
    } else {
      a.exec("CREATE TABLE ledger (id INT NOT NULL PRIMARY KEY, created_at DATETIME NOT NULL, v INT)");
      a.exec("CREATE TABLE ledger_copy1 LIKE ledger");
      for (int i = 1; i <= 30; ++i)
        values +=
            (values.empty() ? "(" : ",(") + std::to_string(i) + ", '2026-12-01 00:00:00', " + std::to_string(i) + ")";
      a.exec("INSERT INTO ledger VALUES " + values);
    }
    const auto before = c.builtIn ? testsupport::Snapshot::take(a, kCutoffText)
                                  : testsupport::Snapshot::take(a, kCutoffText,
                                                                {{"ledger", "ledger_copy1", "id", "created_at"}});
    testsupport::AdminConn app(db.server(), db.name());
    Before runner(c.first, [&] {
      app.exec("DELETE FROM " + c.table + " WHERE " + c.key + " IN (3, 5, 7)");
    });
    const TableRun run = archive(db, c.builtIn ? mover::builtInTable(c.table) : declared("ledger", "created_at"),
                                 nullptr, &runner);
    EXPECT_TRUE(contains(run.out, c.table + ": 3 copies removed: their rows were deleted after they were copied\n"))
        << run.out;
    EXPECT_FALSE(run.outcome.left) << run.out;
    EXPECT_EQ(run.outcome.copied, 27u);
    EXPECT_EQ(run.outcome.deleted, 27u);
    EXPECT_EQ(a.count(c.table), 0);
    EXPECT_EQ(a.scalar("SELECT COUNT(*) FROM " + c.copy + " WHERE " + c.key + " IN (3, 5, 7)"), "0");
    // The invariant, but for the three rows the application deleted: in
    // neither table, as it left them.
    auto report = testsupport::checkInvariant(a, before, Expect::Settled);
    EXPECT_EQ(report.lost, 3) << report.summary();
    EXPECT_EQ(report.archived, 27) << report.summary();
    EXPECT_EQ(report.altered + report.duplicated + report.early + report.unarchived + report.twice, 0)
        << report.summary();
  }
}

// Just before the checked delete, the source delete's transaction already
// holds the copied rows exclusively: another session's shared read of one
// is refused at once. A shared lock there, which the delete would then have
// to turn exclusive, deadlocks against the application's writes.
TEST_P(DeclaredPaged, TheCopiedRowsAreHeldExclusivelyBeforeTheCheckedDelete) {
  struct Case {
    std::string name, table, key;
    bool builtIn;
    std::string checkedDelete;  // the start of the checked delete's text
  } cases[] = {
      {"declared", "ledger", "id", false, "DELETE `ledger` FROM `ledger`"},
      {"built-in", "orders", "orders_id", true, "DELETE `orders` FROM `orders` JOIN"},
  };
  const std::string shared = GetParam() == Flavour::MySQL ? " FOR SHARE NOWAIT" : " LOCK IN SHARE MODE NOWAIT";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDatabase db(GetParam(), "held-" + c.table);
    auto& a = db.admin();
    std::string values;
    if (c.builtIn) {
      for (int i = 1; i <= 30; ++i)
        values += (values.empty() ? "(" : ",(") + std::to_string(i) + ", 'n" + std::to_string(i) +
                  "', '2026-12-01 00:00:00')";
      a.exec("INSERT INTO orders (orders_id, orders_no, create_time) VALUES " + values);
    } else {
      a.exec("CREATE TABLE ledger (id INT NOT NULL PRIMARY KEY, created_at DATETIME NOT NULL, v INT)");
      a.exec("CREATE TABLE ledger_copy1 LIKE ledger");
      for (int i = 1; i <= 30; ++i)
        values +=
            (values.empty() ? "(" : ",(") + std::to_string(i) + ", '2026-12-01 00:00:00', " + std::to_string(i) + ")";
      a.exec("INSERT INTO ledger VALUES " + values);
    }
    const auto before = c.builtIn ? testsupport::Snapshot::take(a, kCutoffText)
                                  : testsupport::Snapshot::take(a, kCutoffText,
                                                                {{"ledger", "ledger_copy1", "id", "created_at"}});
    testsupport::AdminConn app(db.server(), db.name());
    const std::string probe = "SELECT " + c.key + " FROM " + c.table + " WHERE " + c.key + " = 12" + shared;
    ASSERT_EQ(app.scalar(probe), "12");  // the read itself goes through while no run holds the row
    bool probed = false;
    std::string read;
    Before runner(c.checkedDelete, [&] {
      probed = true;
      try {
        read = app.scalar(probe);
      } catch (const std::exception&) {
        read = "refused";
      }
    });
    const TableRun run = archive(db, c.builtIn ? mover::builtInTable(c.table) : declared("ledger", "created_at"),
                                 nullptr, &runner);
    EXPECT_TRUE(probed) << run.out;
    EXPECT_EQ(read, "refused");
    EXPECT_FALSE(run.outcome.left) << run.out;
    EXPECT_EQ(run.outcome.deleted, 30u);
    auto report = testsupport::checkInvariant(a, before, Expect::Settled);
    EXPECT_TRUE(report.holds()) << report.summary();
  }
}

// Fails every prepared statement that starts with one of `prefixes` and
// contains its part.
class Failing final : public testsupport::InterceptingRunner {
 public:
  explicit Failing(std::vector<std::pair<std::string, std::string>> rules)
      : InterceptingRunner(Statement::PreparedExec), rules_(std::move(rules)) {}
  std::optional<base::Error> before(const Statement& s) override {
    for (const auto& [prefix, part] : rules_)
      if (s.sql.starts_with(prefix) && s.sql.find(part) != std::string_view::npos)
        return base::Error{"Lock wait timeout exceeded; try restarting transaction (1205)"};
    return std::nullopt;
  }

 private:
  std::vector<std::pair<std::string, std::string>> rules_;
};

// The source delete fails, and so does every try of the undo of the run's
// copies: the keys left in both tables are named as ranges and counted; the
// next run's purge removes those copies, equal to their rows, and archives
// every row.
TEST_P(DeclaredPaged, AFailedUndoNamesEveryKeyItLeftAndTheNextRunArchivesThem) {
  TestDatabase db(GetParam(), "undo");
  auto& a = db.admin();
  a.exec("CREATE TABLE ledger (id INT NOT NULL PRIMARY KEY, created_at DATETIME NOT NULL, v INT)");
  a.exec("CREATE TABLE ledger_copy1 LIKE ledger");
  std::string values;
  for (int i = 1; i <= 30; ++i)
    values += (values.empty() ? "(" : ",(") + std::to_string(i) + ", '2026-12-01 00:00:00', " +
              (i == 9 ? std::string("NULL") : std::to_string(i)) + ")";
  a.exec("INSERT INTO ledger VALUES " + values);
  const auto before = testsupport::Snapshot::take(a, kCutoffText, {{"ledger", "ledger_copy1", "id", "created_at"}});
  Failing failing({{"DELETE `ledger` FROM", ""}, {"DELETE FROM `ledger_copy1`", " AND `id` IN (SELECT"}});
  const TableRun first = archive(db, declared("ledger", "created_at"), nullptr, &failing);
  EXPECT_TRUE(contains(first.out, "ledger: this run's copies of 30 keys could not be removed where their rows stay "
                                  "live: Lock wait timeout exceeded; try restarting transaction (1205); live and "
                                  "archived: keys 1-30\n"))
      << first.out;
  EXPECT_TRUE(first.outcome.left);
  EXPECT_EQ(first.outcome.inBoth, 30u);
  EXPECT_EQ(a.count("ledger_copy1"), 30);

  const TableRun second = archive(db, declared("ledger", "created_at"), nullptr);
  EXPECT_FALSE(second.outcome.left) << second.out;
  EXPECT_EQ(second.outcome.deleted, 30u) << second.out;
  auto report = testsupport::checkInvariant(a, before, Expect::Settled);
  EXPECT_TRUE(report.holds()) << report.summary();
}

INSTANTIATE_TEST_SUITE_P(Flavours, DeclaredPaged, testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

class DeclaredWorkers : public ::testing::TestWithParam<Flavour> {};

// Four workers move a declared table while the application, on its own
// connection, updates and deletes old rows and inserts new ones. Afterwards,
// and after a clean second run: no key is both live and archived, every key
// the application updated holds its latest value wherever it is, every key
// it deleted is in neither table, every old row is archived, every new one
// live.
TEST_P(DeclaredWorkers, FourWorkersBesideTheApplicationsWrites) {
  TestDatabase db(GetParam(), "busy");
  auto& a = db.admin();
  a.exec("CREATE TABLE ledger (id BIGINT NOT NULL PRIMARY KEY, created_at DATETIME NOT NULL, v BIGINT)");
  a.exec("CREATE TABLE ledger_copy1 LIKE ledger");
  constexpr int kOld = 10000;
  std::string values;
  for (int i = 1; i <= kOld; ++i)
    values += (values.empty() ? "(" : ",(") + std::to_string(i) + ", '2026-12-01 00:00:00' + INTERVAL " +
              std::to_string(i) + " SECOND, 0)";
  a.exec("INSERT INTO ledger VALUES " + values);

  std::atomic<bool> stop{false};
  std::atomic<long> writes{0};
  std::map<int, long> latest;  // key -> the value the application last wrote
  std::set<int> deleted;
  int inserted = 0;
  std::thread app([&] {
    testsupport::AdminConn w(db.server(), db.name());
    unsigned seed = 7;
    for (long n = 1; !stop; ++n, ++writes) {
      seed = seed * 1103515245u + 12345u;
      const int key = 1 + static_cast<int>((seed >> 8) % kOld);
      try {
        if (n % 5 == 0) {
          w.exec("DELETE FROM ledger WHERE id = " + std::to_string(key));
          if (w.scalar("SELECT ROW_COUNT()") == "1") deleted.insert(key);
        } else if (n % 5 == 1) {
          w.exec("INSERT INTO ledger VALUES (" + std::to_string(100000 + n) + ", '2026-12-20 00:00:00', " +
                 std::to_string(n) + ")");
          ++inserted;
        } else {
          w.exec("UPDATE ledger SET v = " + std::to_string(n) + " WHERE id = " + std::to_string(key));
          if (w.scalar("SELECT ROW_COUNT()") == "1") latest[key] = n;
        }
      } catch (const std::exception&) {
        // A write the server refused (a deadlock) changed nothing.
      }
    }
  });
  mover::ChunkPlan plan;
  plan.chunkRows = 50;
  plan.workers = 4;
  while (writes < 20) std::this_thread::sleep_for(milliseconds(5));
  const long writesBefore = writes;
  const TableRun run = archive(db, declared("ledger", "created_at"), &plan);
  const long writesDuring = writes - writesBefore;
  stop = true;
  app.join();
  EXPECT_GT(writesDuring, 0);
  EXPECT_FALSE(contains(run.out, "rolled back")) << run.out;
  EXPECT_EQ(a.scalar("SELECT COUNT(*) FROM ledger JOIN ledger_copy1 USING (id)"), "0");

  const TableRun again = archive(db, declared("ledger", "created_at"), nullptr);
  EXPECT_FALSE(again.outcome.left) << again.out;
  EXPECT_EQ(a.scalar("SELECT COUNT(*) FROM ledger WHERE created_at < '2026-12-15'"), "0");
  EXPECT_EQ(a.count("ledger"), inserted);
  EXPECT_EQ(a.scalar("SELECT COUNT(*) FROM ledger JOIN ledger_copy1 USING (id)"), "0");
  EXPECT_EQ(a.count("ledger_copy1"), static_cast<long long>(kOld - deleted.size()));
  for (int key : deleted)
    EXPECT_EQ(a.scalar("SELECT COUNT(*) FROM ledger_copy1 WHERE id = " + std::to_string(key)), "0") << key;
  for (const auto& [key, v] : latest) {
    if (deleted.count(key)) continue;
    EXPECT_EQ(a.scalar("SELECT v FROM ledger_copy1 WHERE id = " + std::to_string(key)), std::to_string(v)) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(Flavours, DeclaredWorkers, testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

// The first value of a result, as text.
class FirstValue final : public client::RowReader {
 public:
  std::string value;
  base::Status onColumns(std::span<const client::ColumnMeta>) override { return {}; }
  base::Status onRow(std::span<const client::ColumnValue> row) override {
    if (!row.empty() && !row[0].null) value = std::string(row[0].bytes);
    return {};
  }
};

class SessionMode : public ::testing::TestWithParam<std::tuple<Flavour, bool>> {};

// A key 0 and a zero date need the session's mode changed for the copies;
// a row the copy table refuses makes an insert fail. Every connection the
// run gives back to the pool holds the session's mode and isolation level
// it had before (the chunks ran at READ COMMITTED).
TEST_P(SessionMode, IsPutBackOnEveryPathFailuresIncluded) {
  const auto& [flavour, chunked] = GetParam();
  TestDatabase db(flavour, "mode");
  auto& a = db.admin();
  a.exec("SET SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO'");
  a.exec("INSERT INTO orders (orders_id, orders_no, create_time, pay_time) VALUES "
         "(0, 'zero', '2026-12-01 00:00:00', '0000-00-00 00:00:00'), (1, 'one', '2026-12-01 00:00:01', NULL), "
         "(2, 'two', '2026-12-01 00:00:02', NULL)");
  a.exec("SET SESSION sql_mode = DEFAULT");
  a.exec("CREATE TRIGGER refuse_two BEFORE INSERT ON orders_copy1 FOR EACH ROW BEGIN "
         "IF NEW.orders_id = 2 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'not two'; END IF; END");
  auto pool = client::Pool::open(db.connectionString());
  ASSERT_TRUE(pool.ok()) << pool.message();
  auto modeOf = [&](client::Conn& conn) {
    FirstValue mode;
    EXPECT_TRUE(conn.query("SELECT @@SESSION.sql_mode", {}, mode).ok());
    return mode.value;
  };
  auto levelOf = [&](client::Conn& conn) {
    FirstValue level;
    EXPECT_TRUE(conn.query(flavour == Flavour::MySQL ? "SELECT @@SESSION.transaction_isolation"
                                                     : "SELECT @@SESSION.tx_isolation",
                           {}, level)
                    .ok());
    return level.value;
  };
  std::string before, levelBefore;
  {
    auto conn = pool.value()->acquire();
    ASSERT_TRUE(conn.ok()) << conn.message();
    before = modeOf(conn.value());
    levelBefore = levelOf(conn.value());
  }
  EXPECT_EQ(levelBefore, "REPEATABLE-READ");
  mover::ChunkPlan plan;
  std::string out;
  {
    testsupport::StdoutCapture capture;
    (void)mover::archiveTable(mover::DbHandle(pool.value(), db.name()), mover::builtInTable("orders"), kCutoff,
                              chunked ? &plan : nullptr);
    out = capture.take();
  }
  EXPECT_TRUE(contains(out, "not two")) << out;
  ASSERT_GT(pool.value()->idleCount(), 0u) << out;
  // Every idle connection, the run's among them.
  std::vector<client::Conn> held;
  while (pool.value()->idleCount() > 0) {
    auto conn = pool.value()->acquire();
    ASSERT_TRUE(conn.ok()) << conn.message();
    EXPECT_EQ(modeOf(conn.value()), before);
    EXPECT_EQ(levelOf(conn.value()), levelBefore);
    held.push_back(std::move(conn.value()));
  }
  held.clear();
  pool.value()->close();
}

INSTANTIATE_TEST_SUITE_P(Modes, SessionMode,
                         testing::Combine(testing::ValuesIn(testsupport::allFlavours()), testing::Bool()), caseName);

}  // namespace
