// The application writes while a run archives `orders`, or a statement of
// the run fails: the run's statements go through a runner that writes, or
// fails, at a chosen point. After the run and after one clean follow-up run,
// every key is live or archived exactly once, with its latest values.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "client/errors.h"
#include "mover/chunked_archiver.h"
#include "mover/conflict_retry.h"
#include "mover/copy_data.h"
#include "mover/statement_runner.h"
#include "mover/table_archive.h"
#include "support/intercepting_runner.h"
#include "support/orders_rows.h"
#include "support/output.h"
#include "support/sandbox.h"

namespace {

using testsupport::Flavour;
using testsupport::Row;
using testsupport::TestDatabase;

// The run's cutoff: midnight of 2026-12-15 UTC.
const base::SysTime kCutoff = std::chrono::sys_days(std::chrono::year(2026) / 12 / 15);
const std::string kOldest = "2026-12-13 06:19:59";  // of 2500 rows a minute apart
constexpr int kRows = 2500;


// Rows by key, with every column; the key first.
std::multimap<std::string, Row> byKey(TestDatabase& db, const std::string& table, const std::string& where = "1") {
  std::multimap<std::string, Row> rows;
  for (Row& r : db.admin().rows("SELECT orders_id, " + testsupport::kOrdersColumns + " FROM " + table + " WHERE " +
                                where + " ORDER BY orders_id"))
    rows.emplace(*r[0], std::move(r));
  return rows;
}

// What the application last left of each key it ever had: its row, or
// nothing once it deleted it.
class Latest {
 public:
  explicit Latest(TestDatabase& db) : db_(db) {
    for (auto& [key, row] : byKey(db, "orders")) rows_[key] = row;
  }
  // Reads `keys` again from the live table after the application wrote them.
  void refresh(const std::vector<long>& keys) {
    for (long k : keys) {
      auto now = byKey(db_, "orders", "orders_id = " + std::to_string(k));
      if (now.empty()) rows_[std::to_string(k)] = std::nullopt;
      else rows_[std::to_string(k)] = now.begin()->second;
    }
  }

  // Every key live or archived exactly once with its latest values; a key
  // the application deleted is not live and archived at most once. With
  // `settled`, every old row is archived; otherwise an old row may still be
  // live, next to an equal copy that the next run's purge removes.
  void expectHolds(bool settled, const std::string& cutoff) const {
    auto live = byKey(db_, "orders");
    auto copy = byKey(db_, "orders_copy1");
    std::map<std::string, bool> old;
    for (const Row& r : db_.admin().rows("SELECT orders_id, COALESCE(create_time < '" + cutoff + "', 0) FROM orders"))
      old[*r[0]] = r[1] == std::optional<std::string>("1");
    for (const auto& [key, latest] : rows_) {
      SCOPED_TRACE("orders_id " + key);
      const auto copies = copy.count(key);
      const bool isLive = live.count(key) > 0;
      if (!latest) {
        EXPECT_FALSE(isLive);
        EXPECT_LE(copies, 1u);
        continue;
      }
      if (isLive) {
        EXPECT_EQ(live.find(key)->second, *latest);
        if (settled) {
          EXPECT_FALSE(old[key]) << "an old row is still live";
          EXPECT_EQ(copies, 0u) << "live and archived";
        } else if (copies > 0) {
          EXPECT_EQ(copies, 1u);
          EXPECT_EQ(copy.find(key)->second, *latest) << "a live row with a stale copy";
        }
      } else {
        ASSERT_EQ(copies, 1u) << "lost or archived twice";
        EXPECT_EQ(copy.find(key)->second, *latest) << "archived with old values";
      }
    }
    for (const auto& [key, row] : copy) EXPECT_TRUE(rows_.count(key)) << "a copy of an unknown key " << key;
  }

 private:
  TestDatabase& db_;
  std::map<std::string, std::optional<Row>> rows_;
};

// Calls `hook` with the number of the page about to be read (0, 1, ...)
// before each page read of the run.
class PageHookRunner final : public testsupport::InterceptingRunner {
 public:
  PageHookRunner() : InterceptingRunner(Statement::PoolQuery) {}
  std::function<void(int page)> hook;

