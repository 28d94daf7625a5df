// Every line the table movers print, whole, with named holes that
// base::fill (base/message.h) fills: a line from the journal can be found
// here with grep.
#pragma once

#include <string_view>

namespace mover::msg {

// The table archivers.
inline constexpr std::string_view kNoData = "no {table} data";
inline constexpr std::string_view kCopyFrom = "copy orders from: {time}";
// The page line: the rows on the page and the rows counted at the start.
inline constexpr std::string_view kPageLine =
    "index: {index}, timeNow: {cutoff} ,{table} count: {count}, totalCount: {total}\n";
inline constexpr std::string_view kPageNotInserted = "{table}: page {index} not inserted: {error}";
inline constexpr std::string_view kPagesIncomplete =
    "{table}: source rows not deleted: not every page was copied; they stay for the next run";
// {changed}: live rows before the cutoff without an equal copy.
inline constexpr std::string_view kDeleteChanged =
    "{table}: source delete rolled back: {changed} rows changed or were not copied; they stay for the next run";
// {why}: e.g. the conversion's error.
inline constexpr std::string_view kRowNotArchived = "{table}: row {key} not archived: {why}";
inline constexpr std::string_view kKeyConflict =
    "{table}: key {key} is live and archived with different values; neither was changed";
inline constexpr std::string_view kColumnsChanged =
    "{table}: source delete rolled back: {what}; the rows stay for the next run";
// {count}: keys whose copies stay beside their live rows after every try,
// {keys}: those keys as ranges ("1-1000, 1500").
inline constexpr std::string_view kCopiesNotRemoved =
    "{table}: this run's copies of {count} keys could not be removed where their rows stay live: {error}; "
    "live and archived: keys {keys}";
// {copies}: this run's copies of rows the application deleted after their
// page was copied, removed in the source delete's transaction.
inline constexpr std::string_view kGoneCopiesRemoved =
    "{table}: {copies} copies removed: their rows were deleted after they were copied";
// The ledger (copy_ledger.h) at a table's start: {copies} copies an earlier
// run left unsettled, still as it wrote them (or equal to their live row),
// removed; the rows still live are archived again.
inline constexpr std::string_view kEarlierCopiesRemoved =
    "{table}: {copies} copies an earlier run left unsettled were removed; their rows still live are archived again";
inline constexpr std::string_view kEarlierCopiesUnsettled =
    "{table}: the copies an earlier run left unsettled could not be settled: {error}; the rows stay for the next run";
// A page's copies and their ledger notes, in one transaction, would not
// fit under the cluster's write-set limits (write_set_limit.h).
inline constexpr std::string_view kLedgerOverLimit =
    "{table}: a page of {rows} copies and their ledger notes would exceed the cluster's write-set limits; archived "
    "without the ledger";
inline constexpr std::string_view kDeleteFailed =
    "{table}: source delete failed: {error}; the rows stay for the next run";

// A transaction a conflict rolled back, tried again whole; {label}: as the
// wait lines', {unit}: one of the kUnit texts, {seconds}: the pause.
inline constexpr std::string_view kConflictRetry =
    "{label}: {unit} rolled back by a conflict ({error}); retry {retry} of {of} in {seconds} s";
inline constexpr std::string_view kUnitChunk = "chunk {index}";
inline constexpr std::string_view kUnitPage = "page {index}";
inline constexpr std::string_view kUnitSourceDelete = "the source delete";
inline constexpr std::string_view kUnitCleanup = "the removal of this run's copies of live rows";
inline constexpr std::string_view kUnitLedger = "the settling of an earlier run's copies";
// The database lock's lease, written last in every write transaction, was
// not written as it must be (exactly one row).
inline constexpr std::string_view kLeaseNotWritten = "the database lock's lease was not renewed ({rows} rows changed)";

// The statement-log error text of an insert that stored fewer rows than it had.
inline constexpr std::string_view kInsertShort = "insert stored {stored} of {rows} rows";

// The chunked archiver; {why}: e.g. "chunk 3 rolled back: ...".
inline constexpr std::string_view kChunksStopped = "{table}: {why}; the rows left stay for the next run";
// The replica watch; {label}: "database.table", {replica}: its host:port,
// {why}: why it counts as behind (e.g. "lag 12 s"), {state}: its last state
// (e.g. "unreachable").
inline constexpr std::string_view kWaitingForReplica = "{label}: waiting for replica {replica} ({why})";
inline constexpr std::string_view kReplicaWaitExceeded =
    "{label}: replica {replica} still lagging after {seconds} s ({state}); rows left for the next run";

// The load throttle; {threads}: the primary's Threads_running, {limit}: the
// most allowed.
inline constexpr std::string_view kWaitingForPrimary = "{label}: waiting for the primary (Threads_running {threads} > {limit})";
inline constexpr std::string_view kPrimaryWaitExceeded =
    "{label}: primary still busy after {seconds} s (Threads_running {threads} > {limit}); rows left for the next run";
// The cluster throttle; {why}: one of the four below.
inline constexpr std::string_view kWaitingForCluster = "{label}: waiting for the cluster ({why})";
inline constexpr std::string_view kClusterWaitExceeded =
    "{label}: cluster still behind after {seconds} s ({why}); rows left for the next run";
inline constexpr std::string_view kReceiveQueueBehind = "receive queue {queue} > {limit}";
inline constexpr std::string_view kFlowControlPaused = "flow control paused {seconds} s in the last second";
inline constexpr std::string_view kApplierQueueBehind = "member {member} applier queue {queue} > {limit}";
inline constexpr std::string_view kCertificationQueueBehind = "member {member} certification queue {queue} > {limit}";
// Progress of a long table; the numbers with thousands separated by commas.
inline constexpr std::string_view kProgress = "{label}: {done} of {total} rows, {rate} rows/s, about {left} s left";

// Why a table's chunks stopped, the {why} of kChunksStopped.
inline constexpr std::string_view kNoChunkConnection = "no connection for the chunks: {error}";
inline constexpr std::string_view kLastOldKeyUnread = "the last old key could not be read: {error}";
inline constexpr std::string_view kChunkNotStarted = "chunk {index} not started: {error}";
inline constexpr std::string_view kChunkRolledBack = "chunk {index} rolled back: {error}";
// With several workers: the keys the chunk read, or would have read.
inline constexpr std::string_view kChunkRangeRolledBack = "chunk {index} (keys {low} to {high}) rolled back: {error}";
inline constexpr std::string_view kChunkNotCommitted = "chunk {index} not committed: {error}";
inline constexpr std::string_view kChunkReadFailed = "read failed: {error}";
inline constexpr std::string_view kCopiesNotInserted = "copies not inserted: {error}";
inline constexpr std::string_view kLiveRowsNotDeleted = "live rows not deleted: {error}";
inline constexpr std::string_view kDuplicatesNotRemoved = "removed {removed} of {of} duplicate copies";

// The check of the tables' columns; {columns}: a list of column names.
inline constexpr std::string_view kColumnsUnchecked =
    "{table}: columns could not be checked: {error}; nothing archived";
inline constexpr std::string_view kColumnsUnknownLine =
    "{table}: columns {columns} are not known to this version; nothing archived";
inline constexpr std::string_view kColumnsUnknown = "columns {columns} are not known to this version";
inline constexpr std::string_view kColumnsChangedDuringRun = "the columns changed during the run";

// A table whose pair cannot be archived as the server describes it; the
// table stays as it is. {columns}: a list of column names, {copy}: the copy
// table, {make}: the statement that makes a copy table of its shape.
inline constexpr std::string_view kKeyNotOneInteger =
    "{table}: the primary key ({columns}) is not one integer column; not archived";
inline constexpr std::string_view kNoPrimaryKey = "{table}: the table has no primary key; not archived";
inline constexpr std::string_view kLiveTableMissing = "{table}: the table does not exist; not archived";
inline constexpr std::string_view kCopyTableMissing =
    "{table}: the copy table {copy} does not exist; make it with {make}; not archived";
inline constexpr std::string_view kMakeCopyTable = "CREATE TABLE {copy} LIKE {table}";
inline constexpr std::string_view kTimeColumnMissing = "{table}: the time column {column} does not exist; not archived";
// {type}: the column's type as the server names it, {want}: one of the kWant texts.
inline constexpr std::string_view kTimeColumnType =
    "{table}: the time column {column} is {type}, not {want}; not archived";
inline constexpr std::string_view kWantTemporal = "DATETIME, DATETIME(n), TIMESTAMP or DATE";
inline constexpr std::string_view kWantSeconds = "an integer column of Unix seconds";
inline constexpr std::string_view kWantMilliseconds = "an integer column of Unix milliseconds";
inline constexpr std::string_view kColumnsNotInCopy =
    "{table}: columns {columns} of the live table are not in {copy}; not archived";

// The errors that stop a table without a line of their own: the table's
// line (above) or the caller says what happened.
inline constexpr std::string_view kNoDataError = "no data";
inline constexpr std::string_view kPagesNotCopied = "not every page was copied";
inline constexpr std::string_view kColumnsNotKnown = "columns not known to this version";
inline constexpr std::string_view kEmptyColumnName = "information_schema gave an empty name";
inline constexpr std::string_view kMoverUnconnected = "the mover has no connection";
inline constexpr std::string_view kTransactionEnded = "the transaction has ended";
inline constexpr std::string_view kWorkerFailed = "a worker failed";
// A wait for replicas or load that a stop of the process ended.
inline constexpr std::string_view kWaitEndedByStop = "the wait ended: the run is stopping";
// What a worker returns when it stopped because another failed.
inline constexpr std::string_view kOtherWorkerFailed = "another worker failed";

// The {columns} of the lines above: the names joined by kColumnSeparator.
inline constexpr std::string_view kColumnSeparator = ", ";
// The {label} of a table's wait and progress lines: "shop1.orders", or the
// table alone for a handle without a database name.
inline constexpr std::string_view kTableLabel = "{database}.{table}";

// What the replica watch found of a replica: the {why} and {state} above.
inline constexpr std::string_view kLagUnreadable = "lag not readable: \"{value}\"";
inline constexpr std::string_view kUnreachableDetail = "unreachable: {error}";
inline constexpr std::string_view kUnreachable = "unreachable";
inline constexpr std::string_view kReplicationStopped = "replication stopped";
inline constexpr std::string_view kLagUnknown = "lag unknown";
inline constexpr std::string_view kLag = "lag {seconds} s";
inline constexpr std::string_view kOfChannel = "channel {channel}: {state}";

}  // namespace mover::msg
