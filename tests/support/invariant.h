// The archive invariant: no archived row is ever lost or altered.
//
// A Snapshot records, before a run, every row of the five live tables (and
// of their copy tables) of one database, and which live rows lie before the
// cutoff. checkInvariant() compares the tables after the run with it. For
// every live row of the snapshot:
//   - kept: still in the live table, unchanged, and not in the copy table
//     (unless an earlier run had already put an identical copy there);
//   - archived: gone from the live table and in the copy table exactly once,
//     every column equal to the source as the server prints it: a NULL only
//     to a NULL, a DECIMAL with every digit of its scale;
//   - lost: in neither; altered: changed in either place; duplicated: more
//     than once in the copy table.
// A key the application deleted (Snapshot::deleted) may be live no more and
// archived at most once.
// Copy rows that existed before the run and had no live row (archived by an
// earlier run) must still be there unchanged.
//
// With Expect::Settled (after a clean follow-up run) every row before the
// cutoff must be archived and every other row kept; with Expect::Partial (a
// run that a fault broke off) a row before the cutoff may still be live.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace testsupport {

// One archived table pair as the checker names it.
struct ArchivedTable {
  std::string live, copy, key, time;
};
const std::vector<ArchivedTable>& archivedTables();

struct TableSnapshot {
  ArchivedTable table;
  bool present = false;              // the live table exists
  std::vector<std::string> columns;  // of the live table, in order
  std::vector<std::string> types;    // their DATA_TYPE
  std::map<std::string, Row> live;   // by key
  std::map<std::string, bool> old;   // by key: time before the cutoff
  std::map<std::string, Row> copy;   // copy rows, same columns, by key
  std::set<std::string> deleted;     // keys the application deleted (Snapshot::deleted)
};

class Snapshot {
 public:
  // Reads the ten tables of the database that `db` is connected to.
  static Snapshot take(AdminConn& db, const std::string& cutoffText);
  // The same over `tables` instead of the five (a table of any columns; an
  // integer time column compares with the cutoff's number as text).
  static Snapshot take(AdminConn& db, const std::string& cutoffText, const std::vector<ArchivedTable>& tables);
  const std::vector<TableSnapshot>& tables() const { return tables_; }
  const std::string& cutoff() const { return cutoff_; }
  // The application deleted the row `key` of the live table `live` before
  // the snapshot, after a run had copied it: its key may be live no more
  // and archived at most once (a copy an earlier run made of it is no
  // archived row the check keeps).
  void deleted(const std::string& live, const std::string& key);
  // Live rows before the cutoff, over all tables.
  size_t oldRows() const;
  size_t liveRows() const;

 private:
  std::string cutoff_;
  std::vector<TableSnapshot> tables_;
};

enum class Expect { Settled, Partial };

struct InvariantReport {
  Expect expect = Expect::Settled;
  long checked = 0;     // snapshot rows looked at
  long archived = 0;
  long kept = 0;
  long lost = 0;
  long altered = 0;
  long duplicated = 0;
  long early = 0;       // archived although at or after the cutoff, or NULL
  long unarchived = 0;  // Settled only: before the cutoff but still live
  long twice = 0;       // Settled only: both live and newly copied
  std::vector<std::string> problems;  // the first few, readable

  bool holds() const;
  std::string summary() const;
};

InvariantReport checkInvariant(AdminConn& db, const Snapshot& before, Expect expect);

}  // namespace testsupport
