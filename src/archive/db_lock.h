// One archive run per database at a time, across processes and hosts: a
// server-side advisory lock (GET_LOCK) named after the database that the
// handle's connections select, held on a
// connection of its own for as long as the database is being archived.
// Taking it writes no line and no statement-log entry.
//
// The lock is watched: it is what the run's movers ask whether they may go
// on (mover/go_on.h), before each chunk, each page's insert and the source
// delete; it answers in one round trip on its own connection whether that
// connection still holds it. A lock whose
// connection was killed, timed out or broke is lost for good: the run stops
// the database and says so. The lock's connection keeps a session
// wait_timeout of a year, so that a long wait elsewhere in the run (a
// lagging replica) does not let the server drop it as idle.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "mover/db_handle.h"
#include "mover/go_on.h"
#include "client/statement.h"

namespace archive {


// The lock's name for a database: a fixed prefix and the name, within the
// 64 characters a lock name may have. A longer one, or one with a byte
// other than a-z, 0-9, '_', '-' and '$', ends in '#' and a hash of the
// exact name, so that names that differ only in case (CaseDb, casedb) get
// locks of their own on every server.
std::string lockName(const std::string& database);

class DatabaseLock final : public mover::GoOn {
 public:
  // Tries the lock once without waiting: an empty lock (nullopt) when
  // another session holds it, an error when it could not be asked for.
  static base::Result<std::optional<DatabaseLock>> tryTake(const mover::DbHandle& db);

  DatabaseLock(DatabaseLock&&) noexcept = default;
  DatabaseLock& operator=(DatabaseLock&&) noexcept = default;
  // Releases the lock by closing its connection.
  ~DatabaseLock();

  // Asks the server whether the lock's connection still holds the lock:
  // OK when it does; an error when it does not, or when the question could
  // not be answered (the connection was killed or broke). Once it has
  // failed the lock counts as lost and is not asked again.
  base::Status held();
  bool lost() const { return lost_; }

  base::Status mayGoOn() override { return held(); }
  bool stopped() const override { return lost(); }

 private:
  DatabaseLock(client::Conn conn, client::Prepared check, std::string name)
      : conn_(std::move(conn)), check_(std::move(check)), name_(std::move(name)) {}
  // Declared in this order so that the statement closes before its connection.
  std::optional<client::Conn> conn_;
  std::optional<client::Prepared> check_;
  std::string name_;
  bool lost_ = false;
};

}  // namespace archive
