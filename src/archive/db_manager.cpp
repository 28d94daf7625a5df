#include "archive/db_manager.h"

#include <cstdio>
#include <ctime>
#include <source_location>

#include "base/fatal.h"
#include "base/log_line.h"
#include "base/message.h"
#include "base/output.h"
#include "base/stop_request.h"
#include "mover/archived_tables.h"
#include "mover/binlog_format.h"
#include "mover/chunked_archiver.h"
#include "mover/cluster_throttle.h"
#include "mover/copy_data.h"
#include "mover/copy_ledger.h"
#include "mover/replica_watch.h"
#include "mover/table_archive.h"
#include "archive/db_lock.h"
#include "archive/messages.h"
#include "archive/connect_settings.h"
#include "archive/parallel_databases.h"
#include "archive/run_report.h"
#include "archive/settings_notes.h"

namespace archive {

namespace {

constexpr const char* kConfigFile = "db_config.yml";

// The message entry of a failed open, then the fatal stop; without its
// trace when the section's own values make no login (`configuration`).
[[noreturn]] void openFailed(const std::string& error, const std::source_location& where,
                             bool configuration = false) {
  namespace c = base::colour;
  const std::string location = std::string(where.file_name()) + ":" + std::to_string(where.line());
  base::writeLogLine(base::fill(msg::kOpenFailedEntry, {{"magenta", base::colourCode(c::Magenta)},
                                                        {"where", location},
                                                        {"reset", base::colourCode(c::Reset)},
                                                        {"red", base::colourCode(c::Red)},
                                                        {"message", base::fill(msg::kOpenFailed, {{"error", error}})}}));
  if (configuration) base::configurationStop(error);
  base::fatalStop(error);
}

// The watch of a chunked run's settings: null when no replica is listed;
// an error when replicas are listed but the section to ask them with (its
// login) cannot be had from the run's configuration.
base::Result<std::unique_ptr<mover::ReplicaWatch>> watchReplicas(const ::config::ArchiveSettings& settings,
                                                                  const RunContext& run) {
  if (settings.replicas.empty()) return std::unique_ptr<mover::ReplicaWatch>();
  auto selected = run.section();
  if (!selected.ok()) return selected.error();
  return std::make_unique<mover::ReplicaWatch>(settings.replicas,
                                               replicaOpener(*selected.value(), run.settings.connect),
                                               settings.maxReplicaLag, *run.clock,
                                               std::chrono::seconds(settings.maxReplicaWait));
}

// A database whose lock was lost: one line, and the tables not archived
// count as left, for the exit status, the summary and the metrics.
void stopLostDatabase(DatabaseOutcome& db, const std::vector<::config::TableSetting>& configured) {
  base::printLine(base::fill(msg::kLockLost, {{"database", db.name}}));
  mover::leaveTheRest(db.tables, configured);
}

// A database that a stop asked of the run ended: the tables not begun count
// as left, for the exit status, the stop line and the metrics.
void stopAskedDatabase(DatabaseOutcome& db, const std::vector<::config::TableSetting>& configured) {
  db.begun = db.tables.size();
  mover::leaveTheRest(db.tables, configured);
  db.stopped = db.begun < db.tables.size();
  for (const TableOutcome& t : db.tables) db.stopped = db.stopped || t.stopped;
}

// The configured tables of a database in their order, each up to its own
// cutoff, in chunks as `plan` says (paged when null), with the run's pause
// after each; none more once the writes may not go on (a lost lock).
std::vector<TableOutcome> archiveTables(const mover::DbHandle& db, const RunContext& run,
                                        const std::vector<::config::TableSetting>& configured,
                                        base::SysTime runStart, const mover::ChunkPlan* plan) {
  std::vector<TableOutcome> tables;
  for (const ::config::TableSetting& table : configured) {
    if (!mover::mayGoOn(db).ok()) break;
    tables.push_back(mover::archiveTable(db, table, archiveCutoff(runStart, table.keepDays), plan));
    if (mover::toldToStop(db)) break;
    run.clock->sleepFor(run.tablePause);
  }
  return tables;
}

}  // namespace

mover::OpenReplica replicaOpener(::config::ConnectInfo login, ConnectSettings settings) {
  // The section's TLS settings and timeouts too: the replica is asked as
  // its primary is.
  return [login = std::move(login), settings = std::move(settings)](const ::config::ReplicaAddress& address)
             -> base::Result<std::shared_ptr<client::Pool>> {
    return client::Pool::open(client::ConnectParams{address.host, address.port, login.Name,
                                                    settings.password(login), "", settings.tls, settings.timeouts});
  };
}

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

void _loadConfig(RunContext& run) {
  auto loaded = ::config::readConfigFile(kConfigFile);
  if (!loaded.ok()) base::configurationStop(loaded.message());
  _useConfig(run, std::move(loaded.value()));
}

void _useConfig(RunContext& run, ::config::Config loaded) {
  const base::ScopedOutput out = useOutput(run);
  run.config = std::move(loaded);
  auto selected = run.section();
  if (!selected.ok()) base::configurationStop(selected.message());
  const ::config::ConnectInfo& info = *selected.value();
  // Typos are named before anything is opened; the run goes on without them.
  for (const std::string& warning : info.Ignored.warnings) base::printErr(warning + "\n");
  if (auto st = ::config::checkDatabaseList(info, run.config->Env); !st.ok()) base::configurationStop(st.message());
  auto connect = connectSettingsOf(info);
  if (!connect.ok()) base::configurationStop(connect.message());
  // Checked before any connection, so that the start-up probe stops on a
  // bad `archive:` key rather than the first daily run; defaults in place
  // of settings that cannot be had would archive unwatched and in the
  // wrong mode.
  auto archive = ::config::archiveSettings(info);
  if (!archive.ok()) base::configurationStop(archive.message());
  if (!run.modeOverride.empty()) {
    auto mode = ::config::parseArchiveMode(run.modeOverride);
    if (!mode.ok()) base::configurationStop(mode.message());
    archive->mode = mode.value();
  }
  run.settings = RunSettings{std::move(archive.value()), std::move(connect.value())};
}

std::string _getDbConnectUrl(const ::config::ConnectInfo& configInfo, const std::string& dbName) {
  return configInfo.Name + ":" + configInfo.Password + "@tcp(" + configInfo.Host + ":" +
         configInfo.Port + ")/" + escapedDatabaseName(dbName) + "?charset=utf8mb4&parseTime=True&loc=Local";
}

void _goConnectDB(RunContext& run) {
  const base::ScopedOutput out = useOutput(run);
  auto selected = run.section();
  if (!selected.ok()) base::configurationStop(selected.message());
  const ::config::ConnectInfo& info = *selected.value();
  for (const std::string& name : info.Dbs) {
    auto params = connectParamsOf(info, name, run.settings.connect);
    if (!params.ok()) openFailed(params.message(), std::source_location::current(), true);
    auto pool = client::Pool::open(params.value());
    if (!pool.ok()) openFailed(pool.message(), std::source_location::current());
    run.dbList.emplace_back(std::move(pool.value()), name);
  }
  base::printLine(msg::kConnected);
}

void ConnectDB(RunContext& run) {
  _loadConfig(run);
  _goConnectDB(run);
}

void DisconnectDB(RunContext& run) {
  const base::ScopedOutput out = useOutput(run);
  for (mover::DbHandle& handle : run.dbList) handle.pool().close();
  run.dbList.clear();
  base::printLine(msg::kDisconnected);
}

base::SysTime archiveCutoff(base::SysTime now, int keepDays) {
  using namespace std::chrono;
  base::CivilTime local = base::toLocal(now - hours(24) * keepDays);
  return sys_days(year_month_day(year(local.year), month(static_cast<unsigned>(local.month)),
                                 day(static_cast<unsigned>(local.day))));
}

std::vector<TableOutcome> archiveDatabaseChunked(const mover::DbHandle& db, base::SysTime runStart,
                                                 const ::config::ArchiveSettings& settings, const RunContext& run) {
  base::printLine(
      base::fill(msg::kChunkedStart, {{"database", db.name()}, {"rows", std::to_string(settings.chunkRows)}}));
  auto watch = watchReplicas(settings, run);
  if (!watch.ok()) {
    base::printLine(base::fill(msg::kReplicasUnwatched, {{"database", db.name()}, {"error", watch.message()}}));
    std::vector<TableOutcome> none;
    mover::leaveTheRest(none, settings.tables);
    return none;
  }
  mover::ChunkPlan plan;
  plan.chunkRows = settings.chunkRows;
  plan.workers = chunkWorkers(db, settings.workers);
  plan.replicas = watch.value().get();
  std::optional<mover::LoadThrottle> load;
  if (settings.maxThreadsRunning > 0)
    plan.load = &load.emplace(db.pool(), settings.maxThreadsRunning, *run.clock,
                              std::chrono::seconds(settings.maxReplicaWait));
  std::unique_ptr<mover::ClusterStatus> clusterStatus;
  std::optional<mover::ClusterThrottle> cluster;
  if (settings.maxClusterQueue > 0) {
    clusterStatus = mover::serverClusterStatus(db.pool());
    // A server that is no member has no queues to wait for; a look that
    // fails is tried again before each chunk, as the throttle does.
    auto first = clusterStatus->look();
    if (first.ok() && first.value().kind == mover::ClusterLook::Kind::None)
      base::printLine(base::fill(msg::kNotClusterMember, {{"database", db.name()}}));
    else
      plan.cluster = &cluster.emplace(*clusterStatus, settings.maxClusterQueue, *run.clock,
                                      std::chrono::seconds(settings.maxReplicaWait));
  }
  plan.clock = run.clock;
  return archiveTables(db, run, settings.tables, runStart, &plan);
}

void CopyData(const RunContext& run) { (void)copyDataWith(run); }

namespace {

// The database's ledger of unsettled copies: made when missing in the paged
// mode, which writes it; the chunked mode only settles what a paged run
// left there. A ledger that cannot be made is named once, with what an
// administrator can run, and the run goes on without it.
mover::DbHandle withLedger(const mover::DbHandle& db, bool paged) {
  auto ready = mover::prepareLedger(db, paged);
  if (ready.ok()) return db.withLedger();
  if (paged)
    base::printLine(base::fill(msg::kLedgerNotMade,
                               {{"database", db.name()},
                                {"error", ready.message()},
                                {"statement", mover::ledgerCreateStatement(db.pool().databaseName())}}));
  return db;
}

// One database of the run under its lock: its configured tables in the
// run's mode, or nothing when another run holds it.
DatabaseOutcome archiveDatabase(const mover::DbHandle& handle, base::SysTime runStart, const RunContext& context) {
  const ::config::ArchiveSettings& settings = context.settings.archive;
  DatabaseOutcome db;
  db.name = handle.name();
  if (base::stopRequested()) {
    stopAskedDatabase(db, settings.tables);
    return db;
  }
  // Held until the database is done: no other run archives it meanwhile.
  TakenDatabase taken = takeDatabase(handle);
  if (!taken.lock) {
    db.skipped = true;
    db.skipWhy = taken.skipWhy;
    base::printLine(taken.skipLine);
    return db;
  }
  DatabaseLock& held = *taken.lock;
  const bool chunked = settings.mode == ::config::ArchiveMode::Chunked;
  // The binary log's format, asked once: the chunks' workers and every
  // mover's isolation level depend on it.
  const mover::DbHandle locked =
      withLedger(handle.withGoOn(held).withLogsStatements(mover::logsStatements(handle)), !chunked);
  db.tables = chunked
                  ? archiveDatabaseChunked(locked, runStart, settings, context)
                  : archiveTables(locked, context, settings.tables, runStart, nullptr);
  if (held.lost()) stopLostDatabase(db, settings.tables);
  else if (base::stopRequested()) stopAskedDatabase(db, settings.tables);
  return db;
}

}  // namespace

std::string noDatabasesMessage(const RunContext& run) {
  std::string message(msg::kNoDatabases);
  auto selected = run.section();
  if (selected.ok() && selected.value()->Dbs.empty())
    message += "\n" + ::config::noDatabasesText(run.config->Env);
  return message;
}

RunOutcome copyDataWith(const RunContext& context) {
  const base::ScopedOutput out = useOutput(context);
  if (context.dbList.empty()) base::fatalStop(noDatabasesMessage(context));
  RunOutcome run;
  run.started = context.clock->now();
  run.tables.clear();
  for (const ::config::TableSetting& table : context.settings.archive.tables) run.tables.push_back(table.name);
  // One moment for the whole run: every table's cutoff is counted back from it.
  const base::SysTime runStart = context.clock->now();
  base::printLine(base::fill(msg::kCopyData, {{"cutoff", mover::cutoffText(archiveCutoff(runStart))}}));
  noteUnusedSettings(context);

  // Each database on its own handle (its own pool) and under its own lock;
  // the outcomes keep the configuration's order whatever order they end in.
  std::vector<std::string> names;
  for (const mover::DbHandle& handle : context.dbList) names.push_back(handle.name());
  run.databases.resize(names.size());
  forEachDatabase(names, context.settings.archive.databases, *context.output, [&](size_t i) {
    run.databases[i] = archiveDatabase(context.dbList[i], runStart, context);
  });
  run.ended = context.clock->now();
  if (base::stopRequested()) {
    run.stoppedBy = base::stopSignal();
    base::printLine(stopLine(run));
  }
  return run;
}

}  // namespace archive
