// The connection set and the archive run: the run's context (the loaded
// configuration, the connection list), and the operations that fill it, use
// it and empty it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/local_time.h"
#include "config/db_config.h"
#include "mover/db_handle.h"
#include "mover/replica_watch.h"
#include "archive/outcome.h"
#include "archive/run_context.h"

namespace archive {

// Reads db_config.yml from the working directory and uses it (_useConfig);
// a read or decode error is a fatal stop.
void _loadConfig(RunContext& run);

// Makes `loaded` the run's configuration and derives `run.settings` from
// its selected section and `run.modeOverride`, once for the whole run (the
// password_file read too). First each key of the section that this version
// does not know is named on the run's standard error, and ignored. A
// section that cannot be selected, a database listed twice in `dbs`, a
// `tls:`, `timeouts:` or `archive:` key (or an override) that is not valid,
// or a password_file that cannot be used, is a fatal stop, before any
// connection is made.
void _useConfig(RunContext& run, ::config::Config loaded);

// Name:Password@tcp(Host:Port)/dbName?charset=utf8mb4&parseTime=True&loc=Local,
// with "%", "?" and "/" of dbName percent-escaped (escapedDatabaseName), so
// that the name the connection selects is the name as written.
std::string _getDbConnectUrl(const ::config::ConnectInfo& configInfo, const std::string& dbName);
std::string escapedDatabaseName(const std::string& dbName);

// Opens a replica's connection with `login`'s user and password and with
// `settings` (the section's TLS settings and timeouts), at the replica's
// address.
mover::OpenReplica replicaOpener(::config::ConnectInfo login, ConnectSettings settings);

// Opens one handle per database of `run.config`'s selected section in
// order, each with the run's connection settings (`run.settings.connect`),
// appending to `run.dbList`; prints msg::kConnected. Any failure is
// a message entry (for a failed open) and a fatal stop.
void _goConnectDB(RunContext& run);

// _loadConfig, then _goConnectDB.
void ConnectDB(RunContext& run);

// Closes every handle's pool in order, empties `run.dbList`, prints
// msg::kDisconnected.
void DisconnectDB(RunContext& run);

// The archive cutoff of a table kept `keepDays` days, for a run at `now`:
// the local date of now minus 24 hours times keepDays (120 hours for the
// default five days), as midnight of that date in UTC.
base::SysTime archiveCutoff(base::SysTime now, int keepDays = ::config::kDefaultKeepDays);

// msg::kNoDatabases, with a second line naming the section's `dbs` when the
// loaded section lists none: what an empty connection list stops with.
std::string noDatabasesMessage(const RunContext& run);

// One archive run over `run.dbList`: fatal stop msg::kNoDatabases when it is
// empty; prints msg::kCopyData with the cutoff of the default five days;
// then for each handle the configured tables (`run.settings.archive.tables`)
// in their order through mover::archiveTable, each up to its own cutoff
// (archiveCutoff of the run's start and its keepDays), pausing after each:
// one database after another in order, or, with `archive: {databases: N}`,
// up to N at once, each in a thread of its own whose lines begin with its
// name (parallel_databases.h). copyDataWith also returns what each table
// achieved, in the configuration's order. Once a signal asked the run to stop
// (base/stop_request.h), each database ends at its next page or chunk and
// no other begins; the run then prints its stop line (run_report.h).
void CopyData(const RunContext& run);
RunOutcome copyDataWith(const RunContext& run);

// The configured tables of one database in chunked mode, in their order,
// each up to its own cutoff counted back from `runStart`, with the run's
// pause after each: prints msg::kChunkedStart first and watches the
// settings' replicas.
std::vector<TableOutcome> archiveDatabaseChunked(const mover::DbHandle& db, base::SysTime runStart,
                                                 const ::config::ArchiveSettings& settings, const RunContext& run);


}  // namespace archive
