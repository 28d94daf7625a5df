// A database handle of the connection list: one database's connection pool,
// the statement-log level at which statements on it run, the runner the
// statements go through (the default one unless a test gave another), and,
// during a run, the database lock that the run holds (db_lock.h).
#pragma once

#include <memory>
#include <string>

#include "archive/statement_runner.h"
#include "client/pool.h"
#include "stmtlog/statement_log.h"

namespace archive {

class DatabaseLock;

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

  // The same handle carrying the run's lock of its database, which must
  // outlive it: the archivers check it before they write (checkLock).
  DbHandle withLock(DatabaseLock& lock) const {
    DbHandle h = *this;
    h.lock_ = &lock;
    return h;
  }

  client::Pool& pool() const { return *pool_; }
  // The database name as the configuration lists it.
  const std::string& name() const { return name_; }
  stmtlog::Level level() const { return level_; }
  // Inserts end with RETURNING (the server named itself MariaDB 10.5+).
  bool returning() const { return pool_->supportsReturning(); }
  StatementRunner& runner() const { return *runner_; }
  // The run's lock of the database; null outside a run (tests, dry run).
  DatabaseLock* lock() const { return lock_; }

 private:
  std::shared_ptr<client::Pool> pool_;
  std::string name_;
  stmtlog::Level level_;
  StatementRunner* runner_ = &defaultRunner();
  DatabaseLock* lock_ = nullptr;
};

}  // namespace archive
