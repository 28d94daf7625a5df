// The dry run of db-archiver-once: what an archive run now would do, read
// from the tables and changed in none. Only SELECTs are sent (no write, no
// transaction, no lock); the statements mirror the archiver's own
// conditions: the oldest row before the cutoff, the purge of the copies
// whose live row is still there, and the source delete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/local_time.h"
#include "mover/db_handle.h"
#include "archive/db_manager.h"

namespace archive {

struct DryRunTable {
  std::string table;
  std::string cutoff;         // the table's own cutoff text (its keep_days)
  uint64_t beforeCutoff = 0;  // live rows before the cutoff: what the pages copy
  std::string oldest;         // the oldest one's time as the server writes it; empty when none
  uint64_t purged = 0;        // copy rows the purge would remove
  uint64_t deleted = 0;       // live rows the source delete would remove
  std::string error;          // the server's text when the reads failed
};

struct DryRunDatabase {
  std::string name;
  std::vector<DryRunTable> tables;  // in archive order
};

// Reads the configured `tables` of `db`, each against its own cutoff
// (archiveCutoff of `runStart` and its keep_days), compared as the run
// compares it: a TIMESTAMP column of a declared table with the UTC reading
// of the cutoff, an integer column with its Unix time
// (mover::comparedCutoffValue). A declared table's key is read from the
// server; one without a one-column primary key is reported as an error
// (msg::kDryRunNoSingleKey), as the run would not archive it.
DryRunDatabase dryRunDatabase(const mover::DbHandle& db, const std::vector<::config::TableSetting>& tables,
                              base::SysTime runStart);

// A small aligned table: a heading line with the database and the cutoff,
// then a header and one line per table; every line ends with a line end.
// When the tables have cutoffs of their own (keep_days), the heading says so
// (msg::kDryRunHeadingPerTable) and a column gives each table's; when they
// share one, the heading names it (`defaultCutoff` for no table at all).
std::string formatDryRun(const DryRunDatabase& db, const std::string& defaultCutoff);

// ConnectDB, the table of every database in order, DisconnectDB; no pauses
// and no holding the connections open. No database at all is the run's
// fatal stop "dbList is nil". Returns the exit status: 0, or 1 when some
// table could not be read.
int runDryRun(RunContext& run);

}  // namespace archive
