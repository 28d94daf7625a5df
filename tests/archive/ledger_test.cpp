// A paged run whose source delete fails and whose removal of its own copies
// fails too leaves its keys live and archived at once, named; the database's
// ledger holds exactly those keys. Then the application (or someone else)
// writes, and the next run, paged by the records or by the server or
// chunked, settles them at the table's start: this tool's copies go and the
// rows are archived again with their latest values; a copy someone else
// changed since is named and left. Every case ends with the invariant.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "archive/run_report.h"
#include "config/db_config.h"
#include "mover/chunked_archiver.h"
#include "mover/conflict_retry.h"
#include "mover/copy_ledger.h"
#include "mover/statement_runner.h"
#include "mover/table_archive.h"
#include "support/archive_run.h"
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
constexpr int kRows = 3000;  // keys 1 .. 3000

// Fails the statements whose text starts with `prefix` and contains
// `containing`, every time, without sending them.
class FailRunner final : public testsupport::InterceptingRunner {
 public:
  FailRunner() : InterceptingRunner(Statement::Exec | Statement::PreparedExec) {}
  struct Rule {
    std::string prefix, containing;
  };
  std::vector<Rule> rules;

  std::optional<base::Error> before(const Statement& s) override {
    for (const auto& r : rules)
      if (s.sql.starts_with(r.prefix) && s.sql.find(r.containing) != std::string_view::npos)
        return base::Error{"Deadlock found when trying to get lock; try restarting transaction (1213)"};
    return std::nullopt;
  }
};

// How the runs move the rows: the records' paged mode, the server's paged
// mode (orders declared as a table of the configuration), or the records'
// paged mode first and the chunked mode next.
enum class Movers { Records, Server, ChunkedNext };

std::string moversName(Movers m) {
  switch (m) {
    case Movers::Records: return "Records";
    case Movers::Server: return "Server";
    case Movers::ChunkedNext: return "ChunkedNext";
  }
  return "";
}

const ::config::TableSetting kDeclaredOrders{"orders", "orders_copy1", "create_time", ::config::TimeUnit::Temporal, 5,
                                             false};

struct RunResult {
  mover::TableOutcome outcome;
  std::string out;
};

RunResult archiveOrders(TestDatabase& db, bool server, bool chunked, mover::StatementRunner& runner) {
  RunResult run;
  auto pool = client::Pool::open(db.connectionString());
  EXPECT_TRUE(pool.ok()) << (pool.ok() ? "" : pool.message());
  if (!pool.ok()) return run;
  const mover::DbHandle plain = mover::DbHandle(pool.value(), db.name()).withRunner(runner);
  {
    testsupport::StdoutCapture capture;
    auto ready = mover::prepareLedger(plain, true);
    EXPECT_TRUE(ready.ok()) << ready.message();
    const mover::DbHandle handle = plain.withLedger();
    mover::ChunkPlan plan;
    plan.chunkRows = 1000;
    run.outcome = mover::archiveTable(handle, server ? kDeclaredOrders : mover::builtInTable("orders"), kCutoff,
                                      chunked ? &plan : nullptr);
    run.out = capture.take();
  }
  pool.value()->close();
  return run;
}

std::vector<long> keysOf(TestDatabase& db, const std::string& sql) {
  std::vector<long> keys;
  for (const auto& r : db.admin().rows(sql)) keys.push_back(std::stol(*r[0]));
  return keys;
}

std::vector<long> keysInBoth(TestDatabase& db) {
  return keysOf(db, "SELECT orders_id FROM orders_copy1 WHERE orders_id IN (SELECT orders_id FROM orders) ORDER BY "
                    "orders_id");
}

std::vector<long> ledgerKeys(TestDatabase& db) {
  return keysOf(db, "SELECT row_key FROM db_archiver_ledger WHERE table_name = 'orders' ORDER BY row_key");
}

