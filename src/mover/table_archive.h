// One configured table archived in the run's mode: the one entry the run
// calls for every table it archives, built-in or declared.
//
// At the table's start the pair is described as the server holds it
// (table_desc.h); a pair that cannot be archived is named in one line, left
// untouched and reported as left. The server makes the copies (INSERT ...
// SELECT by key) in the chunked mode of every table and in the paged mode of
// a declared one; the paged mode of the five built-in tables reads its rows
// into their records, because its statement log shows the values it inserts.
#pragma once

#include <string_view>

#include "base/local_time.h"
#include "config/db_config.h"
#include "mover/chunked_archiver.h"
#include "mover/db_handle.h"
#include "mover/outcome.h"

namespace mover {

// Archives the rows of `table` before `cutoff` (the table's own, from its
// keep_days) into its copy table: in the paged mode when `plan` is null,
// else in chunks as `plan` says. A table that cannot be archived is named in
// one line, left untouched and reported as left.
TableOutcome archiveTable(const DbHandle& db, const ::config::TableSetting& table, base::SysTime cutoff,
                          const ChunkPlan* plan);

// The setting of the built-in table `name` (config::builtInTables()); the
// first of them for any other name.
const ::config::TableSetting& builtInTable(std::string_view name);

}  // namespace mover
