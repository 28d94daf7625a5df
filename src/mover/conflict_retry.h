// A transaction that a conflict rolled back is tried again whole: a
// deadlock or a cluster's certification failure (1213, also Galera's abort
// of a local transaction by a replicated one), or a lock wait timeout
// (1205). Every try re-reads and re-writes all of its rows; none resumes
// mid-transaction. The tries are bounded, the pauses between them grow, and
// each new try is one line. A try only starts while the writes may go on
// (or, for the undo of this run's own writes, may still be undone).
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "base/message.h"
#include "base/output.h"
#include "base/result.h"
#include "mover/db_handle.h"
#include "mover/messages.h"

namespace mover {

// Whether `error` (the server's, or a line that quotes it) is one of the
// conflicts above.
bool isConflict(const base::Error& error);

// How often and after what pauses; tests shorten the pauses.
struct RetryPolicy {
  int retries = 5;
  std::chrono::milliseconds firstPause{200};  // doubled after each retry
};
// The policy of every mover; a test may set it (before any mover runs).
RetryPolicy& retryPolicy();

// "shop1.orders", or the table alone for a handle without a database name.
inline std::string tableLabel(const DbHandle& db, std::string_view table) {
  if (db.name().empty()) return std::string(table);
  return base::fill(msg::kTableLabel, {{"database", db.name()}, {"table", table}});
}

// Runs `attempt` (a whole transaction, returning a Status or a Result)
// until it succeeds, fails otherwise than by a conflict, or the retries are
// spent. `unit` names it in the retry line ("chunk 7"); `undo`: it undoes
// this run's own writes, allowed after an asked stop.
template <class Attempt>
auto withRetries(const DbHandle& db, std::string_view table, const std::string& unit, bool undo, Attempt attempt)
    -> decltype(attempt()) {
  const RetryPolicy policy = retryPolicy();
  auto pause = policy.firstPause;
  for (int retry = 1;; ++retry) {
    auto done = attempt();
    if (done.ok() || retry > policy.retries || !isConflict(done.error())) return done;
    if (!(undo ? mayUndo(db) : mayGoOn(db)).ok()) return done;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", std::chrono::duration<double>(pause).count());
    base::printLine(base::fill(msg::kConflictRetry, {{"label", tableLabel(db, table)},
                                                     {"unit", unit},
                                                     {"error", done.message()},
                                                     {"retry", std::to_string(retry)},
                                                     {"of", std::to_string(policy.retries)},
                                                     {"seconds", seconds}}));
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
}

}  // namespace mover
