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
// The replicas cannot be watched: the database is not archived unthrottled.
inline constexpr std::string_view kReplicasUnwatched =
    "{database}: the replicas cannot be watched: {error}; nothing archived";

// The run.
inline constexpr std::string_view kCopyData = "Copy data from {cutoff} +0000 UTC";
inline constexpr std::string_view kDatabaseHeld = "{database}: another archive run holds this database; skipped";
// The run found its lock of the database lost (killed, timed out): it
// writes nothing more there.
inline constexpr std::string_view kLockLost = "{database}: the archive lock was lost; stopped";
inline constexpr std::string_view kDatabaseLockFailed =
    "{database}: the archive lock could not be taken: {error}; skipped";

// The daemon's daily job.
inline constexpr std::string_view kRunStarts = "定时任务开始执行";

// The connection set.
inline constexpr std::string_view kConnected = "Connect to DB success";
inline constexpr std::string_view kDisconnected = "Disconnect to DB success";
inline constexpr std::string_view kNoDatabases = "dbList is nil";
inline constexpr std::string_view kOpenFailed = "failed to initialize database, got error {error}";

// The one-shot tool's last line when tables left rows: {names} lists them,
// kLeftTable or kSkippedDatabase each, joined by kNameSeparator.
inline constexpr std::string_view kLeftRowsSummary = "{left} of {tables} tables left rows: {names}";
inline constexpr std::string_view kLeftTable = "{database}.{table}";
inline constexpr std::string_view kSkippedDatabase = "{database} ({tables} tables: another run holds it)";
inline constexpr std::string_view kNameSeparator = ", ";

// The dry run: its heading, its table's column headings, a table whose
// counts could not be had.
inline constexpr std::string_view kDryRunHeading = "dry run of {database}, cutoff {cutoff}: nothing is changed\n";
inline constexpr std::array<std::string_view, 5> kDryRunColumns = {"table", "before cutoff", "oldest", "purge copies",
                                                                   "delete rows"};
inline constexpr std::string_view kDryRunNoRow = "the counts came back without a row";

// The database lock: why it is not held.
inline constexpr std::string_view kLockAnsweredNull = "GET_LOCK answered NULL";
inline constexpr std::string_view kLockLostError = "the archive lock was lost";
inline constexpr std::string_view kLockLostBecause = "the archive lock was lost: {error}";
inline constexpr std::string_view kLockNoLongerHeld = "the archive lock is no longer held";

// The TLS settings of a section: errors of its `tls:` key.
inline constexpr std::string_view kTlsNoMode =
    "config.Tls.Mode is empty: tls names files but no mode (disabled, required, verify_ca or verify_identity)";
inline constexpr std::string_view kTlsBadMode =
    "config.Tls.Mode is not valid: \"{mode}\" is none of disabled, required, verify_ca, verify_identity";
inline constexpr std::string_view kTlsNoCa = "config.Tls.CaFile is empty: tls mode {mode} needs ca_file";
inline constexpr std::string_view kTlsNoKey = "config.Tls.KeyFile is empty: tls cert_file needs key_file";
inline constexpr std::string_view kTlsNoCert = "config.Tls.CertFile is empty: tls key_file needs cert_file";

// The metrics file; {step}: the system call that failed (open, write,
// fsync, ...), {path} what it was given.
inline constexpr std::string_view kMetricsNotWritten = "metrics file not written: {error}";
inline constexpr std::string_view kFileStepFailed = "{step} {path}: {error}";

}  // namespace archive::msg
