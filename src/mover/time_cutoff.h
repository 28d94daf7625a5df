// The cutoff text a table's statements compare its time column with.
//
// The cutoff is a local date at 00:00:00 (archiveCutoff). A DATETIME column
// holds local wall-clock readings, so it is compared with that text as it
// is. A TIMESTAMP column holds instants, and the connections read and
// compare them in the session zone +00:00: it is compared with the UTC
// reading of the instant at which the local clock shows the cutoff, so
// that both kinds of column are cut at the same moment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/db_config.h"
#include "mover/db_handle.h"
#include "base/local_time.h"
#include "base/result.h"

namespace mover {

// "YYYY-MM-DD HH:MM:SS" in UTC of the instant at which the local clock
// reads cutoffText(timeNow) (in a gap of the local clock: the first instant
// after it, as mktime settles it).
std::string timestampCutoffText(base::SysTime timeNow);

// Whether `column` of `table` in the connected database is a TIMESTAMP,
// read from information_schema on any free connection, with no
// statement-log entry.
base::Result<bool> isTimestampColumn(client::Pool& pool, std::string_view table, std::string_view column);

// The text to bind for the cutoff of `column` of `table`: timestampCutoffText
// for a TIMESTAMP column, else cutoffText. When the type cannot be read the
// DATETIME text is used: the schema check that follows stops such a table.
std::string comparedCutoff(const DbHandle& db, std::string_view table, std::string_view column,
                           base::SysTime timeNow);

// The whole number an integer time column holding Unix time in `unit`
// (seconds or milliseconds) is compared with: the Unix time of the instant
// at which the local clock reads the cutoff (as timestampCutoffText), times
// 1 or 1000; the time columns of every kind of a run are cut at the same
// moment. A temporal unit gives the seconds.
std::int64_t comparedCutoffValue(::config::TimeUnit unit, base::SysTime timeNow);

template <class Table>
std::string comparedCutoff(const DbHandle& db, base::SysTime timeNow) {
  return comparedCutoff(db, Table::Source::TableName(), Table::timeColumn, timeNow);
}

}  // namespace mover
