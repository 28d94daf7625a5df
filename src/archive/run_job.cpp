#include "archive/run_job.h"

#include "archive/messages.h"
#include "archive/metrics.h"
#include "base/output.h"

namespace archive {

namespace {
constexpr std::chrono::seconds kHoldOpen{10};
}

void _testDbConn(base::Clock& clock) {
  ConnectDB();
  clock.sleepFor(kHoldOpen);
  DisconnectDB();
}

RunOutcome runArchiveJob(const RunEnv& env) {
  ConnectDB();
  RunOutcome outcome = copyDataWith(env);
  env.clock->sleepFor(kHoldOpen);
  DisconnectDB();
  return outcome;
}

void _startCopyData(const RunEnv& env) {
  base::printLine(msg::kRunStarts);
  publishMetrics(runArchiveJob(env));
}

}  // namespace archive
