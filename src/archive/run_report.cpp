/*
 * Turns the outcome of a run into a state per table, an exit status and closing lines.
 * tableReports flattens the databases into one list, from which leftRowsSummary counts and names
 * what stayed behind. stopLine goes through the databases itself, because it needs their `stopped`
 * and `begun` values, which the reports do not carry.
 */
#include "archive/run_report.h"

#include "archive/messages.h"
#include "base/message.h"
#include "base/stop_request.h"

namespace archive {

const char* stateName(TableState state) {
  switch (state) {
    case TableState::Archived: return msg::kStateArchived.data();
    case TableState::Nothing: return msg::kStateNothing.data();
    case TableState::Left: return msg::kStateLeft.data();
    case TableState::Skipped: return msg::kStateSkipped.data();
  }
  // A value outside the enumerators reads as left rather than as archived.
  return msg::kStateLeft.data();
}

std::vector<TableReport> tableReports(const RunOutcome& run) {
  std::vector<TableReport> reports;
  for (const DatabaseOutcome& db : run.databases) {
    if (db.skipped) {
      // A skipped database is filled in from the run's table list, so its tables still count in
      // the totals.
      for (const std::string& name : run.tables) {
        TableReport& r = reports.emplace_back();
        r.database = db.name;
        r.table = name;
        r.outcome.table = r.table;
        r.state = TableState::Skipped;
      }
      continue;
    }
    for (const TableOutcome& t : db.tables) {
      TableReport& r = reports.emplace_back();
      r.database = db.name;
      r.table = t.table;
      r.outcome = t;
      // Tested first, so a table that moved some rows but kept others is Left, not Archived.
      if (t.left) r.state = TableState::Left;
      else if (t.copied == 0 && t.deleted == 0) r.state = TableState::Nothing;
      else r.state = TableState::Archived;
    }
  }
  return reports;
}

// The conditional binds weaker than ||, so either condition alone gives 1.
int exitStatus(const RunOutcome& run) { return run.leftRows() || run.stoppedBy != 0 ? 1 : 0; }

std::string stopLine(const RunOutcome& run) {
  if (run.stoppedBy == 0) return {};
  std::string left;
  auto add = [&](std::string item) {
    if (!left.empty()) left += msg::kNameSeparator;
    left += item;
  };
  for (const DatabaseOutcome& db : run.databases) {
    if (!db.stopped) continue;
    bool cut = false;
    for (const TableOutcome& t : db.tables) cut = cut || t.stopped;
    // Nothing was begun and no table was cut short, so the database is named once instead of table
    // by table.
    if (db.begun == 0 && !cut) {
      add(base::fill(msg::kStopLeftDatabase, {{"database", db.name}}));
      continue;
    }
    for (size_t i = 0; i < db.tables.size(); ++i) {
      const TableOutcome& t = db.tables[i];
      const std::string rows = t.stayed ? std::to_string(*t.stayed) : std::string();
      // A table that was not itself stopped is listed as a whole; a stopped one gets its row count
      // when `stayed` holds one.
      const std::string_view format = !t.stopped         ? msg::kStopLeftTable
                                      : t.stayed         ? msg::kStopLeftRows
                                                         : msg::kStopLeftUncounted;
      // Tables from index `begun` on were not started. With 4 tables, `begun` 2 and the second
      // stopped, the first is not mentioned, the second is listed with its rows, and the last two
      // as whole tables.
      if (t.stopped || i >= db.begun)
        add(base::fill(format, {{"database", db.name}, {"table", t.table}, {"rows", rows}}));
    }
  }
  const std::string signal = base::signalName(run.stoppedBy);
  if (left.empty()) return base::fill(msg::kStoppedNothingLeft, {{"signal", signal}});
  return base::fill(msg::kStoppedRun, {{"signal", signal}, {"left", left}});
}

std::string leftRowsSummary(const RunOutcome& run) {
  if (!run.leftRows()) return {};
  const std::vector<TableReport> reports = tableReports(run);
  size_t left = 0;
  std::string names;
  // Points into `reports`, which must stay unchanged during the loop. Remembering one name is
  // enough because tableReports puts a database's tables next to each other.
  const std::string* skippedDb = nullptr;
  for (const TableReport& r : reports) {
    if (r.state != TableState::Left && r.state != TableState::Skipped) continue;
    // Counted before the duplicate check: a skipped database with 3 tables adds 3 to `left` but
    // one entry to `names`.
    ++left;
    // A skipped database is named once, for all of its tables.
    if (r.state == TableState::Skipped && skippedDb && *skippedDb == r.database) continue;
    if (!names.empty()) names += msg::kNameSeparator;
    if (r.state == TableState::Left) {
      names += base::fill(msg::kLeftTable, {{"database", r.database}, {"table", r.table}});
      continue;
    }
    skippedDb = &r.database;
    // Stands unless the database recorded a reason of its own.
    std::string why(msg::kSkipHeld);
    for (const DatabaseOutcome& db : run.databases)
      if (db.name == r.database && !db.skipWhy.empty()) why = db.skipWhy;
    names += base::fill(msg::kSkippedDatabase,
                        {{"database", r.database}, {"tables", std::to_string(run.tables.size())}, {"why", why}});
  }
  return base::fill(msg::kLeftRowsSummary,
                    {{"left", std::to_string(left)}, {"tables", std::to_string(reports.size())}, {"names", names}});
}

}  // namespace archive
