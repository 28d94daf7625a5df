// The start of a table the server copies, in either mode: the cutoff as its
// time column compares it, the oldest row before it (the no-data line when
// there is none, the start line of orders), and the count that feeds the
// page lines. The statements and lines are those of the five built-in
// tables, so that every table reads alike in the journal.
#pragma once

#include <cstdint>
#include <string>

#include "base/local_time.h"
#include "base/result.h"
#include "client/value.h"
#include "mover/db_handle.h"
#include "mover/mover_sql.h"
#include "mover/outcome.h"
#include "mover/table_desc.h"
#include "mover/table_start.h"

namespace mover {

// The cutoff a table's time column is compared with: text for a temporal
// column (time_cutoff.h), Unix seconds or milliseconds of the instant at
// which the local clock reads the cutoff for an integer one.
struct ComparedCutoff {
  std::string text;
  int64_t number = 0;
  bool integer = false;
  client::Param param() const { return integer ? client::Param::int64(number) : client::Param::str(text); }
};
ComparedCutoff comparedCutoff(const TableDesc& desc, base::SysTime cutoff);

// The oldest row's time before the cutoff: as the start line shows it, and
// as the count compares it.
struct DescStarted {
  std::string deleteTime;
  ComparedCutoff from;
};

// The oldest row (none, or a failed read, prints the no-data line and ends
// the table; `outcome.left` then says whether rows may be left behind) and
// msg::kCopyFrom when `traits` announce the start.
base::Result<DescStarted> startDescTable(const DbHandle& db, const TableDesc& desc, const MoverSql& sql,
                                         ArchiverTraits traits, const ComparedCutoff& cutoff, TableOutcome& outcome);

// The rows at or after the oldest time, for the page lines; 0 when the
// count fails.
int64_t countFrom(const DbHandle& log, const MoverSql& sql, const DescStarted& started);

// The lines of orders are those of the first built-in table.
ArchiverTraits traitsOf(const TableDesc& desc);

}  // namespace mover
