// db-archiver: proves the configuration and every database at start, then
// archives every day at 04:00 local time until a signal ends the process.
// No arguments, no environment variables of its own, no signal handlers.
#include "base/message.h"
#include "base/output.h"
#include "archive/metrics.h"
#include "archive/run_job.h"
#include "schedule/scheduler.h"
#include "schedule/serialized.h"

namespace {

constexpr const char* kDaily = "0 4 * * *";

// What the daemon itself prints.
constexpr std::string_view kScheduled = "定时任务启动成功";
constexpr std::string_view kRunStarts = "定时任务开始执行";
constexpr std::string_view kCannotSchedule = "添加定时任务出错: {error}\n";

// The daily job body, on a thread of its own; the metrics file, when the
// configuration names one, is replaced after the run.
void _startCopyData() {
  base::printLine(kRunStarts);
  archive::publishMetrics(archive::runArchiveJob());
}

}  // namespace

int main() {
  archive::_testDbConn();

  schedule::Scheduler scheduler;
  // Runs never share the connection list: a late one waits for the earlier.
  auto added = scheduler.add(kDaily, schedule::serialized(_startCopyData));
  if (!added.ok()) {
    base::printRaw(base::fill(kCannotSchedule, {{"error", added.message()}}));
    return 0;
  }
  base::printLine(kScheduled);
  scheduler.start();
  schedule::Scheduler::blockForever();
}
