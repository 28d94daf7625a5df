// What an archive achieved, table by table and database by database: what
// the one-shot tool's exit status, its summary line and the metrics file are
// made from. The archivers fill it in; nothing here prints.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace archive {

struct TableOutcome {
  std::string table;          // the live table, e.g. "orders"
  uint64_t copied = 0;        // rows stored in the copy table and committed
  uint64_t deleted = 0;       // live rows deleted and committed
  // Rows before the cutoff stay in the live table because something failed
  // (a refused page, a skipped or rolled-back source delete, a failed
  // statement). A table with nothing before the cutoff has left == false.
  bool left = false;
  std::chrono::steady_clock::duration elapsed{};
};

struct DatabaseOutcome {
  std::string name;                  // the database name of the configuration
  bool skipped = false;              // another run held the database: nothing archived
  std::vector<TableOutcome> tables;  // in archive order; empty when skipped
};

struct RunOutcome {
  std::chrono::system_clock::time_point started, ended;
  std::vector<DatabaseOutcome> databases;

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
