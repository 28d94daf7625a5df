// The daemon over many days: its schedule and daily job, as main() sets
// them up, through 30 daily runs in one process on a real database, the
// clock moved a day at a time through the scheduler's clock seam (the runs'
// pauses pass on the same fake clock, so they take no real time). What the
// process holds after the 30th run is within 10% of what it held after the
// 2nd: memory, open descriptors and threads.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "archive/run_job.h"
#include "schedule/daily.h"
#include "schedule/fake_time.h"
#include "support/metrics_samples.h"
#include "support/output.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono;

constexpr int kDays = 30;
constexpr int kRowsPerDay = 40;

struct Held {
  long rssKiB = 0, descriptors = 0, threads = 0;
};

// The value of `key` in /proc/self/status ("VmRSS:   1234 kB" gives 1234).
long statusValue(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

Held heldNow() {
  // The run's thread has noted its run and is ending: let it end first.
  std::this_thread::sleep_for(milliseconds(300));
  Held h;
  h.rssKiB = statusValue("VmRSS");
  h.threads = statusValue("Threads");
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++h.descriptors;
  }
  return h;
}

std::string dateText(sys_days d) {
  const year_month_day ymd(d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

// AddressSanitizer keeps freed memory in quarantine, so resident memory
// grows there without a leak (and LeakSanitizer looks for leaks itself).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryComparable = false;
#else
constexpr bool kMemoryComparable = true;
#endif

// `later` is within 10% of `earlier`.
bool within10Percent(long later, long earlier) { return later * 10 <= earlier * 11; }

// Runs of the day's job move to the test's folder for the config file.
class InFolder {
 public:
  explicit InFolder(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(ManyDays, ThirtyDailyRunsInOneProcessHoldNoMoreThanTwo) {
  testsupport::TestDatabase db(testsupport::Flavour::MariaDB, "days");
  testsupport::TempDir dir;
  const std::string metrics = dir.path() + "/db_archiver.prom";
  dir.write("db_config.yml", testsupport::configYaml(db.server(), {db.name()}, {.metricsFile = metrics}));
  InFolder here(dir.path());

  const sys_days firstDay = year(2026) / 12 / 20;
  // Rows old enough for the run of day `d` (counted from 0), made before it.
  auto seedFor = [&](int d) {
    const std::string day = dateText(firstDay + days(d) - days(6));
    db.admin().exec("INSERT INTO orders (orders_no, create_time) SELECT CONCAT('D" + std::to_string(d) +
                    "-', seq), '" + day + " 12:00:00' - INTERVAL seq MINUTE FROM seq_1_to_" +
                    std::to_string(kRowsPerDay));
  };
  seedFor(0);

  Held afterSecond;
  std::vector<scheduletest::FakeTime::Step> script;
  script.push_back(scheduletest::onTime);  // to the first 04:00
  for (int done = 1; done < kDays; ++done) {
    script.push_back([&, done](scheduletest::FakeTime& t, nanoseconds requested) {
      t.awaitRuns(static_cast<size_t>(done));
      if (done == 2) afterSecond = heldNow();
      seedFor(done);
      t.pass(requested);  // to the next day's 04:00
    });
  }
  scheduletest::FakeTime time(firstDay + hours(3) + minutes(59), std::move(script));
  archive::RunContext env;
  env.clock = &time;  // the 2 s pauses and the 10 s hold pass on the fake clock
  auto noteRun = time.job();

  Held afterLast;
  std::string out;
  {
    testsupport::StdoutCapture capture;
    schedule::Scheduler scheduler(time, time);
    ASSERT_TRUE(schedule::startDaily(scheduler, "0 4 * * *", [&] {
      archive::_startCopyData(env);
      noteRun();
    }));
    for (int i = 0; i < kDays * 3 && time.runs().size() < kDays; ++i) time.awaitRuns(kDays);
    time.awaitParked();
    afterLast = heldNow();
    out = capture.take();
  }
  ASSERT_EQ(time.runs().size(), static_cast<size_t>(kDays));
  const std::string said = testsupport::stripColours(out);
  size_t starts = 0;
  for (size_t at = said.find("定时任务开始执行\n"); at != std::string::npos; at = said.find("定时任务开始执行\n", at + 1))
    ++starts;
  EXPECT_EQ(starts, static_cast<size_t>(kDays));
  EXPECT_EQ(db.admin().count("orders"), 0);
  EXPECT_EQ(db.admin().count("orders_copy1"), kDays * kRowsPerDay);
  auto samples = testsupport::metricSamples(testsupport::readTextFile(metrics));
  EXPECT_EQ(samples[testsupport::tableSeries("db_archiver_rows_copied", db.name(), "orders")],
            std::to_string(kRowsPerDay));

  SCOPED_TRACE("after run 2: " + std::to_string(afterSecond.rssKiB) + " KiB, " +
               std::to_string(afterSecond.descriptors) + " fds, " + std::to_string(afterSecond.threads) +
               " threads; after run 30: " + std::to_string(afterLast.rssKiB) + " KiB, " +
               std::to_string(afterLast.descriptors) + " fds, " + std::to_string(afterLast.threads) + " threads");
  if (kMemoryComparable) {
    EXPECT_TRUE(within10Percent(afterLast.rssKiB, afterSecond.rssKiB));
  }
  EXPECT_TRUE(within10Percent(afterLast.descriptors, afterSecond.descriptors));
  EXPECT_TRUE(within10Percent(afterLast.threads, afterSecond.threads));
}

}  // namespace
