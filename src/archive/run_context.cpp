/*
 * Passes the run's configuration, or null without one, to selectEnvironment.
 */
#include "archive/run_context.h"

namespace archive {

base::Result<const ::config::ConnectInfo*> RunContext::section() const {
  return ::config::selectEnvironment(config ? &*config : nullptr);
}

}  // namespace archive
