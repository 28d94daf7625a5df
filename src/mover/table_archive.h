// One configured table archived in the run's mode: the one entry the run
// calls for every table it archives, built-in or declared.
#pragma once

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

}  // namespace mover
