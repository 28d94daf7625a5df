// db-archiver: proves the configuration and every database at start, then
// archives every day at 04:00 local time until a signal ends the process.
// Takes only --help and --version (cli/daemon_options.h).
//
// SIGTERM, SIGINT and SIGHUP outside a run end the process at once, by the
// signal. During a run the first one stops the run at its next page or
// chunk (base/stop_request.h); once the run has written its stop line and
// the metrics, the process ends by that signal. A second one ends it at once.
#include <string_view>
#include <vector>

#include "archive/run_job.h"
#include "base/stop_request.h"
#include "cli/daemon_options.h"
#include "schedule/daily.h"
#include "schedule/scheduler.h"

namespace {
constexpr const char* kDaily = "0 4 * * *";
}  // namespace

int main(int argc, char** argv) {
  if (const auto answered = cli::answerDaemonArgs(std::vector<std::string_view>(argv + 1, argv + argc))) return *answered;
  base::watchStopSignals();
  // Every run, the probe too, builds its context afresh from the
  // configuration file as it is then.
  archive::RunContext probe;
  archive::_testDbConn(probe);

  schedule::Scheduler scheduler;
  // A daemon without its schedule would sit idle for good: exit so that the
  // service manager sees the failure.
  if (!schedule::startDaily(scheduler, kDaily, [] {
        {
          const base::RunInProgress running;
          archive::RunContext run;
          archive::_startCopyData(run);
        }
        // The stop asked for is done: the daemon ends as the signal ends it
        // outside a run.
        if (base::stopRequested()) base::endBySignal(base::stopSignal());
      })) return 1;
  schedule::Scheduler::blockForever();
}
