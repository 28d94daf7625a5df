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

}  // namespace archive
