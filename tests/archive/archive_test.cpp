// The table archivers and the archive run against the private servers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "archive/copy_data.h"
#include "archive/db_manager.h"
#include "support/orders_rows.h"
#include "support/output.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono;
using testsupport::Flavour;
using testsupport::Row;
using testsupport::TestDatabase;

const base::SysTime kCutoff = sys_days(year(2026) / 12 / 15);
const std::string kCutoffText = "2026-12-15 00:00:00";

using testsupport::kOrdersColumns;

// `n` orders rows, one a minute back from one second before the cutoff.
void seedOldOrders(TestDatabase& db, int n, const std::string& table = "orders") {
  if (n == 0) return;
  db.admin().exec(testsupport::insertFullOrders(table, "", "'2026-12-14 23:59:59' - INTERVAL seq MINUTE",
                                                "seq_1_to_" + std::to_string(n)));
}

// Rows the archive must leave alone: after the cutoff, exactly at it, NULL.
void seedKeptOrders(TestDatabase& db) {
  db.admin().exec("INSERT INTO orders (orders_no, create_time) VALUES ('after', '2026-12-15 00:00:01'), "
                  "('later', '2026-12-19 08:00:00'), ('at', '2026-12-15 00:00:00'), ('null', NULL)");
}

std::vector<Row> ordersRows(TestDatabase& db, const std::string& table, const std::string& where = "1") {
  return db.admin().rows("SELECT orders_id, " + kOrdersColumns + " FROM " + table + " WHERE " + where +
                         " ORDER BY orders_id");
}

class Archive : public ::testing::TestWithParam<Flavour> {
 protected:
  // Runs `body` on a handle of `db` and returns its standard output.
  template <class F>
  std::string run(TestDatabase& db, F body) {
    auto pool = client::Pool::open(db.connectionString());
    EXPECT_TRUE(pool.ok()) << (pool.ok() ? "" : pool.message());
    if (!pool.ok()) return "";
    archive::DbHandle handle(pool.value());
    std::string out;
    {
      testsupport::StdoutCapture capture;
      body(handle);
      out = capture.take();
    }
    pool.value()->close();
    return out;
  }

  // The output items with the optional ones (slow notes on inserts, which
  // run in normal mode) taken out and slow entries read as normal ones; the
  // column-by-column comparisons read "<equal>".
  static std::vector<std::string> items(const std::string& out) {
    std::vector<std::string> kept;
    for (std::string item : testsupport::outputItems(out)) {
      if (item.rfind("SLOW ", 0) == 0) item = item.substr(5);
      item = testsupport::withoutComparisons(item);
      if (item.rfind("[rows:", 0) == 0 && item.find("] INSERT INTO ") != std::string::npos) continue;
      kept.push_back(item);
    }
    return kept;
  }
};

std::string page(int index, int count, long total) {
  return "index: " + std::to_string(index) + ", timeNow: " + kCutoffText + " ,orders count: " +
         std::to_string(count) + ", totalCount: " + std::to_string(total);
}

// A page read: the first page, or one after the last key of the page
// before.
std::string pageRead(int rows, long after = 0) {
  std::string q = "[rows:" + std::to_string(rows) + "] SELECT * FROM `orders` WHERE create_time < '" + kCutoffText + "'";
  if (after > 0) q += " AND `orders`.`orders_id` > " + std::to_string(after);
  return q + " ORDER BY `orders`.`orders_id` LIMIT 1000";
}

// The source delete of the keys from `low` to `high`, as items() reads it.
std::string deleteChecked(int rows, long low, long high) {
  return "[rows:" + std::to_string(rows) +
         "] DELETE `orders` FROM `orders` JOIN `orders_copy1` ON `orders_copy1`.`orders_id` = `orders`.`orders_id` "
         "AND <equal> WHERE " +
         "`orders`.`orders_id` >= " + std::to_string(low) + " AND `orders`.`orders_id` <= " + std::to_string(high) +
         " AND `orders`.create_time < '" + kCutoffText + "'";
}

