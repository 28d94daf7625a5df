// Lines that say what a setting does not do in this run, so that a setting
// is never ignored without a word: the keys of the chunked mode in a paged
// run, and workers that a primary logging statements cannot take.
#pragma once

#include "mover/db_handle.h"
#include "archive/run_context.h"

namespace archive {

// In a paged run (the configuration's mode, or --mode paged), one line
// naming the keys of the section's `archive:` that only the chunked mode
// uses (replicas, workers, max_threads_running,
// max_cluster_queue) when any is written;
// nothing otherwise.
void noteUnusedSettings(const RunContext& run);

// The workers a database's chunks may use: `workers`, or 1 with one line
// saying why when `workers` is above 1 and the primary writes its binary log
// as statements (log_bin on, binlog_format STATEMENT), which refuses the
// writes of the READ COMMITTED transactions that workers beside each other
// run (error 1665). The format is the one `db` carries, or asked on one of
// its connections (mover::logsStatements); when it cannot be read, `workers`
// stays as it is.
int chunkWorkers(const mover::DbHandle& db, int workers);

}  // namespace archive
