// SIGKILL of db-archiver-once between its page inserts and its source
// delete leaves copies beside their live rows, and the ledger holds exactly
// their keys. The application then changes and deletes some of those rows;
// the next run settles every key: this tool's copies go, the rows are
// archived with their latest values, and rows deleted stay deleted.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "faults/fault_env.h"
#include "support/output.h"

namespace {

using namespace std::chrono;
using faults::FaultDatabase;
using testsupport::Expect;
using testsupport::Flavour;
using testsupport::TempDir;

// Per table: twelve pages, so that the source delete of orders comes long
// after its fourth page.
constexpr int kRows = 12000;

std::vector<std::string> column(testsupport::AdminConn& db, const std::string& sql) {
  std::vector<std::string> values;
  for (const auto& r : db.rows(sql)) values.push_back(r[0].value_or("NULL"));
  return values;
}

class LedgerAfterKill : public ::testing::TestWithParam<Flavour> {};

TEST_P(LedgerAfterKill, TheNextRunSettlesTheCopiesAKilledRunLeft) {
  FaultDatabase db(testsupport::server(GetParam()), "lgk");
  db.seed(kRows);
  TempDir dir;
  dir.write("db_config.yml", db.config());

  auto killed = faults::startOnce(dir);
  const auto shots = faults::killAtPoints(
      {killed.get()}, {{"index: 3, timeNow: " + std::string(faults::kCutoffText) + " ,orders count:", milliseconds(0)}});
  ASSERT_TRUE(shots.at(0).killed) << killed->out() << killed->err();
  EXPECT_EQ(testsupport::exitCode(killed->wait(seconds(10))), 128 + SIGKILL);

  const std::string inBoth =
      "SELECT orders_id FROM orders_copy1 WHERE orders_id IN (SELECT orders_id FROM orders) ORDER BY orders_id";
  const std::vector<std::string> left = column(db.admin(), inBoth);
  // Pages 0 to 2 committed, the delete not begun.
  ASSERT_GE(left.size(), 3000u) << testsupport::stripColours(killed->out());
  ASSERT_LT(left.size(), static_cast<size_t>(kRows)) << testsupport::stripColours(killed->out());
  EXPECT_EQ(column(db.admin(), "SELECT row_key FROM db_archiver_ledger WHERE table_name = 'orders' ORDER BY row_key"),
            left);

  // The application changes rows whose copies the killed run made, NULL
  // among the values, moves one past the cutoff and deletes two.
  db.admin().exec("UPDATE orders SET user_id = 77, status = NULL WHERE orders_id IN (5, 1200, 2999)");
  db.admin().exec("UPDATE orders SET create_time = '2026-12-16 08:00:00', pay_way = 9 WHERE orders_id = 7");
  db.admin().exec("DELETE FROM orders WHERE orders_id IN (8, 2500)");
  auto latest = db.snapshot();
  latest.deleted("orders", "8");
  latest.deleted("orders", "2500");

  auto next = faults::startOnce(dir);
  EXPECT_EQ(testsupport::exitCode(next->wait(seconds(200))), 0) << next->err();
  const std::string out = testsupport::stripColours(next->out());
  EXPECT_NE(out.find("orders: " + std::to_string(left.size()) +
                     " copies an earlier run left unsettled were removed; their rows still live are archived again"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("live and archived with different values"), std::string::npos) << out;
  EXPECT_EQ(db.admin().scalar("SELECT COUNT(*) FROM db_archiver_ledger"), "0");
  EXPECT_EQ(db.admin().scalar("SELECT COUNT(*) FROM orders_copy1 WHERE orders_id IN (8, 2500)"), "0");
  auto settled = testsupport::checkInvariant(db.admin(), latest, Expect::Settled);
  EXPECT_TRUE(settled.holds()) << settled.summary() << "\n" << out;
  EXPECT_EQ(settled.archived, static_cast<long>(latest.oldRows())) << out;
}

INSTANTIATE_TEST_SUITE_P(Flavours, LedgerAfterKill, ::testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

}  // namespace
