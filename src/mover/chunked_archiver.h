// The chunked archive: moves a table's rows before the cutoff into its copy
// table in short transactions, one chunk of rows at a time, for backlogs of
// months and for servers with replicas.
//
// Each chunk is one transaction on one connection, at READ COMMITTED
// (server_mover.h): read and lock the keys of the next rows before the
// cutoff after the last key, in key order, by the key's index; delete the
// copies of exactly those keys that are true duplicates; let the server copy
// those rows (INSERT ... SELECT by key), the rows it refuses named and left
// live; delete, by the same keys, the live rows whose copy the server finds
// equal; COMMIT, or ROLLBACK on any failure and leave the rest of the table
// for the next run. A committed chunk is never redone, so a run that stops
// half-way leaves every row either live or archived, never both.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "config/db_config.h"
#include "mover/db_handle.h"
#include "mover/outcome.h"
#include "mover/cluster_throttle.h"
#include "mover/load_throttle.h"
#include "mover/replica_watch.h"
#include "mover/table_desc.h"
#include "base/local_time.h"

namespace mover {

// Where a table's chunks spent their time, summed over the table.
struct ChunkTimings {
  uint64_t chunks = 0;
  std::chrono::steady_clock::duration replicaWait{}, goOnCheck{}, begin{}, read{}, insert{}, liveDelete{}, commit{};
};

// What the chunks of one table need besides the handle. `replicas` may be
// null (no replicas to watch), `load` (no limit on the primary's load), and
// `cluster` (no limit on the cluster's queues);
// `clock`, when set, times the progress lines of a long table; `timings`,
// when set, receives the figures.
//
// With `workers` above 1 the table's old key range is cut into that many
// parts of even row counts, each moved by a worker of its own on its own
// connection, in its own transactions at READ COMMITTED, as one worker's
// are: the parts share no row, and no worker holds
// a row of another's part, so that they neither deadlock nor wait on each
// other at the part boundaries. Every worker asks the replicas, the load, the
// cluster and the handle's GoOn before each chunk, one worker at a time; a worker whose
// chunk fails stops the others after their current chunk.
struct ChunkPlan {
  int chunkRows = 1000;
  int workers = 1;
  ReplicaWatch* replicas = nullptr;
  LoadThrottle* load = nullptr;
  ClusterThrottle* cluster = nullptr;
  base::Clock* clock = nullptr;
  ChunkTimings* timings = nullptr;
};

// How often a long table prints its progress, at most.
inline constexpr std::chrono::seconds kProgressInterval{10};

// 1234567 as "1,234,567".
std::string withCommas(uint64_t n);

// The table `desc` describes (of `setting`, which must outlive the call) in
// chunked mode, cut at `cutoff`.
TableOutcome chunkTable(const DbHandle& db, TableDesc desc, const ::config::TableSetting& setting,
                        base::SysTime cutoff, const ChunkPlan& plan);

// One built-in table pair in chunked mode (archiveTable with its
// setting); the output has the paged archive's line
// kinds: the no-data line, msg::kCopyFrom for orders, one page line
// per chunk (and the final empty one) and the statement-log entries.
TableOutcome chunkOrders(const DbHandle& db, base::SysTime timeNow, const ChunkPlan& plan);
TableOutcome chunkPayDetails(const DbHandle& db, base::SysTime timeNow, const ChunkPlan& plan);
TableOutcome chunkUserMoneyDetails(const DbHandle& db, base::SysTime timeNow, const ChunkPlan& plan);
TableOutcome chunkDiscSpinningRecord(const DbHandle& db, base::SysTime timeNow, const ChunkPlan& plan);
TableOutcome chunkCashOut(const DbHandle& db, base::SysTime timeNow, const ChunkPlan& plan);

}  // namespace mover
