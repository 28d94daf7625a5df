// One archive run per database at a time, across processes and hosts: a
// server-side advisory lock (GET_LOCK) named after the database that the
// handle's connections select, held on a
// connection of its own for as long as the database is being archived.
// Taking it writes no line and no statement-log entry.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "archive/db_handle.h"

namespace archive {

// The lock's name for a database: a fixed prefix and the name, within the
// 64 characters a lock name may have (a longer one ends in a hash of the
// whole name).
std::string lockName(const std::string& database);

class DatabaseLock {
 public:
  // Tries the lock once without waiting: an empty lock (nullopt) when
  // another session holds it, an error when it could not be asked for.
  static base::Result<std::optional<DatabaseLock>> tryTake(const DbHandle& db);

  DatabaseLock(DatabaseLock&&) noexcept = default;
  DatabaseLock& operator=(DatabaseLock&&) noexcept = default;
  // Releases the lock by closing its connection.
  ~DatabaseLock();

 private:
  explicit DatabaseLock(client::Conn conn) : conn_(std::move(conn)) {}
  std::optional<client::Conn> conn_;
};

}  // namespace archive
