// db-archiver-once: runs the daily job body once, now, from the working
// directory's db_config.yml, and exits. For catching up a missed day, for
// trying a configuration, and (--dry-run) for seeing what a run would do.
//
// Exit status: 0 when every table of every database was archived or had
// nothing to archive; 1 when some table left rows before the cutoff (the
// last line of standard output names them) or when a signal stopped the
// run; 2 on a fatal stop or a usage error.
//
// SIGTERM, SIGINT or SIGHUP during the run stops it at its next page or
// chunk: its stop line, the metrics and the summary are written, exit
// status 1. A second signal, or one outside the run (the dry run too, which
// writes nothing), ends the process at once by that signal.
#include <string_view>
#include <vector>

#include "base/output.h"
#include "archive/dry_run.h"
#include "archive/metrics.h"
#include "archive/run_job.h"
#include "archive/run_report.h"
#include "base/message.h"
#include "base/stop_request.h"
#include "cli/messages.h"
#include "cli/once_options.h"

int main(int argc, char** argv) {
  base::watchStopSignals();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const cli::OnceCommand command = cli::parseOnceArgs(args);
  switch (command.action) {
    case cli::OnceAction::Help:
      base::printRaw(cli::onceUsage());
      return 0;
    case cli::OnceAction::Version:
      base::printLine(cli::versionLine("db-archiver-once"));
      return 0;
    case cli::OnceAction::UsageError:
      base::printErr(base::fill(cli::msg::kUsageErrorOutput, {{"error", command.error}, {"usage", cli::onceUsage()}}));
      return 2;
    case cli::OnceAction::Run:
      break;
  }

  archive::RunContext context;
  context.modeOverride = command.options.mode;
  if (command.options.dryRun) return archive::runDryRun(context);

  const base::RunInProgress running;
  const archive::RunOutcome run = archive::runArchiveJob(context);
  archive::publishMetrics(context, run);
  const base::ScopedOutput out = archive::useOutput(context);
  const std::string summary = archive::leftRowsSummary(run);
  if (!summary.empty()) base::printLine(summary);
  return archive::exitStatus(run);
}
