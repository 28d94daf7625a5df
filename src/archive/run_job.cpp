#include "archive/run_job.h"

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

}  // namespace archive
