// The chunked archive: moves a table's rows before the cutoff into its copy
// table in short transactions, one chunk of rows at a time, for backlogs of
// months and for servers with replicas.
//
// Each chunk is one transaction on one connection: read the next rows
// before the cutoff after the last key, in key order, FOR UPDATE; delete
// the copies of exactly those keys (stale duplicates of rows still live);
// insert their copies, converted as the paged archive converts them; delete
// exactly those keys from the live table; COMMIT only when every statement
// touched exactly the chunk's rows, else ROLLBACK and leave the rest of the
// table for the next run. A committed chunk is never redone, so a run that
// stops half-way leaves every row either live or archived, never both.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "archive/db_handle.h"
#include "archive/db_manager.h"
#include "archive/outcome.h"
#include "archive/replica_watch.h"
#include "base/local_time.h"
#include "config/db_config.h"

namespace archive {

// Where a table's chunks spent their time, summed over the table.
struct ChunkTimings {
  uint64_t chunks = 0;
  std::chrono::steady_clock::duration replicaWait{}, lockCheck{}, begin{}, read{}, convert{}, copyDelete{}, insert{},
      liveDelete{}, commit{};
};

// What the chunks of one table need besides the handle. `replicas` may be
// null (no replicas to watch); `timings`, when set, receives the figures.
struct ChunkPlan {
  int chunkRows = 1000;
  ReplicaWatch* replicas = nullptr;
  ChunkTimings* timings = nullptr;
};

// One table pair in chunked mode; the output has the paged archive's line
// kinds: the no-data line, "copy orders from:" for orders, one page line
// per chunk (and the final empty one) and the statement-log entries.
TableOutcome chunkOrders(const DbHandle& db, base::SysTime timeNow, const ChunkPlan& plan);
TableOutcome chunkPayDetails(const DbHandle& db, base::SysTime timeNow, const ChunkPlan& plan);
TableOutcome chunkUserMoneyDetails(const DbHandle& db, base::SysTime timeNow, const ChunkPlan& plan);
TableOutcome chunkDiscSpinningRecord(const DbHandle& db, base::SysTime timeNow, const ChunkPlan& plan);
TableOutcome chunkCashOut(const DbHandle& db, base::SysTime timeNow, const ChunkPlan& plan);

// The five tables of one database in chunked mode, in the run's table
// order with the run's pause after each: prints "<db>: chunked archive, N
// rows per transaction" first and watches the settings' replicas.
std::vector<TableOutcome> archiveDatabaseChunked(const DbHandle& db, base::SysTime cutoff,
                                                 const config::ArchiveSettings& settings, const RunEnv& env);

}  // namespace archive
