// Several workers on one table in chunked mode: they never touch each
// other's rows nor the rows between their parts, a worker whose chunk fails
// stops the table after the others' current chunk, and the rows stay live or
// archived exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mover/chunked_archiver.h"
#include "chunked/orders_only.h"
#include "faults/fault_env.h"
#include "support/intercepting_runner.h"
#include "support/invariant.h"
#include "support/orders_rows.h"
#include "support/output.h"
#include "support/sandbox.h"

namespace {

using faults::FaultDatabase;
using testsupport::Expect;
using testsupport::Flavour;

const base::SysTime kCutoff = std::chrono::sys_days(std::chrono::year(2026) / 12 / 15);

// Only orders, with `n` rows before the cutoff whose keys are 2, 4, 6, ...
void seedOrders(FaultDatabase& db, int n) { chunkedtest::seedOrdersOnly(db, n); }

struct ChunkRun {
  mover::TableOutcome outcome;
  std::string out;  // standard output
};

// Orders of `db` in chunked mode by `plan`, its statements through `runner`
// when one is given.
ChunkRun chunkOrdersOf(FaultDatabase& db, const mover::ChunkPlan& plan, mover::StatementRunner* runner = nullptr) {
  ChunkRun run;
  auto pool = client::Pool::open(db.connectionString());
  EXPECT_TRUE(pool.ok()) << (pool.ok() ? "" : pool.message());
  if (!pool.ok()) return run;
  mover::DbHandle handle(pool.value(), db.name());
  {
    testsupport::StdoutCapture capture;
    run.outcome = mover::chunkOrders(runner ? handle.withRunner(*runner) : handle, kCutoff, plan);
    run.out = capture.take();
  }
  pool.value()->close();
  return run;
}

// Runs every statement as the archiver sends it, but a locking read never
// waits (FOR UPDATE NOWAIT) and a write waits at most a second for a lock:
// a worker that needed a row another session holds fails its chunk. Before
// each COMMIT, `beforeCommit` is told the highest key the worker's last
// locking read was bounded by (each worker runs in a thread of its own).
class NoWaiting : public mover::StatementRunner {
 public:
  base::Result<client::Conn> acquire(client::Pool& pool) override {
    auto conn = pool.acquire();
    if (conn.ok()) {
      if (auto set = conn->text("SET SESSION innodb_lock_wait_timeout = 1"); !set.ok()) return set.error();
    }
    return conn;
  }
  base::Status text(client::Conn& conn, std::string_view sql) override {
    if (sql == "COMMIT") {
      std::optional<int64_t> upTo;
      {
        std::lock_guard<std::mutex> lock(m_);
        if (auto at = upTo_.find(std::this_thread::get_id()); at != upTo_.end()) upTo = at->second;
      }
      if (upTo) beforeCommit(*upTo);
    }
    return conn.text(sql);
  }
  base::Result<client::Prepared> prepare(client::Conn& conn, std::string_view sql) override {
    return conn.prepare(sql.ends_with(" FOR UPDATE") ? std::string(sql) + " NOWAIT" : std::string(sql));
  }
  base::Result<uint64_t> query(client::Conn& conn, std::string_view sql, std::span<const client::Param> params,
                               client::RowReader& reader) override {
    if (!sql.ends_with(" FOR UPDATE")) return conn.query(sql, params, reader);
    return conn.query(std::string(sql) + " NOWAIT", params, reader);
  }
  base::Result<uint64_t> query(client::Prepared& stmt, std::span<const client::Param> params,
                               client::RowReader& reader) override {
    // The locking read of a chunk's keys: (cutoff, [after,] up to, limit).
    const bool read = stmt.sql().starts_with("SELECT `orders`.`orders_id` FROM `orders`") &&
                      stmt.sql().ends_with(" FOR UPDATE NOWAIT");
    if (read && params.size() >= 3) {
      std::lock_guard<std::mutex> lock(m_);
      upTo_[std::this_thread::get_id()] = params[params.size() - 2].i;
    }
    auto got = stmt.query(params, reader);
    if (got.ok() && got.value() == 0 && read) onEmptyRead();
    return got;
  }
  std::function<void()> onEmptyRead = [] {};
  std::function<void(int64_t)> beforeCommit = [](int64_t) {};

