/*
 * Holds one pooled connection, the statements prepared on it and the flag that says a write
 * transaction is open. begin() sets the flag and end(), behind both commit and rollback, clears
 * it; release() reads it to decide whether the connection may go back to the pool. query() and
 * execLogged() find or prepare their statement through prepared() and log the outcome, failed or
 * not. A connection must be acquired first, or the calls return an error.
 */
#include "mover/mover_connection.h"

#include <string>
#include <utility>

#include "base/message.h"
#include "mover/go_on.h"
#include "mover/messages.h"
#include "mover/traced.h"
#include "stmtlog/statement_log.h"

namespace mover {

base::Status MoverConnection::acquire() {
  release(true);
  auto conn = db_.runner().acquire(db_.pool());
  if (!conn.ok()) return conn.error();
  conn_.emplace(std::move(conn.value()));
  return {};
}

void MoverConnection::release(bool usable) {
  prepared_.clear();
  // An open transaction overrides `usable`: the pool must not hand out a connection that still
  // holds locks and unsaved writes.
  if (conn_ && (inTxn_ || !usable)) conn_->discard();
  conn_.reset();
  inTxn_ = false;
}

void MoverConnection::dropConnection() { release(false); }

base::Status MoverConnection::text(std::string_view sql) {
  if (!conn_) return base::Error{std::string(msg::kMoverUnconnected)};
  return db_.runner().text(*conn_, sql);
}

base::Status MoverConnection::begin(std::string_view characteristics) {
  if (!conn_) return base::Error{std::string(msg::kMoverUnconnected)};
  if (auto s = beginWrite(db_.runner(), *conn_, characteristics); !s.ok()) {
    // After a failed start the session's settings are uncertain, so the connection is not kept for
    // a next try.
    dropConnection();
    return s;
  }
  inTxn_ = true;
  return {};
}

base::Status MoverConnection::commitWithLease() {
  const std::string lease = db_.goOn() ? db_.goOn()->leaseWrite() : std::string();
  if (!lease.empty()) {
    auto wrote = conn_ ? db_.runner().exec(*conn_, lease, {})
                       : base::Result<uint64_t>(base::Error{std::string(msg::kMoverUnconnected)});
    // Exactly one row must change. If the write succeeds with 0 rows, the error is
    // kLeaseNotWritten with {rows} 0; a failed write keeps its own error.
    if (!wrote.ok() || wrote.value() != 1) {
      base::Error error = wrote.ok() ? base::Error{base::fill(msg::kLeaseNotWritten,
                                                              {{"rows", std::to_string(wrote.value())}})}
                                     : wrote.error();
      // The rollback comes before mayGoOn(), so the transaction is ended whichever error is
      // returned. When mayGoOn() finds no reason to stop, the lease error itself goes back.
      error = rolledBack(std::move(error));
      if (auto held = mayGoOn(db_); !held.ok()) return held.error();
      return error;
    }
  }
  return commit();
}

base::Error MoverConnection::rolledBack(base::Error error) {
  // Only the text is extended; the first error's other fields stay, so callers still see the
  // original cause.
  if (auto undone = rollback(); !undone.ok()) error.text = stmtlog::joinErrors(error.text, undone.message());
  return error;
}

base::Status MoverConnection::end(std::string_view sql) {
  auto s = conn_ ? endWrite(db_.runner(), *conn_, sql) : base::Status(base::Error{std::string(msg::kMoverUnconnected)});
  // Cleared even when the statement failed; a connection left in doubt is caught by the
  // discarded() test below.
  inTxn_ = false;
  // Its outcome unknown, or autocommit not put back: the connection goes.
  if (conn_ && conn_->discarded()) dropConnection();
  return s;
}

size_t MoverConnection::evicted() const {
  // The bound leaves out the newest statement. With 12 held and inserts at 3 and 11, index 3 goes;
  // with the only insert at 11, index 0 goes.
  for (size_t i = 0; i + 1 < prepared_.size(); ++i)
    if (prepared_[i].sql().starts_with("INSERT")) return i;
  return 0;
}

base::Result<client::Prepared*> MoverConnection::prepared(std::string_view sql) {
  for (auto& p : prepared_)
    if (p.sql() == sql) return &p;
  if (!conn_) return base::Error{std::string(msg::kMoverUnconnected), base::Code::ConnectionLost};
  auto made = db_.runner().prepare(*conn_, sql);
  if (!made.ok()) return made.error();
  // Room is made only after the new statement was prepared, so a failed prepare costs no held one.
  if (prepared_.size() >= kMaxPrepared) prepared_.erase(prepared_.begin() + static_cast<long>(evicted()));
  prepared_.push_back(std::move(made.value()));
  return &prepared_.back();
}

base::Result<uint64_t> MoverConnection::query(const DbHandle& logAt, std::string_view sql,
                                              std::span<const client::Param> params, client::RowReader& reader,
                                              std::source_location where) {
  const auto started = Stopwatch::now();
  // A failed prepare is logged like a failed run, with 0 rows and its error; the clock started
  // earlier, so preparing counts in the time.
  auto stmt = prepared(sql);
  base::Result<uint64_t> got =
      stmt.ok() ? db_.runner().query(*stmt.value(), params, reader) : base::Result<uint64_t>(stmt.error());
  logStatement(logAt, started, where, sql, params, got.ok() ? got.value() : 0, got.ok() ? nullptr : &got.message());
  return got;
}

base::Result<uint64_t> MoverConnection::execLogged(const DbHandle& logAt, std::string_view sql,
                                                   std::span<const client::Param> params,
                                                   std::source_location where) {
  const auto started = Stopwatch::now();
  auto stmt = prepared(sql);
  base::Result<uint64_t> got =
      stmt.ok() ? db_.runner().exec(*stmt.value(), params) : base::Result<uint64_t>(stmt.error());
  logStatement(logAt, started, where, sql, params, got.ok() ? got.value() : 0, got.ok() ? nullptr : &got.message());
  return got;
}

}  // namespace mover
