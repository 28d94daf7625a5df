// The daemon's schedule set-up: registered and started with its start line,
// or, when the job cannot be registered, its error line and a failure the
// daemon turns into a non-zero exit.
#include <gtest/gtest.h>

#include "schedule/daily.h"
#include "schedule/fake_time.h"
#include "support/output.h"

namespace {

using namespace std::chrono;

struct DailyCase {
  const char* name;
  const char* expr;
  bool started;
  const char* said;
};
void PrintTo(const DailyCase& c, std::ostream* os) { *os << c.name; }

class StartDaily : public testing::TestWithParam<DailyCase> {};

TEST_P(StartDaily, StartsOrSaysWhyNot) {
  const DailyCase& c = GetParam();
  // The first wait passes 04:00; then the loop parks.
  scheduletest::FakeTime time(sys_days(year(2026) / 12 / 20) + hours(3), {scheduletest::onTime});
  schedule::Scheduler scheduler(time, time);
  std::string said;
  bool started;
  {
    testsupport::StdoutCapture out;
    started = schedule::startDaily(scheduler, c.expr, time.job());
    said = out.take();
  }
  EXPECT_EQ(started, c.started);
  EXPECT_EQ(said, c.said);
  if (c.started) {
    time.awaitRuns(1);
    time.awaitParked();
    EXPECT_EQ(time.runs().size(), 1u);
  } else {
    EXPECT_TRUE(time.runs().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartDaily,
    testing::Values(DailyCase{"Registered", "0 4 * * *", true, "定时任务启动成功\n"},
                    DailyCase{"NotRegistered", "0 4 * *", false,
                              "添加定时任务出错: expected exactly 5 fields, found 4: 0 4 * *\n"},
                    DailyCase{"OutOfRange", "0 24 * * *", false,
                              "添加定时任务出错: end of range (24) above maximum (23): 24\n"}),
    [](const testing::TestParamInfo<DailyCase>& p) { return std::string(p.param.name); });

}  // namespace