 private:
  std::mutex m_;
  std::map<std::thread::id, int64_t> upTo_;
};

class Workers : public ::testing::TestWithParam<Flavour> {};

// 4000 old rows, four workers, parts of 1000 rows: the parts end before the
// 1000th, 2000th and 3000th old keys (2000, 4000, 6000), whose rows go last.
// While the workers run, another session holds uncommitted copies of those
// rows, and at each worker's COMMIT takes the row after that worker's part
// with NOWAIT: no worker's read, copy or delete ever waited for another
// session, nor held the row after its part once its statement was done.
TEST_P(Workers, NoWorkerTouchesTheRowsBetweenTheParts) {
  const auto& server = testsupport::server(GetParam());
  FaultDatabase db(server, "wb");
  seedOrders(db, 4000);
  const testsupport::Snapshot before = db.snapshot();
  const std::set<int64_t> boundaries = {2000, 4000, 6000};
  testsupport::AdminConn copies(server, db.name()), taker(server, db.name());
  copies.exec("SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED");
  copies.exec("START TRANSACTION");
  copies.exec("INSERT INTO orders_copy1 SELECT * FROM orders WHERE orders_id IN (2000, 4000, 6000)");

  NoWaiting runner;
  std::mutex m;
  int emptyReads = 0;
  std::vector<int64_t> taken;
  std::vector<std::string> refused;
  runner.onEmptyRead = [&] {
    std::lock_guard<std::mutex> lock(m);
    if (++emptyReads == 4) copies.exec("COMMIT");
  };
  runner.beforeCommit = [&](int64_t upTo) {
    if (!boundaries.contains(upTo + 1)) return;  // the last part, or the boundary rows' own chunk
    std::lock_guard<std::mutex> lock(m);
    try {
      taker.exec("START TRANSACTION");
      const auto rows =
          taker.rows("SELECT orders_id FROM orders WHERE orders_id = " + std::to_string(upTo + 1) + " FOR UPDATE NOWAIT");
      taker.exec("ROLLBACK");
      if (rows.size() == 1) taken.push_back(upTo + 1);
    } catch (const std::exception& e) {
      refused.push_back(e.what());
      taker.exec("ROLLBACK");
    }
  };
  mover::ChunkPlan plan;
  plan.chunkRows = 300;
  plan.workers = 4;
  const auto [outcome, out] = chunkOrdersOf(db, plan, &runner);
  EXPECT_EQ(emptyReads, 4) << out;
  EXPECT_TRUE(refused.empty()) << refused.front();
  // Each of the first three workers committed its part's chunks, the last
  // of them at its end, with the row after it free.
  std::set<int64_t> takenOnce(taken.begin(), taken.end());
  EXPECT_EQ(takenOnce, boundaries);
  EXPECT_EQ(out.find("rolled back"), std::string::npos) << out;
  EXPECT_FALSE(outcome.left) << out;
  EXPECT_EQ(outcome.deleted, 4000u);
  EXPECT_EQ(db.admin().count("orders"), 0);
  EXPECT_EQ(db.admin().count("orders_copy1"), 4000);
  // The boundary rows went last, in a chunk of their own.
  std::string lastPage;
  for (const auto& item : testsupport::outputItems(out))
    if (item.rfind("index: ", 0) == 0) lastPage = item;
  EXPECT_NE(lastPage.find(",orders count: 3, "), std::string::npos) << lastPage;
  auto report = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
  EXPECT_TRUE(report.holds()) << report.summary();
}

// Fails the delete of one chunk of the third part, once.
class FailOnePart : public testsupport::InterceptingRunner {
 public:
  FailOnePart() : InterceptingRunner(Statement::PreparedExec) {}
  std::optional<base::Error> before(const Statement& s) override {
    // (cutoff, then the chunk's keys)
    if (s.sql.starts_with("DELETE `orders` FROM") && s.params.size() > 1 && s.params[1].i > 4400 &&
        s.params[1].i < 5600 && !failed_.exchange(true))
      return base::Error{"Error 2013 (HY000): Lost connection to server during query", base::Code::ConnectionLost};
    return std::nullopt;
  }

