// What an archive run means for the people around it: the state of each
// table, the one-shot tool's exit status and its closing summary line.
#pragma once

#include <string>
#include <vector>

#include "archive/outcome.h"

namespace archive {

enum class TableState {
  Archived,  // rows moved and nothing left behind
  Nothing,   // nothing before the cutoff
  Left,      // rows before the cutoff stayed in the live table
  Skipped,   // another run held the database: not looked at
};

// "archived", "nothing", "left", "skipped".
const char* stateName(TableState state);

struct TableReport {
  std::string database, table;
  TableState state = TableState::Nothing;
  TableOutcome outcome;  // zero for a skipped database
};

// Every table of the run in order; a skipped database counts as the run's
// configured tables (`run.tables`), each Skipped.
std::vector<TableReport> tableReports(const RunOutcome& run);

// 0 when every table was archived or had nothing to archive and no signal
// stopped the run, else 1.
int exitStatus(const RunOutcome& run);

// The line of a run a signal stopped (msg::kStoppedRun): what the stop
// left, database by database, for the next run; empty when no signal did.
std::string stopLine(const RunOutcome& run);

// Empty when no table left rows; otherwise msg::kLeftRowsSummary naming each table
// that left rows (msg::kLeftTable), a skipped database listed once
// (msg::kSkippedDatabase).
std::string leftRowsSummary(const RunOutcome& run);

}  // namespace archive