  std::optional<base::Error> before(const Statement& s) override {
    const bool page = s.sql.starts_with("SELECT * FROM `orders` WHERE create_time < ?") && s.sql.ends_with("LIMIT ?") &&
                      s.sql.find("ORDER BY create_time") == std::string_view::npos;
    if (page && hook) hook(pages_++);
    return std::nullopt;
  }

 private:
  int pages_ = 0;
};

struct WriteCase {
  const char* name;
  int beforePage;                 // the write comes before this page's read
  std::vector<std::string> sql;   // what the application does
  long insertKey;                 // and a back-dated row it adds with this key; 0 for none
  std::vector<long> keys;         // the keys it writes
  bool left;                      // rows this run copied stay live: the run says so
  const char* line;               // a line the run prints; "" for none
  std::vector<std::string> then = {};  // what it does after adding that row
};

const std::string kChanged = "orders: source delete rolled back: 1 rows changed or were not copied; they stay for the next run";
const std::string kGone = "orders: 1 copies removed: their rows were deleted after they were copied";
const std::string kTwoChanged =
    "orders: source delete rolled back: 2000 rows changed or were not copied; they stay for the next run";

// Whatever the application does, the delete goes through for the rows whose
// copy still equals them; a row it changed stays live, only live.
const WriteCase kWrites[] = {
    {"DeleteAnUnreadOldRow", 1, {"DELETE FROM orders WHERE orders_id = 2200"}, 0, {2200}, false, ""},
    // Its copy goes in the source delete's transaction.
    {"DeleteACopiedRow", 1, {"DELETE FROM orders WHERE orders_id = 20"}, 0, {20}, false, kGone.c_str()},
    {"MoveACopiedRowPastTheCutoff", 1, {"UPDATE orders SET create_time = '2026-12-16 08:00:00' WHERE orders_id = 30"},
     0, {30}, false, ""},
    {"MoveAnUnreadRowPastTheCutoff", 1,
     {"UPDATE orders SET create_time = '2026-12-16 08:00:00' WHERE orders_id = 2300"}, 0, {2300}, false, ""},
    {"UpdateACopiedRow", 1, {"UPDATE orders SET diamond = diamond + 100, status = 3 WHERE orders_id = 40"}, 0, {40},
     true, kChanged.c_str()},
    {"UpdateACopiedRowsTime", 1, {"UPDATE orders SET create_time = '2026-12-14 23:59:59' WHERE orders_id = 900"}, 0,
     {900}, true, kChanged.c_str()},
    // A row that arrives during the run has no copy: it waits for the next.
    {"InsertABackDatedRowAheadOfThePages", 2, {}, 2600, {2600}, false, ""},
    {"InsertABackDatedRowWithAPassedKey", 2, {}, 1500, {1500}, false, ""},
    // The range's delete also takes a row the pages passed whose copy
    // another hand made equal: the count of rows deleted then matches the
    // copies, yet the changed row's copy must still go.
    {"UpdateACopiedRowBesideAPassedRowAlreadyArchived", 2,
     {"UPDATE orders SET diamond = diamond + 100, status = 3 WHERE orders_id = 40"}, 1500, {40, 1500}, true,
     kChanged.c_str(), {"INSERT INTO orders_copy1 SELECT * FROM orders WHERE orders_id = 1500"}},
    {"AnotherRunsPurge", 2,
     {"DELETE FROM orders_copy1 WHERE create_time >= '" + kOldest +
      "' AND orders_id IN (SELECT orders_id FROM orders)"},
     0, {}, true, kTwoChanged.c_str()},
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class AppWrites : public ::testing::TestWithParam<std::tuple<Flavour, WriteCase>> {};

// One archive of `orders` on a pool of its own; `then` runs on the same
// pool afterwards.
std::string runOrders(TestDatabase& db, mover::StatementRunner& runner, mover::TableOutcome* outcome = nullptr,
                      const std::function<void(client::Pool&)>& then = nullptr) {
  auto pool = client::Pool::open(db.connectionString());
  EXPECT_TRUE(pool.ok()) << (pool.ok() ? "" : pool.message());
  if (!pool.ok()) return "";
  testsupport::StdoutCapture capture;
  mover::TableOutcome got = mover::copyOrders(mover::DbHandle(pool.value()).withRunner(runner), kCutoff);
  if (outcome) *outcome = got;
  if (then) then(*pool.value());
  pool.value()->close();
  return capture.take();
}

// Keys in both tables: none unless the run named them.
const std::string kLiveAndArchived = "SELECT COUNT(*) FROM orders_copy1 WHERE orders_id IN (SELECT orders_id FROM orders)";

void seed(TestDatabase& db) {
  db.admin().exec(testsupport::insertFullOrders("orders", "", "'2026-12-14 23:59:59' - INTERVAL seq MINUTE",
                                                "seq_1_to_" + std::to_string(kRows)));
  // Rows after the cutoff, which stay.
  db.admin().exec(testsupport::insertFullOrders("orders", "seq + 5000", "'2026-12-15 00:00:00' + INTERVAL seq MINUTE",
                                                "seq_1_to_20"));
  // Key 1500 is free for a back-dated row with a key the pages passed.
  db.admin().exec("DELETE FROM orders WHERE orders_id = 1500");
}

TEST_P(AppWrites, EveryKeyLiveOrArchivedOnceWithItsLatestValues) {
  const auto& [flavour, c] = GetParam();
  TestDatabase db(flavour);
  seed(db);
  Latest latest(db);

  PageHookRunner runner;
  runner.hook = [&, &c = c](int page) {
    if (page != c.beforePage) return;
    for (const std::string& sql : c.sql) db.admin().exec(sql);
    if (c.insertKey) db.admin().exec(testsupport::insertFullOrder(c.insertKey, "2026-12-01 00:00:00"));
    for (const std::string& sql : c.then) db.admin().exec(sql);
    latest.refresh(c.keys);
  };
  mover::TableOutcome outcome;
  const std::string out = runOrders(db, runner, &outcome);
  if (*c.line) {
    EXPECT_NE(out.find(std::string(c.line) + "\n"), std::string::npos) << out;
  }
  EXPECT_EQ(outcome.left, c.left) << out;
  EXPECT_GT(outcome.deleted, 0u) << out;
  EXPECT_EQ(db.admin().scalar(kLiveAndArchived), "0") << out;
  latest.expectHolds(false, "2026-12-15 00:00:00");

  // One clean run settles whatever the first one left.
  mover::StatementRunner plain;
  const std::string again = runOrders(db, plain);
  EXPECT_EQ(again.find("rolled back"), std::string::npos) << again;
  latest.expectHolds(true, "2026-12-15 00:00:00");
}

INSTANTIATE_TEST_SUITE_P(Cases, AppWrites,
                         ::testing::Combine(::testing::ValuesIn(testsupport::allFlavours()), ::testing::ValuesIn(kWrites)),
                         [](const auto& info) {
                           return testsupport::flavourName(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });

// Fails the first statement that `matches` accepts once a statement
// starting with `armedBy` (if any) was sent, without sending it.
class FailingRunner final : public testsupport::InterceptingRunner {
 public:
  FailingRunner() : InterceptingRunner(Statement::kOnConn) {}
  std::function<bool(std::string_view sql)> matches;
  const char* armedBy = nullptr;
  bool failed = false;

  std::optional<base::Error> before(const Statement& s) override {
    std::lock_guard lock(mu_);
    if (armedBy && s.sql.starts_with(armedBy)) seen_ = true;
    if (failed || (armedBy && !seen_) || !matches(s.sql)) return std::nullopt;
    failed = true;
    return base::Error{"injected failure", base::Code::Server};
  }

 private:
  bool seen_ = false;
  std::mutex mu_;
};

struct FailCase {
  const char* name;
  bool (*matches)(std::string_view sql);
  const char* after;  // the failing statement comes after this one
  const char* line;   // what the run says
};

const char kDeleteFailed[] = "orders: source delete failed: injected failure; the rows stay for the next run\n";
const char kPagesIncomplete[] =
    "orders: source rows not deleted: not every page was copied; they stay for the next run\n";

const FailCase kFails[] = {
    {"ThePagesCopyCheck", [](std::string_view sql) { return sql.starts_with("SELECT `orders_copy1`.`orders_id`"); },
     nullptr, kPagesIncomplete},
    {"ThePagesInsert", [](std::string_view sql) { return sql.starts_with("INSERT INTO `orders_copy1`"); }, nullptr,
     kPagesIncomplete},
    {"TheDelete", [](std::string_view sql) { return sql.starts_with("DELETE `orders` FROM `orders` JOIN"); }, nullptr,
     kDeleteFailed},
    {"TheColumnCheck", [](std::string_view sql) { return sql.starts_with("SELECT TABLE_NAME"); },
     "DELETE `orders` FROM", "orders: source delete rolled back: injected failure; the rows stay for the next run\n"},
    {"TheCommitOfTheDelete", [](std::string_view sql) { return sql == "COMMIT"; }, "DELETE `orders` FROM",
     kDeleteFailed},
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class StatementFails : public ::testing::TestWithParam<std::tuple<Flavour, FailCase>> {};

TEST_P(StatementFails, TheRowsStayAndNoTransactionIsLeftToCommit) {
  const auto& [flavour, c] = GetParam();
  TestDatabase db(flavour);
  seed(db);
  Latest latest(db);
  const long liveBefore = db.admin().count("orders");

  FailingRunner runner;
  runner.matches = c.matches;
  runner.armedBy = c.after;
  mover::TableOutcome outcome;
  // A transaction of the pool's next user would commit one left open on a
  // pooled connection.
  const std::string out = runOrders(db, runner, &outcome, [](client::Pool& pool) {
    auto conn = pool.acquire();
    ASSERT_TRUE(conn.ok()) << conn.message();
    EXPECT_TRUE(conn->text("START TRANSACTION").ok());
    EXPECT_TRUE(conn->text("COMMIT").ok());
  });
  ASSERT_TRUE(runner.failed);
  EXPECT_NE(out.find(c.line), std::string::npos) << out;
  EXPECT_TRUE(outcome.left);
  EXPECT_EQ(outcome.deleted, 0u);
  EXPECT_EQ(db.admin().count("orders"), liveBefore);
  EXPECT_EQ(db.admin().scalar(kLiveAndArchived), "0") << "this run's copies of rows that stay live are removed";
  latest.expectHolds(false, "2026-12-15 00:00:00");

  mover::StatementRunner plain;
  (void)runOrders(db, plain);
  latest.expectHolds(true, "2026-12-15 00:00:00");
}

INSTANTIATE_TEST_SUITE_P(Cases, StatementFails,
                         ::testing::Combine(::testing::ValuesIn(testsupport::allFlavours()), ::testing::ValuesIn(kFails)),
                         [](const auto& info) {
                           return testsupport::flavourName(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });

// A Galera node that aborts a local transaction for a replicated write
// rolls it back at once but may tell the client only at a later statement,
// which it then refuses; the statements in between run as the session's
// autocommit says. Here the server rolls a run's write transaction back
// just before its insert of copies, the application changes a row of that
// insert right after it, and the error comes at `refusedAt`, unsent. The
// insert's copies must go with the transaction: the retry then archives
// every row with its latest values.
class SilentAbortRunner final : public testsupport::InterceptingRunner {
 public:
  SilentAbortRunner()
      : InterceptingRunner(Statement::Text | Statement::Exec | Statement::PreparedExec | Statement::ExecRows) {}
  std::string abortBefore;       // the first statement starting with this
  std::string refusedAt;         // the first one after it starting with this
  std::function<void()> between;  // after the first, before the second
  bool aborted = false, refused = false;

  std::optional<base::Error> before(const Statement& s) override {
    if (s.kind == Statement::Text && s.sql == "START TRANSACTION") began_ = s.conn;
    if (aborted && !refused && s.sql.starts_with(refusedAt)) {
      refused = true;
      return client::serverError(1213, "40001", "Deadlock found when trying to get lock; try restarting transaction");
    }
    if (s.kind != Statement::Text) abortFirst(s.sql, s.conn ? s.conn : began_);
    return std::nullopt;
  }
  void after(const Statement& s, bool) override {
    if (s.kind != Statement::Text && pending_ && s.sql.starts_with(abortBefore) && between) {
      pending_ = false;
      between();
    }
  }

 private:
  // The server's own rollback, on the connection of the transaction.
  void abortFirst(std::string_view sql, client::Conn* conn) {
    if (aborted || !sql.starts_with(abortBefore)) return;
    aborted = true;
    pending_ = true;
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(conn->text("ROLLBACK").ok());
  }
  client::Conn* began_ = nullptr;  // the connection that began the last transaction
  bool pending_ = false;
};

enum class Mover { Chunked, Paged, DeclaredPaged };

struct AbortCase {
  const char* name;
  Mover mover;
  const char* refusedAt;
  long key;  // a key of the first chunk or page, which the application changes
};

const AbortCase kAborts[] = {
    {"AChunkAtItsDelete", Mover::Chunked, "DELETE `orders` FROM `orders`", 1},
    {"AChunkAtItsCommit", Mover::Chunked, "COMMIT", 1},
    {"APageAtItsCommit", Mover::Paged, "COMMIT", 2500},
    {"ADeclaredPageAtItsCommit", Mover::DeclaredPaged, "COMMIT", 1},
};

void PrintTo(const AbortCase& c, std::ostream* os) { *os << c.name; }

class SilentAbort : public ::testing::TestWithParam<std::tuple<Flavour, AbortCase>> {};

TEST_P(SilentAbort, TheStatementsAfterItCommitNothingOnTheirOwn) {
  const auto& [flavour, c] = GetParam();
  TestDatabase db(flavour);
  seed(db);
  Latest latest(db);

  SilentAbortRunner runner;
  runner.abortBefore = "INSERT INTO `orders_copy1`";
  runner.refusedAt = c.refusedAt;
  runner.between = [&, key = c.key] {
    db.admin().exec("UPDATE orders SET diamond = diamond + 100, status = 3 WHERE orders_id = " + std::to_string(key));
    latest.refresh({key});
  };
  mover::RetryPolicy& policy = mover::retryPolicy();
  const mover::RetryPolicy saved = policy;
  policy.firstPause = std::chrono::milliseconds(1);
  auto pool = client::Pool::open(db.connectionString());
  ASSERT_TRUE(pool.ok()) << pool.message();
  const mover::DbHandle handle = mover::DbHandle(pool.value()).withRunner(runner);
  mover::TableOutcome outcome;
  std::string out;
  {
    testsupport::StdoutCapture capture;
    mover::ChunkPlan plan;
    plan.chunkRows = 1000;
    const ::config::TableSetting declared{"orders", "orders_copy1", "create_time"};
    switch (c.mover) {
      case Mover::Chunked: outcome = mover::archiveTable(handle, mover::builtInTable("orders"), kCutoff, &plan); break;
      case Mover::Paged: outcome = mover::copyOrders(handle, kCutoff); break;
      case Mover::DeclaredPaged: outcome = mover::archiveTable(handle, declared, kCutoff, nullptr); break;
    }
    out = capture.take();
  }
  pool.value()->close();
  policy = saved;

  EXPECT_TRUE(runner.aborted && runner.refused) << out;
  EXPECT_NE(out.find("rolled back by a conflict"), std::string::npos) << out;
  EXPECT_EQ(out.find("live and archived with different values"), std::string::npos) << out;
  EXPECT_FALSE(outcome.left) << out;
  EXPECT_EQ(db.admin().scalar(kLiveAndArchived), "0") << out;
  latest.expectHolds(true, "2026-12-15 00:00:00");
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentAbort,
                         ::testing::Combine(::testing::ValuesIn(testsupport::allFlavours()), ::testing::ValuesIn(kAborts)),
                         [](const auto& info) {
                           return testsupport::flavourName(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
