// The connection set and the archive run: the loaded configuration, the
// connection list, and the operations that fill it, use it and empty it.
//
// The state is shared by the start-up probe and the daily runs; only one of
// them uses it at a time (the caller serializes runs).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/local_time.h"
#include "config/db_config.h"
#include "archive/db_handle.h"
#include "archive/outcome.h"

namespace archive {

// The configuration loaded last, and the open handles in `dbs` order.
extern std::optional<::config::Config> config;
extern std::vector<DbHandle> dbList;

// Reads db_config.yml from the working directory into `config`; a read or
// decode error is a fatal stop.
void _loadConfig();

// Name:Password@tcp(Host:Port)/dbName?charset=utf8mb4&parseTime=True&loc=Local,
// with "%", "?" and "/" of dbName percent-escaped (escapedDatabaseName), so
// that the name the connection selects is the name as written.
std::string _getDbConnectUrl(const ::config::ConnectInfo& configInfo, const std::string& dbName);
std::string escapedDatabaseName(const std::string& dbName);

// Selects the environment of `config` and opens one handle per database in
// order, each with the section's TLS settings and timeouts
// (connect_settings.h), appending to
// dbList; prints "Connect to DB success". Any failure is a message entry
// (for a failed open) and a fatal stop.
void _goConnectDB();

// _loadConfig, then _goConnectDB.
void ConnectDB();

// Closes every handle's pool in order, empties dbList, prints
// "Disconnect to DB success".
void DisconnectDB();

// How a run reads the time and pauses; the product uses the real clock.
struct RunEnv {
  base::Clock* clock = &base::realClock();
  std::chrono::milliseconds tablePause{2000};
  // db-archiver-once --mode: "paged" or "chunked" for this run, in place of
  // the configuration's archive mode; empty keeps the configuration's.
  std::string modeOverride;
};

// The archive cutoff for a run at `now`: the local date of now minus 120
// hours, as midnight of that date in UTC.
base::SysTime archiveCutoff(base::SysTime now);

// One archive run over dbList: fatal stop "dbList is nil" when it is empty;
// prints "Copy data from <cutoff> +0000 UTC"; then for each handle in order
// the five table archivers, pausing after each.
// copyDataWith also returns what each table achieved.
void CopyData();
RunOutcome copyDataWith(const RunEnv& env);

}  // namespace archive
