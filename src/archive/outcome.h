// What an archive achieved, table by table and database by database: what
// the one-shot tool's exit status, its summary line and the metrics file are
// made from. The run fills it in; nothing here prints.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "config/db_config.h"
#include "mover/outcome.h"

namespace archive {

using mover::TableOutcome;

struct DatabaseOutcome {
  std::string name;                  // the database name of the configuration
  bool skipped = false;              // another run held the database: nothing archived
  std::string skipWhy;               // why it was skipped, as the summary says it; empty: another run held it
  std::vector<TableOutcome> tables;  // in archive order; empty when skipped
  // A stop asked of the run ended the database before its end: a table cut
  // short (TableOutcome::stopped), or tables not started, which are those
  // of `tables` from `begun` on.
  bool stopped = false;
  size_t begun = 0;
};

// The names of the built-in tables in their order: the tables of a run
// without `archive: {tables: [...]}`.
inline std::vector<std::string> builtInTableNames() {
  std::vector<std::string> names;
  for (const ::config::TableSetting& t : ::config::builtInTables()) names.push_back(t.name);
  return names;
}

struct RunOutcome {
  std::chrono::system_clock::time_point started, ended;
  std::vector<DatabaseOutcome> databases;
  // The signal that asked the run to stop while it archived; 0 when none.
  int stoppedBy = 0;
  // The run's configured tables in their order: what a skipped database
  // counts as.
  std::vector<std::string> tables = builtInTableNames();

  // True when any table left rows behind or any database was skipped.
  bool leftRows() const {
    for (const DatabaseOutcome& db : databases) {
      if (db.skipped) return true;
      for (const TableOutcome& t : db.tables)
        if (t.left) return true;
    }
    return false;
  }
};

}  // namespace archive
