// A cluster's lock of a database: a row of the table db_archiver_lock in the
// database itself, which the cluster (Galera, Group Replication) replicates
// as it does every row, where GET_LOCK is local to the node that took it.
//
// The row names the run that owns it and when its lease ends. It is taken
// by an update that succeeds only when no other run owns a lease that has
// not ended; renewed by its owner only, at most every kRenewEvery, for
// kLeaseLength (a run whose lease was taken over never takes it back);
// checked in one read otherwise; and released at the end (its lease
// ended). Two
// runs taking it on two nodes at once conflict in the cluster's
// certification: one of them finds it held. A run that died leaves a lease
// that ends, and the next run takes it over.
//
// Every write transaction of the run also writes the row
// (writeStatement()), so that two runs on two nodes always conflict in
// certification instead of committing side by side, and a run whose lease
// was taken over commits nothing more.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/result.h"
#include "client/pool.h"

namespace archive {

class Lease {
 public:
  static constexpr std::string_view kTable = "db_archiver_lock";
  static constexpr std::chrono::seconds kLeaseLength{300};
  static constexpr std::chrono::seconds kRenewEvery{10};

  // What an administrator runs to make the table in `database` for a login
  // that may not make it.
  static std::string createStatement(const std::string& database);

  struct Attempt;
  // Makes the table in the connection's database when it is missing, then
  // tries the lease named `name` once: taken; not taken (another run owns
  // it, or is writing its row this moment: neither lease nor tableError);
  // the login may not make the table (tableError, the server's text); an
  // error when the server could not be asked.
  static base::Result<Attempt> take(client::Conn& conn, const std::string& name);

  // OK while this run owns the lease (renewing it when due); an error once
  // another run took it over or the server could not be asked.
  base::Status hold(client::Conn& conn);
  // Ends the lease, if this run still owns it; errors are dropped (the
  // lease then ends by itself).
  void release(client::Conn& conn);

  // The statement every write transaction of the run runs last before its
  // commit, in the database the connection selects: it changes exactly one
  // row while the run owns the lease, none once it does not.
  std::string writeStatement() const;
  const std::string& owner() const { return owner_; }

 private:
  Lease(std::string name, std::string owner) : name_(std::move(name)), owner_(std::move(owner)) {}
  base::Result<uint64_t> renew(client::Conn& conn);

  std::string name_;
  std::string owner_;
  std::chrono::steady_clock::time_point renewed_ = std::chrono::steady_clock::now();
};

struct Lease::Attempt {
  std::optional<Lease> lease;  // taken
  std::string tableError;      // the table could not be made: the server's text
};

}  // namespace archive
