// db-archiver: proves the configuration and every database at start, then
// archives every day at 04:00 local time until a signal ends the process.
// No arguments, no environment variables of its own, no signal handlers.
#include "base/output.h"
#include "archive/metrics.h"
#include "archive/run_job.h"
#include "schedule/scheduler.h"
#include "schedule/serialized.h"

namespace {

constexpr const char* kDaily = "0 4 * * *";

// The daily job body, on a thread of its own; the metrics file, when the
// configuration names one, is replaced after the run.
void _startCopyData() {
  base::printLine("定时任务开始执行");
  archive::publishMetrics(archive::runArchiveJob());
}

}  // namespace

int main() {
  archive::_testDbConn();

  schedule::Scheduler scheduler;
  // Runs never share the connection list: a late one waits for the earlier.
  auto added = scheduler.add(kDaily, schedule::serialized(_startCopyData));
  if (!added.ok()) {
    base::printRaw("添加定时任务出错: " + added.message() + "\n");
    return 0;
  }
  base::printLine("定时任务启动成功");
  scheduler.start();
  schedule::Scheduler::blockForever();
}
