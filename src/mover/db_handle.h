// A database handle of the connection list: one database's connection pool,
// the statement-log level at which statements on it run, the runner the
// statements go through (the default one unless a test gave another), and,
// when it runs within something that may stop it, whom to ask whether the
// writes may go on (go_on.h), and whether the database's ledger of
// unsettled copies is there (copy_ledger.h).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "mover/go_on.h"
#include "mover/statement_runner.h"
#include "client/pool.h"
#include "stmtlog/statement_log.h"

namespace mover {

class DbHandle {
 public:
  DbHandle(std::shared_ptr<client::Pool> pool, std::string name = {},
           stmtlog::Level level = stmtlog::Level::Warn)
      : pool_(std::move(pool)), name_(std::move(name)), level_(level) {}

  // The same handle (same connections, same settings) at level info, so that
  // every statement on it leaves an entry.
  DbHandle debug() const {
    DbHandle h = *this;
    h.level_ = stmtlog::Level::Info;
    return h;
  }
  // The same handle with its statements going through `runner`, which must
  // outlive it.
  DbHandle withRunner(StatementRunner& runner) const {
    DbHandle h = *this;
    h.runner_ = &runner;
    return h;
  }

  // The same handle asking `goOn`, which must outlive it, before each write
  // (mayGoOn below).
  DbHandle withGoOn(GoOn& goOn) const {
    DbHandle h = *this;
    h.goOn_ = &goOn;
    return h;
  }

  // The same handle carrying whether its primary logs statements
  // (binlog_format.h), asked once for the database; none: not asked, and
  // each mover asks on its own connection.
  DbHandle withLogsStatements(std::optional<bool> logs) const {
    DbHandle h = *this;
    h.logsStatements_ = logs;
    return h;
  }

  // The same handle recording the paged mode's copies in the database's
  // ledger, which is there (copy_ledger.h).
  DbHandle withLedger() const {
    DbHandle h = *this;
    h.ledger_ = true;
    return h;
  }

  client::Pool& pool() const { return *pool_; }
  // The database name as the configuration lists it.
  const std::string& name() const { return name_; }
  stmtlog::Level level() const { return level_; }
  // Inserts end with RETURNING (the server named itself MariaDB 10.5+).
  bool returning() const { return pool_->supportsReturning(); }
  StatementRunner& runner() const { return *runner_; }
  // Whom the writes ask; null when nothing may stop them (tests, dry run).
  GoOn* goOn() const { return goOn_; }
  std::optional<bool> logsStatements() const { return logsStatements_; }
  // Whether the database's ledger is there for the movers to use.
  bool ledger() const { return ledger_; }

 private:
  std::shared_ptr<client::Pool> pool_;
  std::string name_;
  stmtlog::Level level_;
  StatementRunner* runner_ = &defaultRunner();
  GoOn* goOn_ = nullptr;
  std::optional<bool> logsStatements_;
  bool ledger_ = false;
};

// OK when `db` has no one to ask or may go on; the movers stop writing at
// an error.
inline base::Status mayGoOn(const DbHandle& db) { return db.goOn() ? db.goOn()->mayGoOn() : base::Status(); }
// True when `db` was told to stop.
inline bool toldToStop(const DbHandle& db) { return db.goOn() && db.goOn()->stopped(); }
// OK when `db` has no one to ask or its mover may undo its own writes after
// a stop (GoOn::mayUndo).
inline base::Status mayUndo(const DbHandle& db) { return db.goOn() ? db.goOn()->mayUndo() : base::Status(); }
// True when `db` was told to stop and may still undo: the stop was asked for
// (the process is ending), not forced by a lost hold.
inline bool stopAsked(const DbHandle& db) { return toldToStop(db) && mayUndo(db).ok(); }

}  // namespace mover
