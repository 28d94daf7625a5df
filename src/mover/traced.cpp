/*
 * Runs reads and writes through the handle's StatementRunner and times them for the statement log.
 * Reads pass through loggedRead, which writes the entry as soon as the query is over. tracedWrites
 * instead opens a Transaction, collects one Done per step sent and writes the entries only after
 * the COMMIT or ROLLBACK, because the outcome is not settled before. beginWrite and endWrite
 * bracket such a transaction, and Transaction owns the connection between them.
 */
#include "mover/traced.h"

#include <string>
#include <vector>

#include "mover/messages.h"

namespace mover {

// The elapsed time is taken here, so this has to be called as soon as the statement has ended.
void logStatement(const DbHandle& db, Stopwatch::time_point started, const std::source_location& where,
                  std::string_view sql, std::span<const client::Param> params, uint64_t rows,
                  const std::string* error) {
  stmtlog::Outcome outcome;
  outcome.elapsed = Stopwatch::now() - started;
  outcome.rows = static_cast<int64_t>(rows);
  outcome.failed = error != nullptr;
  if (error) outcome.error = *error;
  stmtlog::record(db.level(), where, outcome, sql, params);
}

namespace {

// Writes the entry of a finished read; a failed read reports 0 rows.
base::Result<uint64_t> loggedRead(const DbHandle& db, Stopwatch::time_point started,
                                  const std::source_location& where, std::string_view sql,
                                  std::span<const client::Param> params, base::Result<uint64_t> rows) {
  if (rows.ok()) logStatement(db, started, where, sql, params, rows.value(), nullptr);
  else logStatement(db, started, where, sql, params, 0, &rows.message());
  return rows;
}

}  // namespace

base::Result<uint64_t> tracedQuery(const DbHandle& db, Stopwatch::time_point started,
                                   std::string_view sql, std::span<const client::Param> params,
                                   client::RowReader& reader, std::source_location where) {
  // The query runs while the arguments of loggedRead are evaluated, so it is over before the
  // entry's time is taken.
  return loggedRead(db, started, where, sql, params, db.runner().query(db.pool(), sql, params, reader));
}

base::Result<uint64_t> tracedFirst(const DbHandle& db, Stopwatch::time_point started,
                                   std::string_view sql, std::span<const client::Param> params,
                                   client::RowReader& reader, std::source_location where) {
  auto rows = db.runner().query(db.pool(), sql, params, reader);
  // Zero rows are turned into an error before logging, so the entry too shows the fetch as failed.
  if (rows.ok() && rows.value() == 0) rows = base::Error{std::string(stmtlog::kRecordNotFound), base::Code::NotFound};
  return loggedRead(db, started, where, sql, params, std::move(rows));
}

// ---- Transaction

base::Status beginWrite(StatementRunner& runner, client::Conn& conn, std::string_view characteristics) {
  const std::string_view steps[] = {"SET autocommit = 0", characteristics, "START TRANSACTION"};
  for (std::string_view sql : steps) {
    if (sql.empty()) continue;
    if (auto s = runner.text(conn, sql); !s.ok()) {
      conn.discard();
      return s;
    }
  }
  return {};
}

base::Status endWrite(StatementRunner& runner, client::Conn& conn, std::string_view sql) {
  if (auto s = runner.text(conn, sql); !s.ok()) {
    conn.discard();
    return s;
  }
  // The COMMIT or ROLLBACK already stands, so an error returned here would make tracedWrites log a
  // committed write as failed.
  if (!runner.text(conn, "SET autocommit = 1").ok()) conn.discard();
  return {};
}

base::Result<Transaction> Transaction::begin(const DbHandle& db) {
  auto conn = db.runner().acquire(db.pool());
  if (!conn.ok()) return conn.error();
  Transaction txn(db.runner(), std::move(conn.value()));
  // txn already owns the connection, so on failure its destructor calls discard() again after
  // beginWrite did.
  if (auto begun = beginWrite(*txn.runner_, *txn.conn_); !begun.ok()) return begun.error();
  return txn;
}

// Also runs for a moved-from Transaction, as when begin() returns: a moved-from std::optional
// still holds a value, so discard() is then called on a Conn that was moved from.
Transaction::~Transaction() {
  // Unfinished: closing the connection makes the server roll it back.
  if (conn_) conn_->discard();
}

base::Result<uint64_t> Transaction::query(const DbHandle& logAt, Stopwatch::time_point started,
                                          std::string_view sql, std::span<const client::Param> params,
                                          client::RowReader& reader, std::source_location where) {
  if (!conn_) return base::Error{std::string(msg::kTransactionEnded)};
  return loggedRead(logAt, started, where, sql, params, runner_->query(*conn_, sql, params, reader));
}

base::Status Transaction::text(std::string_view sql) {
  if (!conn_) return base::Error{std::string(msg::kTransactionEnded)};
  return runner_->text(*conn_, sql);
}

base::Result<uint64_t> Transaction::exec(std::string_view sql, std::span<const client::Param> params) {
  if (!conn_) return base::Error{std::string(msg::kTransactionEnded)};
  return runner_->exec(*conn_, sql, params);
}

base::Status Transaction::end(std::string_view sql) {
  if (!conn_) return base::Error{std::string(msg::kTransactionEnded)};
  // Its outcome unknown, a connection on which it failed is discarded.
  base::Status st = endWrite(*runner_, *conn_, sql);
  // Emptied on failure as well: after a failed commit(), a rollback() gets kTransactionEnded and
  // sends nothing.
  conn_.reset();
  return st;
}

base::Status Transaction::commit() { return end("COMMIT"); }
base::Status Transaction::rollback() { return end("ROLLBACK"); }

// ---- tracedWrite

base::Result<uint64_t> tracedWrite(const DbHandle& db, Stopwatch::time_point started,
                                   std::string_view sql, std::span<const client::Param> params,
                                   const KeepCheck& keep, std::source_location where) {
  const WriteStep step{sql, params, keep};
  return tracedWrites(db, started, std::span<const WriteStep>(&step, 1), {}, where);
}

base::Result<uint64_t> tracedWrites(const DbHandle& db, Stopwatch::time_point started,
                                    std::span<const WriteStep> steps, const SessionChange& session,
                                    std::source_location where) {
  // Returning here opens no transaction, and it guarantees a steps[0] for the entry that fail()
  // may add.
  if (steps.empty()) return uint64_t{0};
  // Entries are written once the outcome is known, in step order; the last
  // one's time runs to the end of the transaction.
  struct Done {
    Stopwatch::time_point started, ended;
    uint64_t rows = 0;
    std::string error;
  };
  std::vector<Done> done;
  done.reserve(steps.size());
  auto writeEntries = [&] {
    // Needs at least one entry in done, whose index i matches steps[i].
    done.back().ended = Stopwatch::now();
    for (size_t i = 0; i < done.size(); ++i) {
      stmtlog::Outcome outcome;
      outcome.elapsed = done[i].ended - done[i].started;
      outcome.rows = static_cast<int64_t>(done[i].rows);
      // The text decides: a step whose error text is empty is logged as a success.
      outcome.failed = !done[i].error.empty();
      outcome.error = done[i].error;
      stmtlog::record(db.level(), where, outcome, steps[i].sql, steps[i].params);
    }
  };
  // The error goes on the entry of the last step sent (the first when none was).
  auto fail = [&](base::Error error) -> base::Result<uint64_t> {
    // Reached when begin() or session.set failed; the added entry stands for steps[0] with 0 rows.
    if (done.empty()) done.push_back({started, started, 0, {}});
    done.back().error = error.text;
    writeEntries();
    return error;
  };

  auto txn = Transaction::begin(db);
  if (!txn.ok()) return fail(txn.error());
  base::Status refusal;
  if (!session.set.empty()) refusal = txn->text(session.set);

  uint64_t total = 0;
  Stopwatch::time_point stepStart = started;
  // Suppose three steps, where the first affects 5 rows and the second 4, but its keep refuses.
  // The third is not sent, the log shows 5 rows without an error and 4 rows with the refusal, and
  // the caller gets the error, not a total of 9.
  for (size_t i = 0; i < steps.size() && refusal.ok(); ++i) {
    auto affected = txn->exec(steps[i].sql, steps[i].params);
    if (!affected.ok()) refusal = affected.error();
    else if (steps[i].keep) refusal = steps[i].keep(affected.value());
    const uint64_t rows = affected.ok() ? affected.value() : 0;
    const auto now = Stopwatch::now();
    done.push_back({stepStart, now, rows, refusal.ok() ? std::string() : refusal.message()});
    // The next step is timed from the same reading, so no time between steps is lost, keep's
    // included.
    stepStart = now;
    total += rows;
  }

  // Sent after a refusal too, since ROLLBACK does not undo a SET SESSION and the connection may be
  // reused. A failure here alone also turns the write into a rollback.
  if (!session.restore.empty()) {
    if (auto restored = txn->text(session.restore); !restored.ok()) {
      refusal = refusal.ok() ? restored
                             : base::Status(base::quoting(refusal.error(),
                                                          stmtlog::joinErrors(refusal.message(), restored.message()),
                                                          refusal.code()));
    }
  }
  if (!refusal.ok()) {
    base::Error error = refusal.error();
    // A failed rollback adds its text only; the code stays that of the refusal.
    if (auto undone = txn->rollback(); !undone.ok()) error.text = stmtlog::joinErrors(error.text, undone.message());
    return fail(std::move(error));
  }
  if (auto committed = txn->commit(); !committed.ok()) return fail(committed.error());
  writeEntries();
  return total;
}

}  // namespace mover
