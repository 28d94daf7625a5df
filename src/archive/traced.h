// Runs one statement on a handle and writes its statement-log entry, timed
// from `started` (taken before the statement's text was built) to its end.
//
// Reads run on any free connection outside transactions. Writes run in a
// transaction of their own on one connection: START TRANSACTION, the
// statement, then COMMIT, or ROLLBACK when the statement failed, was refused
// before it was sent, or `keep` rejected its outcome. When START TRANSACTION
// fails the statement is not sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <source_location>
#include <span>
#include <string_view>

#include "base/result.h"
#include "archive/db_handle.h"

namespace archive {

using Stopwatch = std::chrono::steady_clock;

// A read; every row goes to `reader`. Returns the row count.
base::Result<uint64_t> tracedQuery(const DbHandle& db, Stopwatch::time_point started,
                                   std::string_view sql, std::span<const client::Param> params,
                                   client::RowReader& reader,
                                   std::source_location where = std::source_location::current());

// A single-row fetch: like tracedQuery, but no row is the failure
// "record not found".
base::Result<uint64_t> tracedFirst(const DbHandle& db, Stopwatch::time_point started,
                                   std::string_view sql, std::span<const client::Param> params,
                                   client::RowReader& reader,
                                   std::source_location where = std::source_location::current());

// Decides whether a write's outcome may be committed: returns an error text
// to roll it back instead, or an empty string to commit.
using KeepCheck = std::function<std::string(uint64_t affected)>;

// A delete or insert in a transaction of its own. Returns the rows affected
// (for an insert with RETURNING, the rows returned), committed.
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

}  // namespace archive