TEST_P(Archive, FifteenHundredOrdersWalkThrough) {
  TestDatabase db(GetParam());
  seedOldOrders(db, 1500);
  seedKeptOrders(db);
  auto before = ordersRows(db, "orders", "create_time < '" + kCutoffText + "'");
  auto kept = ordersRows(db, "orders", "create_time IS NULL OR create_time >= '" + kCutoffText + "'");
  ASSERT_EQ(before.size(), 1500u);

  std::string out = run(db, [](const archive::DbHandle& h) { archive::copyOrders(h, kCutoff); });

  const std::string oldest = "2026-12-13 22:59:59";
  std::vector<std::string> want = {
      "[rows:1] SELECT * FROM `orders` WHERE create_time < '" + kCutoffText +
          "' ORDER BY create_time asc,`orders`.`orders_id` LIMIT 1",
      "copy orders from: 2026-12-13T22:59:59Z",
      // Only copies equal to their live row are purged.
      "[rows:0] DELETE `orders_copy1` FROM `orders_copy1` JOIN `orders` ON `orders`.`orders_id` = "
      "`orders_copy1`.`orders_id` AND <equal> WHERE `orders_copy1`.create_time >= '" +
          oldest + "'",
      "[rows:1] SELECT count(*) FROM `orders` WHERE create_time >= '" + oldest + "'",
      pageRead(1000), page(0, 1000, 1503),
      pageRead(500, 1000), page(1, 500, 1503),
      pageRead(0, 1500), page(2, 0, 1503),
      // Over the keys copied, each row only where its copy equals it.
      deleteChecked(1500, 1, 1500),
  };
  EXPECT_EQ(items(out), want) << out;
  EXPECT_EQ(ordersRows(db, "orders_copy1"), before);
  EXPECT_EQ(ordersRows(db, "orders"), kept);
}

