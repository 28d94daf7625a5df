// The connection a table's mover holds for all of that table's statements:
// the statements prepared once on it, and its write transactions.
//
// A write transaction runs with autocommit off (beginWrite(), traced.h)
// and commits with the run's lease row written last, on the same
// connection, when the run holds one (go_on.h). A connection whose state is
// no longer known (a failed COMMIT or ROLLBACK, autocommit not put back) is
// dropped: the server rolls back whatever it holds, and the next
// transaction takes another.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "client/pool.h"
#include "client/statement.h"
#include "mover/conflict_retry.h"
#include "mover/db_handle.h"
#include "mover/messages.h"

namespace mover {

class MoverConnection {
 public:
  explicit MoverConnection(const DbHandle& db) : db_(db) {}
  MoverConnection(const MoverConnection&) = delete;
  MoverConnection& operator=(const MoverConnection&) = delete;
  virtual ~MoverConnection() { release(false); }

  bool hasConnection() const { return conn_.has_value(); }
  // Takes the connection the table's statements run on, set up as the
  // mover needs it.
  virtual base::Status open() { return acquire(); }

  // On the connection, inside its open transaction or outside one: a
  // statement of a caller's own (copy_ledger.h), prepared once, its
  // statement-log entry at the handle's level.
  base::Result<uint64_t> run(const std::string& sql, std::span<const client::Param> params) {
    return execLogged(db_, sql, params);
  }
  base::Result<uint64_t> read(const std::string& sql, std::span<const client::Param> params,
                              client::RowReader& reader) {
    return query(db_, sql, params, reader);
  }

  // A write transaction on the connection held (an error without one);
  // `characteristics` as beginWrite() takes them.
  base::Status begin(std::string_view characteristics = {});
  base::Status commit() { return end("COMMIT"); }
  // Commits with the lease row written first, when the run holds a lease.
  // A lease that is not written as it must be rolls the transaction back;
  // mayGoOn() then says why the writes stop, and its answer is the error.
  base::Status commitWithLease();
  base::Status rollback() { return end("ROLLBACK"); }
  // Rolls back and returns `error`, with the rollback's own error if any.
  base::Error rolledBack(base::Error error);

 protected:
  // Takes a connection of the handle's pool in place of any held.
  base::Status acquire();
  // Closes the prepared statements and gives the connection back to the
  // pool; one still inside a transaction, or with `usable` false, is
  // closed instead.
  void release(bool usable);
  // Closes the connection, whatever it holds (an open transaction is
  // rolled back by the server).
  void dropConnection();

  bool inTransaction() const { return inTxn_; }
  // The connection held; null without one.
  client::Conn* conn() { return conn_ ? &*conn_ : nullptr; }
  // A text statement on it, not logged.
  base::Status text(std::string_view sql);

  // `sql` prepared on the connection once; when too many are held, an
  // insert other than the newest goes first (inserts of odd sizes, a last
  // page or a split, come and go), else the oldest. The pointer holds
  // until the next call.
  base::Result<client::Prepared*> prepared(std::string_view sql);
  // A prepared read or write, its statement-log entry at `logAt`'s level.
  base::Result<uint64_t> query(const DbHandle& logAt, std::string_view sql, std::span<const client::Param> params,
                               client::RowReader& reader, std::source_location where = std::source_location::current());
  base::Result<uint64_t> execLogged(const DbHandle& logAt, std::string_view sql,
                                    std::span<const client::Param> params,
                                    std::source_location where = std::source_location::current());

  // `keys` in parts of `perPart`, each in a transaction of its own that
  // `remove` fills (its rows' count is the result) and that commits with
  // the lease; a part is tried again whole on a conflict, as an undo of
  // this run's own writes, after an asked stop too. Opens the connection
  // when it has none. Returns the rows of every part.
  template <class Key, class Remove>
  base::Result<uint64_t> inTransactions(std::string_view table, std::span<const Key> keys, size_t perPart,
                                        Remove remove) {
    uint64_t rows = 0;
    for (size_t from = 0; from < keys.size(); from += perPart) {
      auto part = keys.subspan(from, std::min(perPart, keys.size() - from));
      auto done = withRetries(db_, table, std::string(msg::kUnitCleanup), true, [&]() -> base::Result<uint64_t> {
        if (!hasConnection()) {
          if (auto s = open(); !s.ok()) return s.error();
        }
        if (auto s = begin(); !s.ok()) return s.error();
        base::Result<uint64_t> filled = remove(part);
        if (!filled.ok()) return rolledBack(filled.error());
        if (auto s = commitWithLease(); !s.ok()) return s.error();
        return filled;
      });
      if (!done.ok()) return done.error();
      rows += done.value();
    }
    return rows;
  }

  const DbHandle& db_;

 private:
  base::Status end(std::string_view sql);
  size_t evicted() const;

  static constexpr size_t kMaxPrepared = 12;

  std::optional<client::Conn> conn_;
  bool inTxn_ = false;
  std::vector<client::Prepared> prepared_;  // on conn_; cleared before it goes
};

}  // namespace mover