 private:
  std::atomic<bool> failed_{false};
};

// A chunk of the third part fails: the table stops once the other workers
// have finished their current chunk, its rollback line names the chunk's
// keys, and what was committed stays; a clean run then archives the rest.
TEST_P(Workers, AFailingWorkerStopsTheTableAfterTheOthersCurrentChunk) {
  FaultDatabase db(testsupport::server(GetParam()), "wf");
  seedOrders(db, 4000);
  const testsupport::Snapshot before = db.snapshot();
  FailOnePart runner;
  mover::ChunkPlan plan;
  plan.chunkRows = 200;
  plan.workers = 4;
  const auto [outcome, out] = chunkOrdersOf(db, plan, &runner);
  EXPECT_TRUE(outcome.left);
  // Parts: keys 2..1998, 2002..3998, 4002..5998, 6002..8000; chunks of 200 rows.
  std::string rollback;
  for (const auto& item : testsupport::outputItems(out))
    if (item.find("rolled back") != std::string::npos) rollback = item;
  ASSERT_FALSE(rollback.empty()) << out;
  const size_t keys = rollback.find("(keys ");
  ASSERT_NE(keys, std::string::npos) << rollback;
  long low = 0, high = 0;
  ASSERT_EQ(std::sscanf(rollback.c_str() + keys, "(keys %ld to %ld)", &low, &high), 2) << rollback;
  EXPECT_EQ(high - low, 2 * 199) << rollback;
  EXPECT_GE(low, 4002);
  EXPECT_LE(high, 5998);
  EXPECT_NE(rollback.find("live rows not deleted: Error 2013"), std::string::npos) << rollback;
  EXPECT_NE(rollback.find("; the rows left stay for the next run"), std::string::npos) << rollback;
  // The failed chunk's rows are all live; every committed chunk stays.
  EXPECT_EQ(db.admin().scalar("SELECT COUNT(*) FROM orders WHERE orders_id BETWEEN " + std::to_string(low) + " AND " +
                              std::to_string(high)),
            "200");
  EXPECT_EQ(static_cast<long long>(outcome.deleted), 4000 - db.admin().count("orders"));
  EXPECT_GT(db.admin().count("orders"), 200);  // the others stopped too
  auto partial = testsupport::checkInvariant(db.admin(), before, Expect::Partial);
  EXPECT_TRUE(partial.holds()) << partial.summary();

  EXPECT_FALSE(chunkOrdersOf(db, plan).outcome.left);
  auto settled = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
  EXPECT_TRUE(settled.holds()) << settled.summary();
}

INSTANTIATE_TEST_SUITE_P(Flavours, Workers, ::testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

// Six seconds further at every look.
class SteppingClock final : public base::Clock {
 public:
  base::SysTime now() override { return at_ += std::chrono::seconds(6); }
  void sleepFor(std::chrono::milliseconds) override {}

 private:
  base::SysTime at_ = std::chrono::sys_days(std::chrono::year(2026) / 12 / 20);
};

TEST(Progress, NumbersHaveTheirThousandsSeparated) {
  const std::pair<uint64_t, const char*> cases[] = {{0, "0"},           {999, "999"},         {1000, "1,000"},
                                                     {52300, "52,300"},  {420000, "420,000"},  {1000000, "1,000,000"},
                                                     {18446744073709551615u, "18,446,744,073,709,551,615"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(mover::withCommas(n), text);
}

class ProgressLines : public ::testing::TestWithParam<Flavour> {};

// A line at most every 10 s of the run's clock, after a committed chunk:
// the rows done, the old rows at the table's start, the rate and what is left.
TEST_P(ProgressLines, AtMostEveryTenSeconds) {
  for (int workers : {1, 2}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    FaultDatabase db(testsupport::server(GetParam()), "wp");
    seedOrders(db, 3000);
    SteppingClock clock;
    mover::ChunkPlan plan;
    plan.chunkRows = 500;
    plan.workers = workers;
    plan.clock = &clock;
    const std::string out = chunkOrdersOf(db, plan).out;
    std::vector<std::string> lines;
    for (const auto& item : testsupport::outputItems(out))
      if (item.find(" rows/s, about ") != std::string::npos) lines.push_back(item);
    const std::string label = db.name() + ".orders: ";
    if (workers == 1) {
      // Committed at 6, 12, ... 36 s: a line at 12, 24 and 36 s.
      EXPECT_EQ(lines, (std::vector<std::string>{label + "1,000 of 3,000 rows, 83 rows/s, about 25 s left",
                                                 label + "2,000 of 3,000 rows, 83 rows/s, about 13 s left",
                                                 label + "3,000 of 3,000 rows, 83 rows/s, about 0 s left"}))
          << out;
    } else {
      // Six full chunks, one of the boundary row: every second commit.
      ASSERT_EQ(lines.size(), 3u) << out;
      for (const auto& line : lines) EXPECT_NE(line.find(" of 3,000 rows, "), std::string::npos) << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Flavours, ProgressLines, ::testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

}  // namespace
