// Every line the archive layer prints, whole: printf formats whose text is
// exactly what a user sees, so that a line from the journal can be found
// here with grep. format() fills one in.
#pragma once

#include <string>

namespace archive::msg {

// The table archivers; %s is the live table's name.
inline constexpr const char kNoData[] = "no %s data";
inline constexpr const char kCopyFrom[] = "copy orders from: %s";
// The page line: page index, cutoff, table, rows on the page, rows counted.
inline constexpr const char kPageLine[] = "index: %lld, timeNow: %s ,%s count: %zu, totalCount: %lld\n";
// Table, page index, the insert builder's error.
inline constexpr const char kPageNotInserted[] = "%s: page %lld not inserted: %s";
inline constexpr const char kPagesIncomplete[] =
    "%s: source rows not deleted: not every page was copied; they stay for the next run";
// Table, rows the delete matched, rows copied.
inline constexpr const char kDeleteTooMany[] =
    "%s: source delete rolled back: %llu rows matched but %llu were copied; the rows stay for the next run";
// Table, live rows before the cutoff without an equal copy.
inline constexpr const char kDeleteChanged[] =
    "%s: source delete rolled back: %llu rows changed or were not copied; they stay for the next run";
// Table, the error.
inline constexpr const char kDeleteFailed[] = "%s: source delete failed: %s; the rows stay for the next run";

// Statement-log error texts of a refused statement.
inline constexpr const char kInsertShort[] = "insert stored %llu of %llu rows";
inline constexpr const char kDeleteTooManyEntry[] =
    "source delete would remove %llu rows but only %llu were copied; rolled back";
inline constexpr const char kDeleteChangedEntry[] = "%llu rows changed or were not copied; rolled back";

// The chunked archiver: database, rows per transaction.
inline constexpr const char kChunkedStart[] = "%s: chunked archive, %lld rows per transaction";
// Table, why the chunks stopped (e.g. "chunk 3 rolled back: ...").
inline constexpr const char kChunksStopped[] = "%s: %s; the rows left stay for the next run";
// "database.table", the replica's host:port, why it counts as behind (e.g. "lag 12 s").
inline constexpr const char kWaitingForReplica[] = "%s: waiting for replica %s (%s)";
// "database.table", the replica, the most seconds a table waits, its last state (e.g. "unreachable").
inline constexpr const char kReplicaWaitExceeded[] =
    "%s: replica %s still lagging after %lld s (%s); rows left for the next run";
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

// printf into a string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace archive::msg
