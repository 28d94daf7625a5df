/*
 * Takes one run through connecting, copying, holding the connections open and disconnecting, with
 * the run's output installed on the calling thread throughout.
 */
#include "archive/run_job.h"

#include "archive/messages.h"
#include "archive/metrics.h"
#include "base/output.h"
#include "base/stop_request.h"

namespace archive {

namespace {
constexpr std::chrono::seconds kHoldOpen{10};
}

void _testDbConn(RunContext& run) {
  const base::ScopedOutput out = useOutput(run);
  ConnectDB(run);
  run.clock->sleepFor(kHoldOpen);
  DisconnectDB(run);
}

RunOutcome runArchiveJob(RunContext& run) {
  const base::ScopedOutput out = useOutput(run);
  ConnectDB(run);
  RunOutcome outcome = copyDataWith(run);
  // A run that is stopping does not hold the connections open.
  if (!base::stopRequested()) run.clock->sleepFor(kHoldOpen);
  DisconnectDB(run);
  return outcome;
}

void _startCopyData(RunContext& run) {
  // Needed here as well, because the start line is printed before runArchiveJob installs the
  // output for itself.
  const base::ScopedOutput out = useOutput(run);
  base::printLine(msg::kRunStarts);
  const RunOutcome outcome = runArchiveJob(run);
  // Comes after runArchiveJob has disconnected, and relies on the outcome it returned.
  publishMetrics(run, outcome);
}

}  // namespace archive
