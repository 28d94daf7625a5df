// The chunked archive against the private servers: the same tables as the
// paged archive, its output, chunks refused and rolled back, and what it
// leaves of earlier copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "mover/chunked_archiver.h"
#include "archive/db_manager.h"
#include "config/db_config.h"
#include "chunked/orders_only.h"
#include "faults/fault_env.h"
#include "support/archive_run.h"
#include "support/intercepting_runner.h"
#include "support/invariant.h"
#include "support/orders_rows.h"
#include "support/output.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono;
using faults::FaultDatabase;
using testsupport::Expect;
using testsupport::Flavour;
using testsupport::Row;

constexpr const char* kCutoffText = "2026-12-15 00:00:00";

using RunResult = testsupport::InProcessRun;

// One archive run over `db` in this process, with `archiveLines` as the
// `archive:` entries of the configuration's section and `modeOverride` as
// the one-run mode.
RunResult runOver(FaultDatabase& db, const std::string& archiveLines, const std::string& modeOverride = "") {
  return testsupport::runArchiveOver(db.config() + (archiveLines.empty() ? "" : "  archive:\n" + archiveLines),
                                     db.connectionString(), db.name(), modeOverride);
}

// Every row of `table` in key order, every column as text.
std::vector<Row> allRows(FaultDatabase& db, const testsupport::ArchivedTable& t, const std::string& table) {
  std::string columns;
  for (const auto& c : db.admin().columns(table)) {
    if (!columns.empty()) columns += ",";
    columns += "`" + c.name + "`";
  }
  return db.admin().rows("SELECT " + columns + " FROM `" + table + "` ORDER BY `" + t.key + "`");
}

// The counts of the page lines of `table` in `out`.
std::vector<long> pageCounts(const std::string& out, const std::string& table) {
  std::vector<long> counts;
  const std::string marker = " ," + table + " count: ";
  for (const std::string& item : testsupport::outputItems(out)) {
    size_t at = item.find(marker);
    if (item.rfind("index: ", 0) == 0 && at != std::string::npos)
      counts.push_back(std::stol(item.substr(at + marker.size())));
  }
  return counts;
}

struct SameCase {
  Flavour flavour;
  int perTable;
  int chunkRows;  // 0: the default
  std::string name;
};
void PrintTo(const SameCase& c, std::ostream* os) { *os << c.name; }

class ChunkedLikePaged : public ::testing::TestWithParam<SameCase> {};

// Over the same seeded tables (NULLs, emoji, time edge cases, rows at and
// after the cutoff) both modes leave the same ten tables, column for
// column.
TEST_P(ChunkedLikePaged, SameCopyAndLiveTables) {
  const SameCase& c = GetParam();
  const auto& server = testsupport::server(c.flavour);
  FaultDatabase paged(server, "pg"), chunked(server, "ch");
  paged.seed(c.perTable);
  chunked.seed(c.perTable);
  const testsupport::Snapshot before = chunked.snapshot();

  RunResult p = runOver(paged, "");
  const std::string lines =
      "    mode: chunked\n" + (c.chunkRows ? "    chunk_rows: " + std::to_string(c.chunkRows) + "\n" : std::string());
  RunResult k = runOver(chunked, lines);
  const int rows = c.chunkRows ? c.chunkRows : 1000;

  EXPECT_EQ(p.out.find("chunked archive"), std::string::npos);
  EXPECT_NE(k.out.find(chunked.name() + ": chunked archive, " + std::to_string(rows) + " rows per transaction\n"),
            std::string::npos)
      << k.out;
  for (const auto& t : testsupport::archivedTables()) {
    SCOPED_TRACE(t.live);
    EXPECT_EQ(allRows(chunked, t, t.copy), allRows(paged, t, t.copy));
    EXPECT_EQ(allRows(chunked, t, t.live), allRows(paged, t, t.live));
    // One page line per chunk and the final empty read.
    std::vector<long> want(static_cast<size_t>(c.perTable / rows), rows);
    if (c.perTable % rows) want.push_back(c.perTable % rows);
    want.push_back(0);
    EXPECT_EQ(pageCounts(k.out, t.live), want);
  }
  ASSERT_EQ(k.outcome.databases.size(), 1u);
  for (const mover::TableOutcome& t : k.outcome.databases[0].tables) {
    EXPECT_EQ(t.copied, static_cast<uint64_t>(c.perTable)) << t.table;
    EXPECT_EQ(t.deleted, static_cast<uint64_t>(c.perTable)) << t.table;
    EXPECT_FALSE(t.left) << t.table;
  }
  auto report = testsupport::checkInvariant(chunked.admin(), before, Expect::Settled);
  EXPECT_TRUE(report.holds()) << report.summary();
}

