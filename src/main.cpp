// db-archiver: proves the configuration and every database at start, then
// archives every day at 04:00 local time until a signal ends the process.
// No arguments, no environment variables of its own, no signal handlers.
#include "archive/run_job.h"
#include "schedule/daily.h"
#include "schedule/scheduler.h"

namespace {
constexpr const char* kDaily = "0 4 * * *";
}  // namespace

int main() {
  archive::_testDbConn();

  schedule::Scheduler scheduler;
  // A daemon without its schedule would sit idle for good: exit so that the
  // service manager sees the failure.
  if (!schedule::startDaily(scheduler, kDaily, [] { archive::_startCopyData(); })) return 1;
  schedule::Scheduler::blockForever();
}
