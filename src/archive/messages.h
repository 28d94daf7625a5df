// Every line the archive run prints, whole, with named holes that
// base::fill (base/message.h) fills: a line from the journal can be found
// here with grep. {database} is the database name as the configuration
// lists it.
#pragma once

#include <array>
#include <string_view>

namespace archive::msg {

// The chunked run of a database.
inline constexpr std::string_view kChunkedStart = "{database}: chunked archive, {rows} rows per transaction";
// A primary that writes its binary log as statements refuses the writes of
// workers beside each other (READ COMMITTED, error 1665): one worker.
inline constexpr std::string_view kStatementBinlogOneWorker =
    "{database}: the primary logs statements (binlog_format=STATEMENT): its tables run with one worker, not "
    "{workers}";
// A paged run with keys written that only the chunked mode uses; {keys}:
// the keys below joined by kNameSeparator.
inline constexpr std::string_view kPagedUnused =
    "the paged mode does not use archive: {keys}; they apply to mode: chunked";
inline constexpr std::string_view kReplicasKey = "replicas";
inline constexpr std::string_view kWorkersKey = "workers";
inline constexpr std::string_view kMaxThreadsRunningKey = "max_threads_running";
inline constexpr std::string_view kMaxClusterQueueKey = "max_cluster_queue";
// max_cluster_queue on a server that is neither a Galera node nor an ONLINE
// group member: said once per database.
inline constexpr std::string_view kNotClusterMember =
    "{database}: the server is no cluster member; max_cluster_queue holds nothing back";
// The replicas cannot be watched: the database is not archived unthrottled.
inline constexpr std::string_view kReplicasUnwatched =
    "{database}: the replicas cannot be watched: {error}; nothing archived";

// The run.
inline constexpr std::string_view kCopyData = "Copy data from {cutoff} +0000 UTC";
// What every line of a database archived beside others begins with
// (archive: {databases: N}); a line that already begins so keeps it once.
inline constexpr std::string_view kDatabaseLinePrefix = "{database}: ";
inline constexpr std::string_view kDatabaseHeld = "{database}: another archive run holds this database; skipped";
// The run found its lock of the database lost (killed, timed out): it
// writes nothing more there.
inline constexpr std::string_view kLockLost = "{database}: the archive lock was lost; stopped";
// A signal asked the run to stop: one line when the run ends, naming what
// the stop left, each item one of the kStopLeft texts joined by
// kNameSeparator. {signal} "SIGTERM", "SIGINT" or "SIGHUP"; {rows} the
// rows before the cutoff still live when the table stopped.
inline constexpr std::string_view kStoppedRun = "stopped by {signal}; left for the next run: {left}";
inline constexpr std::string_view kStoppedNothingLeft = "stopped by {signal}; nothing left for the next run";
inline constexpr std::string_view kStopLeftRows = "{database}.{table}: {rows} rows";
inline constexpr std::string_view kStopLeftUncounted = "{database}.{table}: rows not counted";
inline constexpr std::string_view kStopLeftTable = "{database}.{table}: not started";
inline constexpr std::string_view kStopLeftDatabase = "{database}: not started";
// What the database lock answers the movers once a stop was asked.
inline constexpr std::string_view kStopAsked = "stopped by {signal}";
inline constexpr std::string_view kDatabaseLockFailed =
    "{database}: the archive lock could not be taken: {error}; skipped";
// After the lock: a server that takes no writes is not read at all;
// {why} is one of the kReadOnly ... kMemberNotOnline texts below.
inline constexpr std::string_view kDatabaseNotWritable =
    "{database}: the server takes no writes ({why}); skipped";
// A cluster's lock is a row of a table in the database; a login that may
// not make that table is told what an administrator can run.
inline constexpr std::string_view kLockTableNotMade =
    "{database}: the archive lock's table could not be made: {error}; skipped; an administrator can make it "
    "with: {statement}";
// The paged mode's ledger of the copies it has not settled yet
// (mover/copy_ledger.h) is a table of the database too; without it the run
// goes on as before, and copies that a failed removal leaves beside their
// live rows are named but not settled by the next run.
inline constexpr std::string_view kLedgerNotMade =
    "{database}: the ledger of unsettled copies could not be made: {error}; archived without it; an "
    "administrator can make it with: {statement}";

// The daemon's daily job.
inline constexpr std::string_view kRunStarts = "定时任务开始执行";

// The connection set.
inline constexpr std::string_view kConnected = "Connect to DB success";
inline constexpr std::string_view kDisconnected = "Disconnect to DB success";
inline constexpr std::string_view kNoDatabases = "dbList is nil";
inline constexpr std::string_view kOpenFailed = "failed to initialize database, got error {error}";
// The statement-log entry of a failed open: {where} the source location,
// {magenta}, {red} and {reset} the log's colour codes, {message} kOpenFailed.
inline constexpr std::string_view kOpenFailedEntry = "{magenta}{where}\n{reset}{red}[error] {reset}{message}";

// The one-shot tool's last line when tables left rows: {names} lists them,
// kLeftTable or kSkippedDatabase each, joined by kNameSeparator.
inline constexpr std::string_view kLeftRowsSummary = "{left} of {tables} tables left rows: {names}";
inline constexpr std::string_view kLeftTable = "{database}.{table}";
inline constexpr std::string_view kSkippedDatabase = "{database} ({tables} tables: {why})";
// Why a database was skipped, for kSkippedDatabase's {why}.
inline constexpr std::string_view kSkipHeld = "another run holds it";
inline constexpr std::string_view kSkipNotWritable = "the server takes no writes";
inline constexpr std::string_view kSkipLockFailed = "its lock could not be taken";
inline constexpr std::string_view kNameSeparator = ", ";

// The dry run: its heading, its table's column headings, a table whose
// counts could not be had.
inline constexpr std::string_view kDryRunHeading = "dry run of {database}, cutoff {cutoff}: nothing is changed\n";
// Tables kept for different numbers of days: the cutoff is a column.
inline constexpr std::string_view kDryRunHeadingPerTable =
    "dry run of {database}, each table to its own cutoff: nothing is changed\n";
inline constexpr std::array<std::string_view, 5> kDryRunColumns = {"table", "before cutoff", "oldest", "purge copies",
                                                                   "delete rows"};
inline constexpr std::string_view kDryRunCutoffColumn = "cutoff";
inline constexpr std::string_view kDryRunNoRow = "the counts came back without a row";
// A declared table whose primary key is not one column: the run leaves it.
inline constexpr std::string_view kDryRunNoSingleKey =
    "the primary key is not one column ({key}); a run would not archive this table";
inline constexpr std::string_view kDryRunNoKey = "none";
// The oldest time of a table with nothing before the cutoff, and the line
// of a table that could not be read ({table} padded to the column's width).
inline constexpr std::string_view kDryRunNoTime = "-";
inline constexpr std::string_view kDryRunTableError = "{table}  error: {error}\n";

// The database lock: why it is not held.
inline constexpr std::string_view kLockAnsweredNull = "GET_LOCK answered NULL";
inline constexpr std::string_view kLockLostError = "the archive lock was lost";
inline constexpr std::string_view kLockLostBecause = "the archive lock was lost: {error}";
inline constexpr std::string_view kLockNoLongerHeld = "the archive lock is no longer held";
inline constexpr std::string_view kLeaseTakenOver = "the archive lock's lease was taken by another run";

// Why a server takes no writes.
inline constexpr std::string_view kReadOnly = "read_only is ON";
inline constexpr std::string_view kSuperReadOnly = "super_read_only is ON";
inline constexpr std::string_view kGaleraNotPrimary = "the Galera node is not in the Primary component: {status}";
inline constexpr std::string_view kGaleraNotSynced = "the Galera node is {state}, not Synced";
inline constexpr std::string_view kMemberNotPrimary = "the Group Replication member is {role}, not PRIMARY";
inline constexpr std::string_view kMemberNotOnline = "the Group Replication member is {state}, not ONLINE";

// The TLS settings of a section: errors of its `tls:` key.
inline constexpr std::string_view kTlsNoMode =
    "config.Tls.Mode is empty: tls names files but no mode (disabled, preferred, required, verify_ca or "
    "verify_identity)";
inline constexpr std::string_view kTlsBadMode =
    "config.Tls.Mode is not valid: \"{mode}\" is none of disabled, preferred, required, verify_ca, "
    "verify_identity";
inline constexpr std::string_view kTlsNoCa = "config.Tls.CaFile is empty: tls mode {mode} needs ca_file";
inline constexpr std::string_view kTlsNoKey = "config.Tls.KeyFile is empty: tls cert_file needs key_file";
inline constexpr std::string_view kTlsNoCert = "config.Tls.CertFile is empty: tls key_file needs cert_file";

// The metrics file; {step}: the system call that failed (open, write,
// fsync, ...), {path} what it was given.
inline constexpr std::string_view kMetricsNotWritten = "metrics file not written: {error}";
inline constexpr std::string_view kFileStepFailed = "{step} {path}: {error}";
inline constexpr std::string_view kFileRenameFailed = "rename {from} to {path}: {error}";

// A table's state in the run report, the metrics' `outcome` label.
inline constexpr std::string_view kStateArchived = "archived";
inline constexpr std::string_view kStateNothing = "nothing";
inline constexpr std::string_view kStateLeft = "left";
inline constexpr std::string_view kStateSkipped = "skipped";

// The families of the metrics file: each one's name and its HELP text,
// written as kHelpLine and kTypeLine before its samples.
struct MetricFamily {
  std::string_view name, help;
};
inline constexpr std::string_view kHelpLine = "# HELP {name} {help}\n";
inline constexpr std::string_view kTypeLine = "# TYPE {name} gauge\n";
inline constexpr MetricFamily kRunStart{"db_archiver_run_start_timestamp_seconds",
                                        "When the last archive run started, in Unix time."};
inline constexpr MetricFamily kRunEnd{"db_archiver_run_end_timestamp_seconds",
                                      "When the last archive run ended, in Unix time."};
inline constexpr MetricFamily kRowsCopied{"db_archiver_rows_copied", "Rows the last run stored in the copy table."};
inline constexpr MetricFamily kRowsDeleted{"db_archiver_rows_deleted",
                                           "Rows the last run deleted from the live table."};
inline constexpr MetricFamily kRowsLeft{"db_archiver_rows_left",
                                        "1 when the last run left rows before the cutoff in the live table, else 0."};
inline constexpr MetricFamily kTableDuration{"db_archiver_table_duration_seconds",
                                             "How long the last run took for the table."};
inline constexpr MetricFamily kRowsPerSecond{
    "db_archiver_rows_per_second",
    "Rows the last run deleted from the live table per second of the table's duration; 0 when it deleted none."};
inline constexpr MetricFamily kReplicaWait{
    "db_archiver_replica_wait_seconds", "Of the table's duration in the last run, the seconds its chunks waited for "
                                        "replicas to catch up (summed over its workers)."};
inline constexpr MetricFamily kLoadWait{
    "db_archiver_load_wait_seconds", "Of the table's duration in the last run, the seconds its chunks waited for the "
                                     "primary's load to fall or its cluster to catch up (summed over its workers)."};
inline constexpr MetricFamily kTableOutcome{
    "db_archiver_table_outcome",
    "The outcome of the table in the last run: 1 for the outcome it had (archived, nothing to archive, left rows, "
    "skipped because another run held the database), 0 for the others."};
inline constexpr MetricFamily kLastSuccess{
    "db_archiver_last_success_timestamp_seconds",
    "When a run last archived the table or found nothing to archive, in Unix time."};

}  // namespace archive::msg
