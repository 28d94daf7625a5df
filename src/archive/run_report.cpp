#include "archive/run_report.h"

#include "archive/messages.h"
#include "base/message.h"

namespace archive {

const char* stateName(TableState state) {
  switch (state) {
    case TableState::Archived: return msg::kStateArchived.data();
    case TableState::Nothing: return msg::kStateNothing.data();
    case TableState::Left: return msg::kStateLeft.data();
    case TableState::Skipped: return msg::kStateSkipped.data();
  }
  return msg::kStateLeft.data();
}

std::vector<TableReport> tableReports(const RunOutcome& run) {
  std::vector<TableReport> reports;
  for (const DatabaseOutcome& db : run.databases) {
    if (db.skipped) {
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
      if (t.left) r.state = TableState::Left;
      else if (t.copied == 0 && t.deleted == 0) r.state = TableState::Nothing;
      else r.state = TableState::Archived;
    }
  }
  return reports;
}

int exitStatus(const RunOutcome& run) { return run.leftRows() ? 1 : 0; }

std::string leftRowsSummary(const RunOutcome& run) {
  if (exitStatus(run) == 0) return {};
  const std::vector<TableReport> reports = tableReports(run);
  size_t left = 0;
  std::string names;
  const std::string* skippedDb = nullptr;
  for (const TableReport& r : reports) {
    if (r.state != TableState::Left && r.state != TableState::Skipped) continue;
    ++left;
    // A skipped database is named once, for all of its tables.
    if (r.state == TableState::Skipped && skippedDb && *skippedDb == r.database) continue;
    if (!names.empty()) names += msg::kNameSeparator;
    if (r.state == TableState::Left) {
      names += base::fill(msg::kLeftTable, {{"database", r.database}, {"table", r.table}});
      continue;
    }
    skippedDb = &r.database;
    names += base::fill(msg::kSkippedDatabase,
                        {{"database", r.database}, {"tables", std::to_string(run.tables.size())}});
  }
  return base::fill(msg::kLeftRowsSummary,
                    {{"left", std::to_string(left)}, {"tables", std::to_string(reports.size())}, {"names", names}});
}

}  // namespace archive
