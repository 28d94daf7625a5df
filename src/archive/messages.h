// Every line the archive run prints, whole: printf formats whose text is
// exactly what a user sees, so that a line from the journal can be found
// here with grep. format() (the movers') fills one in.
#pragma once

#include "mover/messages.h"

namespace archive::msg {

using ::mover::msg::format;

// The chunked run of a database: database, rows per transaction.
inline constexpr const char kChunkedStart[] = "%s: chunked archive, %lld rows per transaction";
// Database, why the replicas cannot be watched: the database is not archived unthrottled.
inline constexpr const char kReplicasUnwatched[] = "%s: the replicas cannot be watched: %s; nothing archived";

// The run; %s is the database name as the configuration lists it.
inline constexpr const char kCopyData[] = "Copy data from %s +0000 UTC";
inline constexpr const char kDatabaseHeld[] = "%s: another archive run holds this database; skipped";
// The run found its lock of the database lost (killed, timed out): it
// writes nothing more there.
inline constexpr const char kLockLost[] = "%s: the archive lock was lost; stopped";
// Database, the error.
inline constexpr const char kDatabaseLockFailed[] = "%s: the archive lock could not be taken: %s; skipped";

// The daemon's daily job.
inline constexpr const char kRunStarts[] = "定时任务开始执行";

// The connection set.
inline constexpr const char kConnected[] = "Connect to DB success";
inline constexpr const char kDisconnected[] = "Disconnect to DB success";
inline constexpr const char kNoDatabases[] = "dbList is nil";
inline constexpr const char kOpenFailed[] = "failed to initialize database, got error %s";

}  // namespace archive::msg
