// What the copy-fidelity tests share: a run of one table archiver on a
// handle of its own, with its output.
#pragma once

#include <chrono>
#include <string>

#include "mover/copy_data.h"
#include "mover/db_handle.h"
#include "support/output.h"
#include "support/sandbox.h"

namespace fidelity {

using namespace std::chrono;

inline const base::SysTime kCutoff = sys_days(year(2026) / 12 / 15);
inline const std::string kCutoffText = "2026-12-15 00:00:00";

struct ArchiveRun {
  mover::TableOutcome outcome;
  std::string out;  // standard output: messages and statement-log entries
};

// copyOrders over `db` on a pool of its own; with `everyStatement` each
// statement leaves an entry, as in debug mode.
inline ArchiveRun archiveOrders(testsupport::TestDatabase& db, bool everyStatement = false) {
  ArchiveRun run;
  auto pool = client::Pool::open(db.connectionString());
  if (!pool.ok()) {
    run.out = "open failed: " + pool.message();
    return run;
  }
  mover::DbHandle handle(pool.value(), db.name(), everyStatement ? stmtlog::Level::Info : stmtlog::Level::Warn);
  testsupport::StdoutCapture capture;
  run.outcome = mover::copyOrders(handle, kCutoff);
  run.out = capture.take();
  pool.value()->close();
  return run;
}

inline bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

}  // namespace fidelity
