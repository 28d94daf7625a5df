// One archive run per database at a time, across processes and hosts.
//
// On a server of its own: a server-side advisory lock (GET_LOCK) named
// after the database that the handle's connections select, held on a
// connection of its own for as long as the database is being archived. On a
// cluster member (a Galera node, an ONLINE Group Replication member), where
// GET_LOCK is local to one node: a lease row that the cluster replicates
// (archive/lease.h), on a connection of its own too. Taking either writes no
// line and no statement-log entry.
//
// The lock is watched: it is what the run's movers ask whether they may go
// on (mover/go_on.h), before each chunk, each page's insert and the source
// delete; it answers in one round trip on its own connection whether it is
// still held (the lease is renewed at most every few seconds in that round
// trip). A lock whose connection was killed, timed out or broke, or whose
// lease another run took over, is lost for good: the run stops the database
// and says so. Once the process was asked to stop, the lock
// answers "stop" while still held: the movers end at their next boundary
// and undo what they may. The lock's connection keeps a session wait_timeout of a
// year, so that a long wait elsewhere in the run (a lagging replica) does
// not let the server drop it as idle.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "mover/db_handle.h"
#include "mover/go_on.h"
#include "archive/lease.h"
#include "client/statement.h"

namespace archive {


// The lock's name for a database: a fixed prefix and the name, within the
// 64 characters a lock name may have. A longer one, or one with a byte
// other than a-z, 0-9, '_', '-' and '$', ends in '#' and a hash of the
// exact name, so that names that differ only in case (CaseDb, casedb) get
// locks of their own on every server.
std::string lockName(const std::string& database);

struct TakenDatabase;
// A database taken for a run (TakenDatabase below).
TakenDatabase takeDatabase(const mover::DbHandle& db);

class DatabaseLock final : public mover::GoOn {
 public:
  // Tries the lock once without waiting, of the kind the server needs: an
  // empty lock (nullopt) when another run holds it, an error when it could
  // not be asked for (the lease's table not made included).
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

  // True for a cluster's lease, false for GET_LOCK.
  bool isLease() const { return lease_ != nullptr; }
  // The lease's owner, as its row names it ("" for GET_LOCK).
  std::string leaseOwner() const { return lease_ ? lease_->owner() : std::string(); }

  // Stop once the process was asked to end (base/stop_request.h), else
  // whether the lock is held. The undo of the run's own writes needs only
  // the lock.
  base::Status mayGoOn() override;
  bool stopped() const override;
  base::Status mayUndo() override { return held(); }
  // A lease's write (Lease::writeStatement); none for GET_LOCK.
  std::string leaseWrite() const override { return lease_ ? lease_->writeStatement() : std::string(); }

 private:
  friend TakenDatabase takeDatabase(const mover::DbHandle& db);
  // The lock of the database `db` on `conn` (moved into the lock when
  // taken): GET_LOCK, or for a cluster member the lease.
  struct Try;
  static base::Result<Try> takeOn(client::Conn& conn, const mover::DbHandle& db, bool lease);

  DatabaseLock(client::Conn conn, client::Prepared check, std::string name)
      : conn_(std::move(conn)), check_(std::move(check)), name_(std::move(name)) {}
  DatabaseLock(client::Conn conn, Lease lease, std::string name)
      : conn_(std::move(conn)), lease_(std::make_unique<Lease>(std::move(lease))), name_(std::move(name)) {}
  // Declared in this order so that the statement closes before its connection.
  std::optional<client::Conn> conn_;
  std::optional<client::Prepared> check_;
  std::unique_ptr<Lease> lease_;
  // The movers' workers may ask from their threads.
  std::unique_ptr<std::mutex> asking_ = std::make_unique<std::mutex>();
  std::string name_;
  bool lost_ = false;
};

// A database taken for a run: its lock, or the one line that says why the
// database is skipped (another run holds it; the lock could not be taken;
// the lock's table could not be made; the server takes no writes, asked
// after the lock and, on a cluster, before it, since taking a lease is a
// write). Nothing of the database is read before.
struct TakenDatabase {
  std::optional<DatabaseLock> lock;
  std::string skipLine;  // without the lock: the one line that says why
  std::string skipWhy;   // and the reason as the summary names it (msg::kSkipHeld, ...)
};

}  // namespace archive
