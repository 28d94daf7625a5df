// Every line the table movers print, whole: printf formats whose text is
// exactly what a user sees, so that a line from the journal can be found
// here with grep. format() fills one in.
#pragma once

#include <string>

namespace mover::msg {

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
// Table, the row's key, why (e.g. the conversion's error).
inline constexpr const char kRowNotArchived[] = "%s: row %s not archived: %s";
// Table, the key.
inline constexpr const char kKeyConflict[] =
    "%s: key %s is live and archived with different values; neither was changed";
// Table, what changed.
inline constexpr const char kColumnsChanged[] =
    "%s: source delete rolled back: %s; the rows stay for the next run";
// Table, the copies this run made, the error.
inline constexpr const char kCopiesNotRemoved[] =
    "%s: this run's %zu copies could not be removed where their rows stay live: %s; the next run's purge removes "
    "them";
// Table, the error.
inline constexpr const char kDeleteFailed[] = "%s: source delete failed: %s; the rows stay for the next run";

// Statement-log error texts of a refused statement.
inline constexpr const char kInsertShort[] = "insert stored %llu of %llu rows";
inline constexpr const char kDeleteTooManyEntry[] =
    "source delete would remove %llu rows but only %llu were copied; rolled back";
inline constexpr const char kDeleteChangedEntry[] = "%llu rows changed or were not copied; rolled back";

// The chunked archiver.
// Table, why the chunks stopped (e.g. "chunk 3 rolled back: ...").
inline constexpr const char kChunksStopped[] = "%s: %s; the rows left stay for the next run";
// "database.table", the replica's host:port, why it counts as behind (e.g. "lag 12 s").
inline constexpr const char kWaitingForReplica[] = "%s: waiting for replica %s (%s)";
// "database.table", the replica, the most seconds a table waits, its last state (e.g. "unreachable").
inline constexpr const char kReplicaWaitExceeded[] =
    "%s: replica %s still lagging after %lld s (%s); rows left for the next run";

// printf into a string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace mover::msg
