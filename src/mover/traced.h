// Runs one statement on a handle and writes its statement-log entry, timed
// from `started` (taken before the statement's text was built) to its end.
// Every statement goes through the handle's runner.
//
// Reads run on any free connection outside transactions. Writes run in a
// transaction of their own on one connection: START TRANSACTION, the
// statement, then COMMIT, or ROLLBACK when the statement failed, was refused
// before it was sent, or `keep` rejected its outcome. When START TRANSACTION
// fails the statement is not sent. A connection whose COMMIT or ROLLBACK
// failed is closed, never reused.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "mover/db_handle.h"

namespace mover {

using Stopwatch = std::chrono::steady_clock;

// A read; every row goes to `reader`. Returns the row count.
base::Result<uint64_t> tracedQuery(const DbHandle& db, Stopwatch::time_point started,
                                   std::string_view sql, std::span<const client::Param> params,
                                   client::RowReader& reader,
                                   std::source_location where = std::source_location::current());

// A single-row fetch: like tracedQuery, but no row is the failure
// "record not found" (code NotFound).
base::Result<uint64_t> tracedFirst(const DbHandle& db, Stopwatch::time_point started,
                                   std::string_view sql, std::span<const client::Param> params,
                                   client::RowReader& reader,
                                   std::source_location where = std::source_location::current());

// Decides whether a write's outcome may be committed: an error (code
// Refused, with the text of the statement-log entry) rolls it back instead.
using KeepCheck = std::function<base::Status(uint64_t affected)>;

// A delete or insert in a transaction of its own: tracedWrites with one
// step. Returns the rows affected (for an insert with RETURNING, the rows
// returned), committed; a refusal by `keep` is returned as its error.
base::Result<uint64_t> tracedWrite(const DbHandle& db, Stopwatch::time_point started,
                                   std::string_view sql, std::span<const client::Param> params,
                                   const KeepCheck& keep = nullptr,
                                   std::source_location where = std::source_location::current());

// One statement of a write that takes several.
struct WriteStep {
  std::string_view sql;
  std::span<const client::Param> params;
  KeepCheck keep;  // may be empty
};

// Session settings that a write needs for its own statements only: `set` is
// sent right after START TRANSACTION, `restore` before COMMIT or ROLLBACK,
// on the same connection; neither leaves a statement-log entry.
struct SessionChange {
  std::string_view set, restore;
};

// Keeps a key 0 as 0 in an insert instead of taking the next automatic value.
inline constexpr SessionChange kKeepZeroKeys{
    "SET @archiver_sql_mode = @@SESSION.sql_mode, "
    "SESSION sql_mode = CONCAT_WS(',', NULLIF(@@SESSION.sql_mode, ''), 'NO_AUTO_VALUE_ON_ZERO')",
    "SET SESSION sql_mode = @archiver_sql_mode"};

// Lets an insert store the zero dates ('0000-00-00', a zero month or day)
// that the live table holds, which MySQL's default mode refuses in writes.
inline constexpr SessionChange kKeepZeroDates{
    "SET @archiver_sql_mode = @@SESSION.sql_mode, "
    "SESSION sql_mode = TRIM(BOTH ',' FROM REPLACE(REPLACE(CONCAT(',', @@SESSION.sql_mode, ','), "
    "',NO_ZERO_DATE,', ','), ',NO_ZERO_IN_DATE,', ','))",
    "SET SESSION sql_mode = @archiver_sql_mode"};

// Both at once.
inline constexpr SessionChange kKeepZeroKeysAndDates{
    "SET @archiver_sql_mode = @@SESSION.sql_mode, "
    "SESSION sql_mode = CONCAT_WS(',', NULLIF(TRIM(BOTH ',' FROM REPLACE(REPLACE(CONCAT(',', @@SESSION.sql_mode, "
    "','), ',NO_ZERO_DATE,', ','), ',NO_ZERO_IN_DATE,', ',')), ''), 'NO_AUTO_VALUE_ON_ZERO')",
    "SET SESSION sql_mode = @archiver_sql_mode"};

// What the inserts of a page need: zero keys kept, zero dates allowed,
// both, or nothing (empty texts).
constexpr SessionChange insertSession(bool zeroKey, bool zeroDate) {
  if (zeroKey && zeroDate) return kKeepZeroKeysAndDates;
  if (zeroKey) return kKeepZeroKeys;
  if (zeroDate) return kKeepZeroDates;
  return {};
}

// Several statements in one transaction on one connection, each with its
// own statement-log entry (timed from the end of the one before, the first
// from `started`): START TRANSACTION, [session.set], the steps in order,
// [session.restore], then COMMIT. The first step that fails or that its
// `keep` rejects stops the rest from being sent and rolls all back; a
// failing COMMIT is reported on the last step's entry. Returns the rows
// affected by all steps, committed.
base::Result<uint64_t> tracedWrites(const DbHandle& db, Stopwatch::time_point started,
                                    std::span<const WriteStep> steps, const SessionChange& session = {},
                                    std::source_location where = std::source_location::current());

// Writes the statement-log entry of a statement that ended: with `error`
// as failed, else with `rows`.
void logStatement(const DbHandle& db, Stopwatch::time_point started, const std::source_location& where,
                  std::string_view sql, std::span<const client::Param> params, uint64_t rows,
                  const std::string* error);

// The statements that begin and end a write transaction on `conn`, each
// mover's and Transaction's. Autocommit is off for the transaction's
// length: a server that rolls the transaction back on its own between two
// of its statements (a Galera node aborting a local transaction for a
// replicated one that needs its rows) reports that only to a later
// statement, and runs the ones before it as they come. With autocommit on,
// each of those would commit alone (a copy without the delete beside it);
// with it off they open a new transaction, which the ROLLBACK after the
// error, or the closed connection, undoes. A connection on which either
// step fails is discarded: it may be left inside a transaction or without
// autocommit.
// `characteristics` (SET TRANSACTION ...), when given, goes right before
// START TRANSACTION, which it is for.
base::Status beginWrite(StatementRunner& runner, client::Conn& conn, std::string_view characteristics = {});
// `sql`: COMMIT or ROLLBACK. Its own error is returned; once it succeeded,
// a failure to put autocommit back only discards the connection.
base::Status endWrite(StatementRunner& runner, client::Conn& conn, std::string_view sql);

// A transaction on one connection of a handle, for a sequence of statements
// that must see and change the tables as one: begun with beginWrite(),
// ended with commit() or rollback(); one that is destroyed unfinished rolls
// back (its connection is closed). Reads in it are logged like tracedQuery's;
// exec() leaves the entry to the caller (logStatement), who knows the
// statement's final outcome only when the transaction ends.
class Transaction {
 public:
  static base::Result<Transaction> begin(const DbHandle& db);

  Transaction(Transaction&&) noexcept = default;
  Transaction& operator=(Transaction&&) noexcept = default;
  ~Transaction();

  base::Result<uint64_t> query(const DbHandle& logAt, Stopwatch::time_point started, std::string_view sql,
                               std::span<const client::Param> params, client::RowReader& reader,
                               std::source_location where = std::source_location::current());
  base::Result<uint64_t> exec(std::string_view sql, std::span<const client::Param> params);
  // A text statement in the transaction (a session setting); not logged.
  base::Status text(std::string_view sql);

  base::Status commit();
  base::Status rollback();

 private:
  Transaction(StatementRunner& runner, client::Conn conn) : runner_(&runner), conn_(std::move(conn)) {}
  base::Status end(std::string_view sql);

  StatementRunner* runner_;
  std::optional<client::Conn> conn_;  // empty once ended
};

}  // namespace mover
