#include "archive/db_manager.h"

#include <cstdio>
#include <ctime>
#include <source_location>

#include "base/fatal.h"
#include "base/log_line.h"
#include "base/output.h"
#include "archive/archived_tables.h"
#include "archive/chunked_archiver.h"
#include "archive/copy_data.h"
#include "archive/db_lock.h"
#include "archive/messages.h"
#include "archive/connect_settings.h"

namespace archive {

std::optional<::config::Config> config;
std::vector<DbHandle> dbList;

namespace {

constexpr const char* kConfigFile = "db_config.yml";

// The message entry of a failed open, then the fatal stop.
[[noreturn]] void openFailed(const std::string& error, const std::source_location& where) {
  namespace c = base::colour;
  std::string entry;
  entry.append(c::Magenta).append(where.file_name()).append(":").append(std::to_string(where.line()));
  entry.append("\n").append(c::Reset).append(c::Red).append("[error] ").append(c::Reset);
  entry.append(msg::format(msg::kOpenFailed, error.c_str()));
  base::writeLogLine(entry);
  base::fatalStop(error);
}

// The archive settings of a run: the selected section's `archive:` key of
// the loaded configuration (the defaults when none is loaded), with the
// run's mode override in its place when one is given. A value that is not
// valid is a fatal stop.
::config::ArchiveSettings runArchiveSettings(const RunEnv& env) {
  ::config::ArchiveSettings settings;
  if (config) {
    // Defaults in place of settings that cannot be had would archive
    // unwatched and in the wrong mode.
    auto selected = ::config::selectEnvironment(&*config);
    if (!selected.ok()) base::fatalStop(selected.message());
    auto read = ::config::archiveSettings(*selected.value());
    if (!read.ok()) base::fatalStop(read.message());
    settings = std::move(read.value());
  }
  if (!env.modeOverride.empty()) {
    auto mode = ::config::parseArchiveMode(env.modeOverride);
    if (!mode.ok()) base::fatalStop(mode.message());
    settings.mode = mode.value();
  }
  return settings;
}

// A database whose lock was lost: one line, and the tables not archived
// count as left, for the exit status, the summary and the metrics.
void stopLostDatabase(DatabaseOutcome& db) {
  base::printLine(msg::format(msg::kLockLost, db.name.c_str()));
  leaveTheRest(db.tables);
}

}  // namespace

std::string escapedDatabaseName(const std::string& dbName) {
  // The reader of the string percent-decodes the name, ends it at "?" and
  // refuses a "/": escaped here, these characters reach the server (or the
  // refusal) exactly as the configuration writes them.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(dbName.size());
  for (char c : dbName) {
    if (c == '%' || c == '?' || c == '/') {
      const auto byte = static_cast<unsigned char>(c);
      out.append({'%', kHex[byte >> 4], kHex[byte & 0xF]});
    } else {
      out += c;
    }
  }
  return out;
}

void _loadConfig() {
  auto loaded = ::config::readConfigFile(kConfigFile);
  if (!loaded.ok()) base::fatalStop(loaded.message());
  config = std::move(loaded.value());
}

std::string _getDbConnectUrl(const ::config::ConnectInfo& configInfo, const std::string& dbName) {
  return configInfo.Name + ":" + configInfo.Password + "@tcp(" + configInfo.Host + ":" +
         configInfo.Port + ")/" + escapedDatabaseName(dbName) + "?charset=utf8mb4&parseTime=True&loc=Local";
}

void _goConnectDB() {
  auto selected = ::config::selectEnvironment(config ? &*config : nullptr);
  if (!selected.ok()) base::fatalStop(selected.message());
  const ::config::ConnectInfo& info = *selected.value();
  auto settings = connectSettingsOf(info);
  if (!settings.ok()) base::fatalStop(settings.message());
  // Checked here too, so that the start-up probe stops on a bad `archive:`
  // key rather than the first daily run.
  if (auto archive = ::config::archiveSettings(info); !archive.ok()) base::fatalStop(archive.message());
  for (const std::string& name : info.Dbs) {
    auto pool = client::Pool::open(_getDbConnectUrl(info, name), settings->tls, settings->timeouts);
    if (!pool.ok()) openFailed(pool.message(), std::source_location::current());
    dbList.emplace_back(std::move(pool.value()), name);
  }
  base::printLine(msg::kConnected);
}

void ConnectDB() {
  _loadConfig();
  _goConnectDB();
}

void DisconnectDB() {
  for (DbHandle& handle : dbList) handle.pool().close();
  dbList.clear();
  base::printLine(msg::kDisconnected);
}

base::SysTime archiveCutoff(base::SysTime now) {
  using namespace std::chrono;
  base::CivilTime local = base::toLocal(now - hours(120));
  return sys_days(year_month_day(year(local.year), month(static_cast<unsigned>(local.month)),
                                 day(static_cast<unsigned>(local.day))));
}

void CopyData() { (void)copyDataWith(RunEnv{}); }

RunOutcome copyDataWith(const RunEnv& env) {
  if (dbList.empty()) base::fatalStop(msg::kNoDatabases);
  RunOutcome run;
  run.started = env.clock->now();
  base::SysTime cutoff = archiveCutoff(env.clock->now());
  base::printLine(msg::format(msg::kCopyData, cutoffText(cutoff).c_str()));
  const ::config::ArchiveSettings settings = runArchiveSettings(env);

  using Archiver = TableOutcome (*)(const DbHandle&, base::SysTime);
  static constexpr Archiver archivers[] = {copyOrders, copyPayDetails, copyUserMoneyDetails,
                                           copyDiscSpinningRecord, copyCashOut};
  for (const DbHandle& handle : dbList) {
    DatabaseOutcome& db = run.databases.emplace_back();
    db.name = handle.name();
    // Held until the database is done: no other run archives it meanwhile.
    auto lock = DatabaseLock::tryTake(handle);
    if (!lock.ok() || !lock.value()) {
      db.skipped = true;
      base::printLine(lock.ok() ? msg::format(msg::kDatabaseHeld, handle.name().c_str())
                                : msg::format(msg::kDatabaseLockFailed, handle.name().c_str(), lock.message().c_str()));
      continue;
    }
    DatabaseLock& held = *lock.value();
    const DbHandle locked = handle.withLock(held);
    if (settings.mode == ::config::ArchiveMode::Chunked) {
      db.tables = archiveDatabaseChunked(locked, cutoff, settings, env);
    } else {
      for (Archiver archive : archivers) {
        if (!checkLock(locked).ok()) break;
        db.tables.push_back(archive(locked, cutoff));
        if (held.lost()) break;
        env.clock->sleepFor(env.tablePause);
      }
    }
    if (held.lost()) stopLostDatabase(db);
  }
  run.ended = env.clock->now();
  return run;
}

}  // namespace archive
