// A database handle of the connection list: one database's connection pool
// and the statement-log level at which statements on it run.
#pragma once

#include <memory>
#include <string>

#include "client/pool.h"
#include "stmtlog/statement_log.h"

namespace archive {

class DbHandle {
 public:
  DbHandle(std::shared_ptr<client::Pool> pool, std::string name = {},
           stmtlog::Level level = stmtlog::Level::Warn)
      : pool_(std::move(pool)), name_(std::move(name)), level_(level) {}

  // The same handle (same connections, same settings) at level info, so that
  // every statement on it leaves an entry.
  DbHandle debug() const { return DbHandle(pool_, name_, stmtlog::Level::Info); }

  client::Pool& pool() const { return *pool_; }
  // The database name as the configuration lists it.
  const std::string& name() const { return name_; }
  stmtlog::Level level() const { return level_; }
  // Inserts end with RETURNING (the server named itself MariaDB 10.5+).
  bool returning() const { return pool_->supportsReturning(); }

 private:
  std::shared_ptr<client::Pool> pool_;
  std::string name_;
  stmtlog::Level level_;
};

}  // namespace archive