TEST_P(Archive, PageCountsAtTheEdges) {
  struct Case {
    int rows;
    std::vector<int> pages;  // counts of the page lines
  } cases[] = {{1000, {1000, 0}}, {2500, {1000, 1000, 500, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    TestDatabase db(GetParam());
    seedOldOrders(db, c.rows);
    auto before = ordersRows(db, "orders");
    auto all = items(run(db, [](const archive::DbHandle& h) { archive::copyOrders(h, kCutoff); }));
    std::vector<std::string> pageLines;
    for (const auto& item : all)
      if (item.rfind("index: ", 0) == 0) pageLines.push_back(item);
    std::vector<std::string> want;
    for (size_t i = 0; i < c.pages.size(); ++i) want.push_back(page(static_cast<int>(i), c.pages[i], c.rows));
    EXPECT_EQ(pageLines, want);
    EXPECT_EQ(all.back(), deleteChecked(c.rows, 1, c.rows));
    EXPECT_EQ(ordersRows(db, "orders_copy1"), before);
    EXPECT_EQ(db.admin().count("orders"), 0);
  }
}

TEST_P(Archive, EmptyTableSendsOneStatementAndSaysNoData) {
  TestDatabase db(GetParam());
  seedKeptOrders(db);
  auto all = items(run(db, [](const archive::DbHandle& h) { archive::copyOrders(h, kCutoff); }));
  std::vector<std::string> want = {
      "FAIL(record not found) [rows:0] SELECT * FROM `orders` WHERE create_time < '" + kCutoffText +
          "' ORDER BY create_time asc,`orders`.`orders_id` LIMIT 1",
      "no orders data"};
  EXPECT_EQ(all, want);
  // The other tables run their oldest-row query in normal mode: the failure
  // entry is written all the same.
  auto cash = items(run(db, [](const archive::DbHandle& h) { archive::copyCashOut(h, kCutoff); }));
  want = {"FAIL(record not found) [rows:0] SELECT * FROM `cash_out` WHERE create_at < '" + kCutoffText +
              "' ORDER BY create_at asc,`cash_out`.`id` LIMIT 1",
          "no cash_out data"};
  EXPECT_EQ(cash, want);
}

TEST_P(Archive, AnEarlierCopyWithoutDeleteLeavesExactlyOneCopy) {
  TestDatabase db(GetParam());
  seedOldOrders(db, 1200);
  auto before = ordersRows(db, "orders");
  // An earlier run copied the first 1000 rows, then stopped before its delete.
  db.admin().exec("INSERT INTO orders_copy1 SELECT * FROM orders ORDER BY orders_id LIMIT 1000");
  run(db, [](const archive::DbHandle& h) { archive::copyOrders(h, kCutoff); });
  EXPECT_EQ(ordersRows(db, "orders_copy1"), before);
  EXPECT_EQ(db.admin().count("orders"), 0);
}

TEST_P(Archive, ArchivedRowsWhoseLiveRowIsGoneSurviveThePurge) {
  TestDatabase db(GetParam());
  // Archived by an earlier run: only in the copy table now.
  seedOldOrders(db, 300, "orders_copy1");
  auto archived = ordersRows(db, "orders_copy1");
  // A very old row turns up in the live table: its time lies before every
  // archived row, so a purge by time alone would delete them all.
  db.admin().exec(testsupport::insertFullOrder(100000, "2020-01-01 00:00:00"));
  auto late = ordersRows(db, "orders");
  run(db, [](const archive::DbHandle& h) { archive::copyOrders(h, kCutoff); });
  auto copies = ordersRows(db, "orders_copy1");
  auto expected = archived;
  expected.push_back(late[0]);
  EXPECT_EQ(copies, expected);
  EXPECT_EQ(db.admin().count("orders"), 0);
}

TEST_P(Archive, ACopyWithOtherValuesUnderALiveKeyIsNamedAndBothStay) {
  TestDatabase db(GetParam());
  seedOldOrders(db, 1500);
  // A copy row holding key 1200 with other values and a time before every
  // live row (a reused key): it is the only record of an archived row.
  db.admin().exec("INSERT INTO orders_copy1 (orders_id, orders_no, create_time) VALUES (1200, 'stray', '2001-01-01 00:00:00')");
  const auto stray = ordersRows(db, "orders_copy1");
  const auto live1200 = ordersRows(db, "orders", "orders_id = 1200");
  archive::TableOutcome outcome;
  std::string out = run(db, [&](const archive::DbHandle& h) { outcome = archive::copyOrders(h, kCutoff); });
  EXPECT_NE(out.find("orders: key 1200 is live and archived with different values; neither was changed\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(outcome.left);
  EXPECT_EQ(outcome.deleted, 1499u);
  EXPECT_EQ(ordersRows(db, "orders"), live1200);
  EXPECT_EQ(ordersRows(db, "orders_copy1", "orders_id = 1200"), stray);
  EXPECT_EQ(db.admin().count("orders_copy1"), 1500);
}

TEST_P(Archive, ARowAddedBehindThePagesDuringTheRunStaysForTheNextRun) {
  TestDatabase db(GetParam());
  seedOldOrders(db, 1500);
  db.admin().exec("DELETE FROM orders WHERE orders_id = 700");
  // While the last page is stored, the application adds a back-dated row
  // with a key the pages have passed.
  db.admin().exec("CREATE TABLE fire_once (x int)");
  db.admin().exec("INSERT INTO fire_once VALUES (1)");
  db.admin().exec(
      "CREATE TRIGGER late_row AFTER INSERT ON orders_copy1 FOR EACH ROW BEGIN "
      "IF NEW.orders_id = 1500 AND (SELECT COUNT(*) FROM fire_once) > 0 THEN "
      "DELETE FROM fire_once; "
      + testsupport::insertFullOrder(700, "2026-12-01 00:00:00") + "; "
      "END IF; END");
  archive::TableOutcome outcome;
  std::string out = run(db, [&](const archive::DbHandle& h) { outcome = archive::copyOrders(h, kCutoff); });
  auto all = items(out);
  ASSERT_FALSE(all.empty());
  // It has no copy: the delete passes it by, and the others go.
  EXPECT_EQ(all.back(), deleteChecked(1499, 1, 1500)) << out;
  EXPECT_EQ(outcome.deleted, 1499u);
  EXPECT_EQ(db.admin().count("orders"), 1);
  EXPECT_EQ(db.admin().count("orders_copy1"), 1499);

  auto live = ordersRows(db, "orders");
  auto copies = ordersRows(db, "orders_copy1");
  ASSERT_EQ(live.size(), 1u);
  ASSERT_EQ(copies.size(), 1499u);
  run(db, [](const archive::DbHandle& h) { archive::copyOrders(h, kCutoff); });
  copies.insert(copies.begin() + 699, live.front());
  EXPECT_EQ(ordersRows(db, "orders_copy1"), copies);
  EXPECT_EQ(db.admin().count("orders"), 0);
}

INSTANTIATE_TEST_SUITE_P(Flavours, Archive, ::testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

// A clock that stands still and records the pauses.
class StillClock final : public base::Clock {
 public:
  explicit StillClock(base::SysTime t) : t_(t) {}
  base::SysTime now() override { return t_; }
  void sleepFor(std::chrono::milliseconds d) override { pauses.push_back(d); }
  std::vector<std::chrono::milliseconds> pauses;

 private:
  base::SysTime t_;
};

TEST(ArchiveCutoff, FiveTimesTwentyFourHoursBackAtLocalMidnightAsUtc) {
  struct Case {
    const char* tz;
    base::SysTime now;
    base::SysTime want;
  } cases[] = {
      {"UTC", sys_days(year(2026) / 12 / 28) + hours(4), sys_days(year(2026) / 12 / 23)},
      {"Asia/Shanghai", sys_days(year(2026) / 12 / 27) + hours(20), sys_days(year(2026) / 12 / 23)},
      // 00:30 CEST on 31 March is 22:30 UTC on the 30th; 120 hours earlier
      // the clocks had not yet gone forward: 23:30 CET on the 25th.
      {"Europe/Berlin", sys_days(year(2026) / 3 / 30) + hours(22) + minutes(30), sys_days(year(2026) / 3 / 25)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(archive::archiveCutoff(c.now), c.want);
  }
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(CopyData, TwoHandlesOneCutoffLineFirstHandleFirst) {
  TestDatabase a(Flavour::MariaDB), b(Flavour::MySQL);
  seedOldOrders(a, 10);
  seedOldOrders(b, 20);
  auto first = client::Pool::open(a.connectionString());
  auto second = client::Pool::open(b.connectionString());
  ASSERT_TRUE(first.ok() && second.ok());
  archive::dbList = {archive::DbHandle(first.value()), archive::DbHandle(second.value())};
  StillClock clock(sys_days(year(2026) / 12 / 20) + hours(4));
  archive::RunEnv env;
  env.clock = &clock;
  std::string out;
  {
    testsupport::StdoutCapture capture;
    archive::copyDataWith(env);
    out = capture.take();
  }
  archive::dbList.clear();
  auto all = testsupport::outputItems(out);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), "Copy data from 2026-12-15 00:00:00 +0000 UTC");
  EXPECT_EQ(std::count(all.begin(), all.end(), all.front()), 1);
  std::vector<std::string> deletes, noData;
  for (const auto& item : all) {
    if (item.find("] DELETE `orders` FROM `orders` JOIN") != std::string::npos) deletes.push_back(item.substr(0, 10));
    if (item.rfind("no ", 0) == 0) noData.push_back(item);
  }
  EXPECT_EQ(deletes, (std::vector<std::string>{"[rows:10] ", "[rows:20] "}));
  std::vector<std::string> others = {"no pay_details data", "no user_money_details data",
                                     "no disc_spinning_record data", "no cash_out data"};
  std::vector<std::string> wantNoData = others;
  wantNoData.insert(wantNoData.end(), others.begin(), others.end());
  EXPECT_EQ(noData, wantNoData);
  EXPECT_EQ(clock.pauses, std::vector<std::chrono::milliseconds>(10, std::chrono::milliseconds(2000)));
  EXPECT_EQ(a.admin().count("orders_copy1"), 10);
  EXPECT_EQ(b.admin().count("orders_copy1"), 20);
}

}  // namespace