size_t occurrences(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

std::string conflictLine(long key) {
  return "orders: key " + std::to_string(key) + " is live and archived with different values; neither was changed";
}

struct LedgerCase {
  const char* name;
  std::vector<std::string> between;  // after the failed run, before the next one
  std::vector<long> deleted;         // keys the application deleted there
  std::vector<long> named;           // keys the next run names and leaves in both tables
  std::vector<long> keptCopies;      // copies someone changed whose rows were deleted: they stay
};

void PrintTo(const LedgerCase& c, std::ostream* os) { *os << c.name; }

const LedgerCase kCases[] = {
    {"NothingChangedSince", {}, {}, {}, {}},
    // Values changed, NULL among them, and a row moved past the cutoff:
    // this tool's copies go, the rows are archived with their latest values
    // (the one no longer old stays live, only live).
    {"TheApplicationUpdatedRows",
     {"UPDATE orders SET diamond = diamond + 7, status = 3 WHERE orders_id IN (10, 1500, 2999)",
      "UPDATE orders SET orders_no = NULL, pay_money = NULL WHERE orders_id = 11",
      "UPDATE orders SET create_time = '2026-12-16 08:00:00', trade_no = 'later' WHERE orders_id = 20"},
     {}, {}, {}},
    // Rows deleted stay deleted: their copies go too.
    {"TheApplicationDeletedRows", {"DELETE FROM orders WHERE orders_id IN (30, 31, 2000)"}, {30, 31, 2000}, {}, {}},
    // Copies changed by hand are no longer this tool's: beside a live row
    // both stay and the key is named; the copy of a row deleted since is
    // its only record and stays.
    {"SomeoneElseChangedCopies",
     {"UPDATE orders_copy1 SET orders_no = 'fixed by hand' WHERE orders_id = 40",
      "UPDATE orders_copy1 SET orders_no = NULL WHERE orders_id = 41",
      "UPDATE orders SET diamond = diamond + 1 WHERE orders_id = 41",
      "UPDATE orders_copy1 SET trade_no = 'kept' WHERE orders_id = 42", "DELETE FROM orders WHERE orders_id = 42",
      "UPDATE orders SET create_time = '2026-12-16 08:00:00' WHERE orders_id = 43",
      "UPDATE orders_copy1 SET trade_no = 'by hand' WHERE orders_id = 43"},
     {42}, {40, 41, 43}, {42}},
};

class Ledger : public ::testing::TestWithParam<std::tuple<Flavour, Movers, LedgerCase>> {};

TEST_P(Ledger, TheNextRunSettlesTheKeysAFailedCleanupLeft) {
  const auto& [flavour, movers, c] = GetParam();
  TestDatabase db(flavour, "lg");
  db.admin().exec(testsupport::insertFullOrders("orders", "seq", "'2026-12-14 23:59:59' - INTERVAL seq MINUTE",
                                                "seq_1_to_" + std::to_string(kRows)));
  db.admin().exec(testsupport::insertFullOrder(9000, "2026-12-16 08:00:00"));  // newer: stays
  const bool server = movers == Movers::Server;

  // The source delete fails, and so does every try of the removal of this
  // run's copies of the rows that stay live.
  FailRunner failing;
  failing.rules = {{"DELETE `orders` FROM `orders`", ""}, {"DELETE FROM `orders_copy1`", "IN (SELECT"}};
  const RunResult first = archiveOrders(db, server, false, failing);
  EXPECT_NE(first.out.find("orders: source delete failed: Deadlock found"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("live and archived: keys 1-3000"), std::string::npos) << first.out;
  EXPECT_EQ(first.outcome.inBoth, static_cast<uint64_t>(kRows)) << first.out;
  const std::vector<long> left = keysInBoth(db);
  ASSERT_EQ(left.size(), static_cast<size_t>(kRows));
  // The ledger names exactly the keys left in both tables.
  EXPECT_EQ(ledgerKeys(db), left);

  for (const std::string& sql : c.between) db.admin().exec(sql);
  // The latest values: what the invariant holds the tables to.
  auto latest = testsupport::Snapshot::take(db.admin(), kCutoffText);
  for (long k : c.deleted) latest.deleted("orders", std::to_string(k));

  mover::StatementRunner plain;
  const RunResult next = archiveOrders(db, server, movers == Movers::ChunkedNext, plain);
  const size_t removed = kRows - c.named.size() - c.keptCopies.size();
  EXPECT_NE(next.out.find("orders: " + std::to_string(removed) +
                          " copies an earlier run left unsettled were removed; their rows still live are archived again"),
            std::string::npos)
      << next.out;
  for (long k : c.named) EXPECT_EQ(occurrences(next.out, conflictLine(k)), 1u) << k << "\n" << next.out;
  EXPECT_EQ(next.out.find("could not be settled"), std::string::npos) << next.out;
  EXPECT_EQ(next.outcome.left, !c.named.empty()) << next.out;
  EXPECT_EQ(next.outcome.inBoth, c.named.size()) << next.out;
  EXPECT_EQ(keysInBoth(db), c.named) << next.out;
  // What stays unsettled stays in the ledger, for the next run to name.
  EXPECT_EQ(ledgerKeys(db), c.named);
  for (long k : c.deleted) {
    const bool kept = std::find(c.keptCopies.begin(), c.keptCopies.end(), k) != c.keptCopies.end();
    EXPECT_EQ(db.admin().scalar("SELECT COUNT(*) FROM orders_copy1 WHERE orders_id = " + std::to_string(k)),
              kept ? "1" : "0")
        << k;
  }
  auto report = testsupport::checkInvariant(db.admin(), latest, c.named.empty() ? Expect::Settled : Expect::Partial);
  EXPECT_TRUE(report.holds()) << report.summary();
  if (c.named.empty()) return;

  // Each run names them again until someone resolves them.
  const RunResult third = archiveOrders(db, server, false, plain);
  for (long k : c.named) EXPECT_EQ(occurrences(third.out, conflictLine(k)), 1u) << k << "\n" << third.out;
  EXPECT_EQ(keysInBoth(db), c.named) << third.out;
  auto again = testsupport::checkInvariant(db.admin(), latest, Expect::Partial);
  EXPECT_TRUE(again.holds()) << again.summary();
  EXPECT_EQ(db.admin().scalar("SELECT COUNT(*) FROM orders WHERE create_time < '" + kCutoffText +
                              "' AND orders_id NOT IN (40, 41)"),
            "0");
}

INSTANTIATE_TEST_SUITE_P(Cases, Ledger,
                         ::testing::Combine(::testing::ValuesIn(testsupport::allFlavours()),
                                            ::testing::Values(Movers::Records, Movers::Server, Movers::ChunkedNext),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           return testsupport::flavourName(std::get<0>(info.param)) + "_" +
                                  moversName(std::get<1>(info.param)) + "_" + std::get<2>(info.param).name;
                         });

// Another session holds locks on a live row and on every copy the run
// made: the source delete and then every try of the removal of this run's
// copies wait for them in vain (the server's lock wait timeout, cut to a
// second for the run's sessions). The keys stay named and noted; once the
// locks are gone, the application changes some rows and the next run
// archives every row with its latest values.
class LockingRunner final : public testsupport::InterceptingRunner {
 public:
  LockingRunner() : InterceptingRunner(Statement::Text | Statement::PreparedExec | Statement::PreparedQuery) {}
  std::function<void()> beforeDelete;  // once, before the source delete

  std::optional<base::Error> before(const Statement& s) override {
    if (s.kind == Statement::Text) {
      if (s.sql != "START TRANSACTION") return std::nullopt;
      if (auto set = s.conn->text("SET SESSION innodb_lock_wait_timeout = 1"); !set.ok()) return set.error();
      return std::nullopt;
    }
    // The source delete's transaction begins by locking the live rows of
    // the copied keys, then deletes them.
    const bool lockingLive = s.sql.starts_with("SELECT `orders`.`orders_id`, ") && s.sql.ends_with("FOR UPDATE");
    if (beforeDelete && (lockingLive || s.sql.starts_with("DELETE `orders` FROM `orders`"))) {
      beforeDelete();
      beforeDelete = nullptr;
    }
    return std::nullopt;
  }
};

class LedgerLocks : public ::testing::TestWithParam<Flavour> {};

TEST_P(LedgerLocks, ACleanupThatWaitsInVainLeavesItsKeysForTheNextRun) {
  TestDatabase db(GetParam(), "lgl");
  db.admin().exec(testsupport::insertFullOrders("orders", "seq", "'2026-12-14 23:59:59' - INTERVAL seq MINUTE",
                                                "seq_1_to_1000"));
  mover::retryPolicy() = mover::RetryPolicy{1, milliseconds(10)};
  testsupport::AdminConn locker(db.server(), db.name());
  LockingRunner runner;
  runner.beforeDelete = [&] {
    locker.exec("START TRANSACTION");
    (void)locker.rows("SELECT orders_id FROM orders WHERE orders_id = 500 FOR UPDATE");
    (void)locker.rows("SELECT orders_id FROM orders_copy1 WHERE orders_id <= 1000 FOR UPDATE");
  };
  const RunResult first = archiveOrders(db, false, false, runner);
  locker.exec("ROLLBACK");
  EXPECT_NE(first.out.find("orders: source delete failed: Error 1205 "), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("orders: this run's copies of 1000 keys could not be removed where their rows stay live: "
                           "Error 1205 "),
            std::string::npos)
      << first.out;
  EXPECT_EQ(first.outcome.inBoth, 1000u) << first.out;
  const std::vector<long> left = keysInBoth(db);
  ASSERT_EQ(left.size(), 1000u);
  EXPECT_EQ(ledgerKeys(db), left);

  db.admin().exec("UPDATE orders SET diamond = NULL, refund_content = 'changed' WHERE orders_id IN (1, 500, 999)");
  const auto latest = testsupport::Snapshot::take(db.admin(), kCutoffText);
  mover::StatementRunner plain;
  const RunResult next = archiveOrders(db, false, false, plain);
  EXPECT_NE(next.out.find("orders: 1000 copies an earlier run left unsettled were removed"), std::string::npos)
      << next.out;
  EXPECT_FALSE(next.outcome.left) << next.out;
  EXPECT_EQ(next.outcome.deleted, 1000u) << next.out;
  EXPECT_TRUE(ledgerKeys(db).empty());
  auto report = testsupport::checkInvariant(db.admin(), latest, Expect::Settled);
  EXPECT_TRUE(report.holds()) << report.summary();
}

INSTANTIATE_TEST_SUITE_P(Flavours, LedgerLocks, ::testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

// A run without the ledger (a login that may not make it) archives as
// before, and a ledger made later holds nothing of it.
class NoLedger : public ::testing::TestWithParam<Flavour> {};

TEST_P(NoLedger, TheRunArchivesAsBeforeAndRecordsNothing) {
  TestDatabase db(GetParam(), "nl");
  db.admin().exec(testsupport::insertFullOrders("orders", "seq", "'2026-12-14 23:59:59' - INTERVAL seq MINUTE",
                                                "seq_1_to_1500"));
  const auto before = testsupport::Snapshot::take(db.admin(), kCutoffText);
  auto pool = client::Pool::open(db.connectionString());
  ASSERT_TRUE(pool.ok()) << pool.message();
  const mover::DbHandle handle(pool.value(), db.name());
  auto missing = mover::prepareLedger(handle, false);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(db.admin().scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                              "TABLE_NAME = 'db_archiver_ledger'"),
            "0");
  mover::TableOutcome outcome;
  {
    testsupport::StdoutCapture capture;
    outcome = mover::archiveTable(handle, mover::builtInTable("orders"), kCutoff, nullptr);
  }
  pool.value()->close();
  EXPECT_FALSE(outcome.left);
  EXPECT_EQ(outcome.deleted, 1500u);
  auto report = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
  EXPECT_TRUE(report.holds()) << report.summary();
}

// A login that may not make the ledger: one line names what an
// administrator can run, and the run archives as before; once the table is
// there, the same login's run uses it.
TEST_P(NoLedger, ALoginThatMayNotMakeItIsToldWhatAnAdministratorCanRun) {
  TestDatabase db(GetParam(), "nlg");
  db.admin().exec(testsupport::insertFullOrders("orders", "seq", "'2026-12-14 23:59:59' - INTERVAL seq MINUTE",
                                                "seq_1_to_1500"));
  const std::string user = "writer_" + db.name();
  db.admin().exec("CREATE USER '" + user + "'@'127.0.0.1' IDENTIFIED BY 'pw-writer'");
  db.admin().exec("GRANT SELECT, INSERT, UPDATE, DELETE ON `" + db.name() + "`.* TO '" + user + "'@'127.0.0.1'");
  const testsupport::Server& server = testsupport::server(GetParam());
  std::string login = db.connectionString();
  login.replace(0, server.user.size() + 1 + server.password.size(), user + ":pw-writer");
  const std::string yaml = testsupport::configYaml(server, {db.name()});

  const auto before = testsupport::Snapshot::take(db.admin(), kCutoffText);
  const auto first = testsupport::runArchiveOver(yaml, login, db.name());
  const std::string line = db.name() + ": the ledger of unsettled copies could not be made: Error 1142 (42000): ";
  EXPECT_EQ(occurrences(first.out, line), 1u) << first.out;
  EXPECT_NE(first.out.find("; archived without it; an administrator can make it with: " +
                           mover::ledgerCreateStatement(db.name()) + "\n"),
            std::string::npos)
      << first.out;
  EXPECT_EQ(archive::exitStatus(first.outcome), 0) << first.out;
  auto report = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
  EXPECT_TRUE(report.holds()) << report.summary();

  db.admin().exec(mover::ledgerCreateStatement(db.name()));
  db.admin().exec(testsupport::insertFullOrders("orders", "2000 + seq", "'2026-12-14 23:59:59' - INTERVAL seq MINUTE",
                                                "seq_1_to_1500"));
  const auto second = testsupport::runArchiveOver(yaml, login, db.name());
  EXPECT_EQ(second.out.find("could not be made"), std::string::npos) << second.out;
  EXPECT_EQ(archive::exitStatus(second.outcome), 0) << second.out;
  EXPECT_EQ(db.admin().scalar("SELECT COUNT(*) FROM db_archiver_ledger"), "0");
  EXPECT_EQ(db.admin().scalar("SELECT COUNT(*) FROM orders_copy1"), "3000");
  db.admin().exec("DROP USER '" + user + "'@'127.0.0.1'");
}

INSTANTIATE_TEST_SUITE_P(Flavours, NoLedger, ::testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

}  // namespace