INSTANTIATE_TEST_SUITE_P(Cases, ChunkedLikePaged,
                         ::testing::Values(SameCase{Flavour::MariaDB, 2200, 0, "mariadb_default_chunks"},
                                           SameCase{Flavour::MySQL, 2200, 0, "mysql_default_chunks"},
                                           SameCase{Flavour::MariaDB, 1500, 333, "mariadb_333_rows"},
                                           SameCase{Flavour::MySQL, 1500, 500, "mysql_500_rows"},
                                           // Larger than one insert may carry: several in one transaction.
                                           SameCase{Flavour::MariaDB, 6000, 5000, "mariadb_5000_rows"},
                                           SameCase{Flavour::MySQL, 6000, 5000, "mysql_5000_rows"}),
                         [](const auto& info) { return info.param.name; });

std::string cutoffQuoted() { return std::string("'") + kCutoffText + "'"; }

// Rows holding zero dates (written under a sql_mode that allowed them; a
// key 0 among them) are archived by both modes as they are, although
// MySQL's default mode refuses such values in writes; the session's mode is
// as before afterwards.
class ZeroDates : public ::testing::TestWithParam<Flavour> {};

TEST_P(ZeroDates, AreArchivedAsTheyAreInBothModes) {
  const auto& server = testsupport::server(GetParam());
  for (const std::string mode : {"", "    mode: chunked\n"}) {
    SCOPED_TRACE(mode.empty() ? "paged" : "chunked");
    FaultDatabase db(server, "zd");
    db.seed(300);
    testsupport::AdminConn& a = db.admin();
    a.exec("SET SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO'");
    a.exec("UPDATE orders SET pay_time = '0000-00-00 00:00:00' WHERE orders_id % 3 = 0 AND create_time < " +
           cutoffQuoted());
    a.exec("UPDATE disc_spinning_record SET draw_day = '2026-00-00' WHERE id % 4 = 0 AND create_time < " +
           cutoffQuoted());
    a.exec("INSERT INTO orders (orders_id, orders_no, create_time, pay_time) VALUES "
           "(0, 'zero', '2026-12-01 00:00:00', '0000-00-00 00:00:00')");
    a.exec("SET SESSION sql_mode = DEFAULT");
    const std::string zeroOld = a.scalar("SELECT COUNT(*) FROM orders WHERE CAST(pay_time AS CHAR) = '0000-00-00 00:00:00' AND "
                                         "create_time < " + cutoffQuoted());
    ASSERT_NE(zeroOld, "0");
    const testsupport::Snapshot before = db.snapshot();
    RunResult run = runOver(db, mode);
    ASSERT_EQ(run.outcome.databases.size(), 1u);
    for (const mover::TableOutcome& t : run.outcome.databases[0].tables) EXPECT_FALSE(t.left) << t.table << run.out;
    EXPECT_EQ(a.scalar("SELECT COUNT(*) FROM orders_copy1 WHERE CAST(pay_time AS CHAR) = '0000-00-00 00:00:00'"), zeroOld);
    EXPECT_EQ(a.scalar("SELECT COUNT(*) FROM orders_copy1 WHERE orders_id = 0"), "1");
    auto report = testsupport::checkInvariant(a, before, Expect::Settled);
    EXPECT_TRUE(report.holds()) << report.summary();
  }
}

