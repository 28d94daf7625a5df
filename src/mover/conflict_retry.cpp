/*
 * Tells retryable errors by server number and holds the process-wide retry policy.
 */
#include "mover/conflict_retry.h"

namespace mover {

bool isConflict(const base::Error& error) { return error.serverErrno == 1213u || error.serverErrno == 1205u; }

RetryPolicy& retryPolicy() {
  static RetryPolicy policy;
  return policy;
}

}  // namespace mover
