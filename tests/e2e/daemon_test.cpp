// The long-running daemon under a faked wall clock: the daily firing at
// 04:00 local time, the run it starts, and quiet between runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "support/output.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono;
using testsupport::Child;
using testsupport::exitCode;
using testsupport::Flavour;
using testsupport::TempDir;
using testsupport::TestDatabase;

std::string configFor(const TestDatabase& db) { return testsupport::configYaml(db.server(), {db.name()}); }

// The daemon with its wall clock starting at `start` (UTC) and running on.
std::unique_ptr<Child> daemonAt(const TempDir& dir, const std::string& start) {
  return std::make_unique<Child>(std::vector<std::string>{testsupport::daemonPath()}, dir.path(),
                                 testsupport::fakeClockEnv(start));
}

TEST(Daemon, FiresAtFourAndRunsTheWholeArchive) {
  TestDatabase db(Flavour::MariaDB);
  db.admin().exec(
      "INSERT INTO orders (orders_no, create_time) SELECT CONCAT('NO', seq), "
      "'2026-12-14 12:00:00' - INTERVAL seq MINUTE FROM seq_1_to_1500");
  db.admin().exec("INSERT INTO cash_out (create_at, money) VALUES ('2026-12-01 10:00:00', '5.00')");
  TempDir dir;
  dir.write("db_config.yml", configFor(db));
  auto d = daemonAt(dir, "2026-12-20 03:59:45");
  ASSERT_TRUE(d->waitForStdout("定时任务启动成功\n", seconds(20))) << d->out() << d->err();
  ASSERT_TRUE(d->waitForStdout("定时任务开始执行\n", seconds(10))) << d->out() << d->err();
  ASSERT_TRUE(d->waitForStdout("定时任务开始执行\nConnect to DB success\n", seconds(10))) << d->out();
  ASSERT_TRUE(d->waitForStdout("Disconnect to DB success\n", seconds(5)));
  ASSERT_TRUE(d->waitForStdout("Copy data from 2026-12-15 00:00:00 +0000 UTC\n", seconds(5))) << d->out();
  // Five tables with 2 s after each, then 10 s with the handle open.
  auto items = [&] { return testsupport::outputItems(d->out()); };
  auto disconnects = [&] {
    auto all = items();
    return std::count(all.begin(), all.end(), "Disconnect to DB success");
  };
  for (int i = 0; i < 80 && disconnects() < 2; ++i) std::this_thread::sleep_for(milliseconds(500));
  d->signal(SIGTERM);
  EXPECT_EQ(exitCode(d->wait(seconds(5))), 128 + SIGTERM);

  auto all = items();
  std::vector<std::string> lines;
  for (const auto& item : all)
    if (item.rfind("[rows:", 0) != 0 && item.rfind("FAIL(", 0) != 0 && item.rfind("SLOW ", 0) != 0)
      lines.push_back(item);
  std::vector<std::string> want = {
      "Connect to DB success",
      "Disconnect to DB success",
      "定时任务启动成功",
      "定时任务开始执行",
      "Connect to DB success",
      "Copy data from 2026-12-15 00:00:00 +0000 UTC",
      "copy orders from: 2026-12-13T11:00:00Z",
      "index: 0, timeNow: 2026-12-15 00:00:00 ,orders count: 1000, totalCount: 1500",
      "index: 1, timeNow: 2026-12-15 00:00:00 ,orders count: 500, totalCount: 1500",
      "index: 2, timeNow: 2026-12-15 00:00:00 ,orders count: 0, totalCount: 1500",
      "no pay_details data",
      "no user_money_details data",
      "no disc_spinning_record data",
      "index: 0, timeNow: 2026-12-15 00:00:00 ,cash_out count: 1, totalCount: 1",
      "index: 1, timeNow: 2026-12-15 00:00:00 ,cash_out count: 0, totalCount: 1",
      "Disconnect to DB success",
  };
  EXPECT_EQ(lines, want) << d->out();
  EXPECT_EQ(d->err(), "");
  EXPECT_EQ(db.admin().count("orders"), 0);
  EXPECT_EQ(db.admin().count("orders_copy1"), 1500);
  EXPECT_EQ(db.admin().count("cash_out_copy1"), 1);
}

TEST(Daemon, StartedAtFiveToFourFiresTheNextDayAndStaysQuiet) {
  TestDatabase db(Flavour::MySQL);
  db.admin().exec("INSERT INTO orders (orders_no, create_time) VALUES ('old', '2026-12-01 00:00:00')");
  TempDir dir;
  dir.write("db_config.yml", configFor(db));
  auto d = daemonAt(dir, "2026-12-20 03:59:55");
  ASSERT_TRUE(d->waitForStdout("定时任务启动成功\n", seconds(20))) << d->out() << d->err();
  std::this_thread::sleep_for(seconds(30));
  EXPECT_EQ(d->out(), "Connect to DB success\nDisconnect to DB success\n定时任务启动成功\n");
  EXPECT_EQ(d->err(), "");
  EXPECT_TRUE(d->running());
  d->signal(SIGTERM);
  EXPECT_EQ(exitCode(d->wait(seconds(5))), 128 + SIGTERM);
  EXPECT_EQ(d->out(), "Connect to DB success\nDisconnect to DB success\n定时任务启动成功\n");
  EXPECT_EQ(db.admin().count("orders"), 1);
}

TEST(Once, ArchivesNowAndExitsZero) {
  TestDatabase db(Flavour::MariaDB);
  db.admin().exec(
      "INSERT INTO pay_details (trade_no, money, create_time) SELECT CONCAT('T', seq), seq / 4, "
      "NOW(3) - INTERVAL 6 DAY - INTERVAL seq SECOND FROM seq_1_to_1200");
  db.admin().exec("INSERT INTO pay_details (trade_no, create_time) VALUES ('new', NOW())");
  TempDir dir;
  dir.write("db_config.yml", configFor(db));
  Child once({testsupport::oncePath()}, dir.path(), testsupport::withoutFixedPauses());
  int st = once.wait(seconds(60));
  EXPECT_EQ(exitCode(st), 0) << once.err();
  EXPECT_EQ(once.err(), "");
  EXPECT_NE(once.out().find("Disconnect to DB success\n"), std::string::npos);
  EXPECT_EQ(db.admin().count("pay_details"), 1);
  EXPECT_EQ(db.admin().count("pay_details_copy1"), 1200);
}

}  // namespace
