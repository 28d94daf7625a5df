// Whether a primary writes its binary log as statements (log_bin on,
// binlog_format STATEMENT). Such a primary refuses row changes at READ
// COMMITTED (1665): its movers keep the session's own isolation level and
// its tables run with one worker. The run asks once per database and hands
// the answer down on the database's handle (DbHandle::withLogsStatements).
#pragma once

#include <optional>
#include <string_view>

#include "mover/db_handle.h"

namespace mover {

// 1 on a primary that logs statements.
inline constexpr std::string_view kLogsStatements =
    "SELECT @@GLOBAL.log_bin = 1 AND UPPER(@@SESSION.binlog_format) = 'STATEMENT'";

// The answer `db` carries; else asked on one of its connections, with no
// statement-log entry. None when it cannot be read.
std::optional<bool> logsStatements(const DbHandle& db);

}  // namespace mover