INSTANTIATE_TEST_SUITE_P(Flavours, ZeroDates, ::testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

class Chunked : public ::testing::TestWithParam<Flavour> {};


using chunkedtest::seedOrdersOnly;

TEST_P(Chunked, OutputReadsLikeThePagedRun) {
  FaultDatabase db(testsupport::server(GetParam()), "out");
  seedOrdersOnly(db, 2500);
  RunResult r = runOver(db, "    mode: paged\n", "chunked");  // the one-run mode wins over the file
  const std::string n = db.name();
  // Per chunk: its keys read and locked by the key's index, up to the last
  // old key; then, the server having copied those rows, the live rows
  // deleted by the same keys where their copies equal them, the keys'
  // range read along the index and each row tested against the list.
  auto lockRead = [&](long after, int rows) {
    return "[rows:" + std::to_string(rows) + "] SELECT `orders`.`orders_id` FROM `orders` FORCE INDEX (PRIMARY) WHERE create_time < " +
           cutoffQuoted() + (after ? " AND `orders`.`orders_id` > " + std::to_string(after) : std::string()) +
           " AND `orders`.`orders_id` <= 5000 ORDER BY `orders`.`orders_id` LIMIT 1000 FOR UPDATE";
  };
  auto checkedDelete = [&](long low, long high, int rows) {
    std::string keys;
    for (long k = low; k <= high; k += 2) keys += (keys.empty() ? "" : ",") + std::to_string(k);
    return "[rows:" + std::to_string(rows) +
           "] DELETE `orders` FROM `orders` FORCE INDEX (PRIMARY) STRAIGHT_JOIN `orders_copy1` FORCE INDEX (PRIMARY) ON "
           "`orders_copy1`.`orders_id` = `orders`.`orders_id` AND <equal> WHERE `orders`.create_time < " +
           cutoffQuoted() + " AND `orders`.`orders_id` BETWEEN " + std::to_string(low) + " AND " + std::to_string(high) +
           " AND `orders`.`orders_id` + 0 IN (" + keys + ")";
  };
  auto page = [&](int index, int count) {
    return "index: " + std::to_string(index) + ", timeNow: " + kCutoffText + " ,orders count: " +
           std::to_string(count) + ", totalCount: 2500";
  };
  std::vector<std::string> want = {
      "Copy data from 2026-12-15 00:00:00 +0000 UTC",
      n + ": chunked archive, 1000 rows per transaction",
      "[rows:1] SELECT * FROM `orders` WHERE create_time < " + cutoffQuoted() +
          " ORDER BY create_time asc,`orders`.`orders_id` LIMIT 1",
      "copy orders from: 2026-12-13T06:19:59Z",
      "[rows:1] SELECT count(*) FROM `orders` WHERE create_time >= '2026-12-13 06:19:59'",
      // Every locking read ends at the last old key.
      "[rows:1] SELECT MAX(`orders_id`) FROM `orders` WHERE create_time < " + cutoffQuoted(),
      lockRead(0, 1000), checkedDelete(2, 2000, 1000), page(0, 1000),
      lockRead(2000, 1000), checkedDelete(2002, 4000, 1000), page(1, 1000),
      lockRead(4000, 500), checkedDelete(4002, 5000, 500), page(2, 500),
      lockRead(5000, 0), page(3, 0)};
  for (const char* t : {"pay_details", "user_money_details", "disc_spinning_record", "cash_out"}) {
    const std::string time = std::string(t) == "cash_out" ? "create_at" : "create_time";
    const std::string key = std::string(t) == "orders" ? "orders_id" : "id";
    want.push_back("FAIL(record not found) [rows:0] SELECT * FROM `" + std::string(t) + "` WHERE " + time + " < " +
                   cutoffQuoted() + " ORDER BY " + time + " asc,`" + t + "`.`" + key + "` LIMIT 1");
    want.push_back("no " + std::string(t) + " data");
  }
  std::vector<std::string> items;
  for (std::string item : testsupport::outputItems(r.out)) {
    // The server's copy of a chunk leaves an entry only when it is slow,
    // as on a loaded machine.
    if (item.rfind("SLOW ", 0) == 0 && item.find("] INSERT INTO ") != std::string::npos) continue;
    if (item.rfind("SLOW ", 0) == 0) item = item.substr(5);
    item = testsupport::withoutComparisons(item);
    items.push_back(item);
  }
  EXPECT_EQ(items, want) << r.out;
  EXPECT_EQ(db.admin().count("orders"), 0);
  EXPECT_EQ(db.admin().count("orders_copy1"), 2500);
}

// The copies' insert and the checked delete read their keys' range only
// where the keys fill most of it (here every second key, with young rows
// between); keys spread wider are looked up one by one. Either way exactly
// the old rows are archived and the young rows between them stay.
TEST_P(Chunked, KeysThatFillTheirRangeAreReadAlongItOthersOneByOne) {
  struct Case {
    int step;     // the old rows' keys: step, 2 * step, ...
    bool range;   // whether the statements read the keys' range
  };
  for (const Case c : {Case{2, true}, Case{3, false}}) {
    SCOPED_TRACE("keys " + std::to_string(c.step) + " apart");
    FaultDatabase db(testsupport::server(GetParam()), "fr");
    seedOrdersOnly(db, 1);
    db.admin().exec("DELETE FROM orders");
    const std::string step = std::to_string(c.step);
    db.admin().exec(testsupport::insertFullOrders("orders", step + " * seq",
                                                  "'2026-12-14 23:59:59' - INTERVAL seq MINUTE", "seq_1_to_1200"));
    db.admin().exec(testsupport::insertFullOrders("orders", step + " * seq + 1",
                                                  "'2026-12-15 00:00:00' + INTERVAL seq MINUTE", "seq_1_to_1200"));
    const testsupport::Snapshot before = db.snapshot();
    RunResult r = runOver(db, "    mode: chunked\n");
    std::vector<std::string> deletes;
    for (const std::string& item : testsupport::outputItems(r.out))
      if (item.find("] DELETE `orders` FROM `orders`") != std::string::npos) deletes.push_back(item);
    ASSERT_EQ(deletes.size(), 2u) << r.out;
    for (const std::string& d : deletes)
      EXPECT_EQ(d.find("`orders`.`orders_id` BETWEEN ") != std::string::npos, c.range) << d.substr(0, 400);
    EXPECT_EQ(db.admin().count("orders"), 1200);
    EXPECT_EQ(db.admin().scalar("SELECT COUNT(*) FROM orders WHERE create_time < '" + std::string(kCutoffText) + "'"),
              "0");
    auto settled = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
    EXPECT_TRUE(settled.holds()) << settled.summary();
  }
}

// Runs every statement as sent, and `action` once, just before the second
// insert of copies: between a chunk's locking read and its copies.
class BeforeSecondInsert final : public testsupport::InterceptingRunner {
 public:
  explicit BeforeSecondInsert(std::function<void()> action)
      : InterceptingRunner(Statement::PreparedExec), action_(std::move(action)) {}
  std::optional<base::Error> before(const Statement& s) override {
    if (s.sql.starts_with("INSERT INTO `orders_copy1`") && ++inserts_ == 2) action_();
    return std::nullopt;
  }

 private:
  std::function<void()> action_;
  int inserts_ = 0;
};

// The application adds a row in a chunk's key range, from its own session,
// while the chunk runs: the chunk locked its rows by key and no gap, so the
// insert does not wait; the chunk archives exactly the rows it locked, and
// the new row stays live for the next run. (A row the chunk locked cannot
// go meanwhile: its delete waits for the chunk's end.)
TEST_P(Chunked, ARowAddedDuringAChunkLeavesTheOthersArchived) {
  FaultDatabase db(testsupport::server(GetParam()), "rb");
  seedOrdersOnly(db, 1500);  // keys 2 .. 3000; chunks of 500: 2..1000, 1002..2000, 2002..3000
  const testsupport::Snapshot before = db.snapshot();
  testsupport::AdminConn& app = db.admin();
  BeforeSecondInsert runner([&] { app.exec(testsupport::insertFullOrder(1501, "2026-12-01 00:00:00")); });
  auto pool = client::Pool::open(db.connectionString());
  ASSERT_TRUE(pool.ok()) << pool.message();
  mover::ChunkPlan plan;
  plan.chunkRows = 500;
  mover::TableOutcome orders;
  std::string out;
  {
    testsupport::StdoutCapture capture;
    orders = mover::chunkOrders(mover::DbHandle(pool.value(), db.name()).withRunner(runner),
                                sys_days(year(2026) / 12 / 15), plan);
    out = capture.take();
  }
  pool.value()->close();
  EXPECT_EQ(out.find("rolled back"), std::string::npos) << out;
  EXPECT_EQ(pageCounts(out, "orders"), (std::vector<long>{500, 500, 500, 0}));
  EXPECT_EQ(db.admin().count("orders"), 1);
  EXPECT_EQ(db.admin().count("orders_copy1"), 1500);
  EXPECT_EQ(db.admin().scalar("SELECT COUNT(*) FROM orders_copy1 WHERE orders_id IN (SELECT orders_id FROM orders)"),
            "0");
  EXPECT_EQ(orders.copied, 1500u);
  EXPECT_EQ(orders.deleted, 1500u);
  EXPECT_FALSE(orders.left);
  auto partial = testsupport::checkInvariant(db.admin(), before, Expect::Partial);
  EXPECT_TRUE(partial.holds()) << partial.summary();

  RunResult again = runOver(db, "    mode: chunked\n    chunk_rows: 500\n");
  EXPECT_EQ(db.admin().count("orders"), 0);
  EXPECT_EQ(db.admin().count("orders_copy1"), 1501);
}

// Copies an earlier run left behind: duplicates of live rows are replaced
// by one copy; archived rows whose live row is gone stay, also when their
// keys lie between the keys of a chunk.
TEST_P(Chunked, EarlierCopiesStayOnceAndArchivedRowsSurvive) {
  FaultDatabase db(testsupport::server(GetParam()), "ec");
  seedOrdersOnly(db, 1200);  // keys 2 .. 2400
  // Stale duplicates of the first 300 live rows, as a paged run that stopped
  // before its delete leaves them.
  db.admin().exec("INSERT INTO orders_copy1 SELECT * FROM orders WHERE orders_id <= 600");
  // Archived earlier: odd keys inside the chunks' ranges, only in the copy.
  db.admin().exec(testsupport::insertFullOrders("orders_copy1", "2 * seq + 1",
                                                "'2026-11-01 00:00:00' + INTERVAL seq MINUTE", "seq_1_to_50"));
  const auto archivedBefore = db.admin().rows("SELECT * FROM orders_copy1 WHERE orders_id % 2 = 1 ORDER BY orders_id");
  const testsupport::Snapshot before = db.snapshot();
  RunResult r = runOver(db, "    mode: chunked\n    chunk_rows: 250\n");
  EXPECT_EQ(db.admin().count("orders"), 0);
  EXPECT_EQ(db.admin().count("orders_copy1"), 1250);
  EXPECT_EQ(db.admin().rows("SELECT * FROM orders_copy1 WHERE orders_id % 2 = 1 ORDER BY orders_id"), archivedBefore);
  auto settled = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
  EXPECT_TRUE(settled.holds()) << settled.summary();
}

INSTANTIATE_TEST_SUITE_P(Flavours, Chunked, ::testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

}  // namespace
