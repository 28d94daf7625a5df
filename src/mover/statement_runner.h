// Where the archiver's statements go. The default runner sends them to the
// handle's pool and its connections; a test puts its own in its place (see
// DbHandle::withRunner) to make a chosen statement fail, or to let the
// application write between two statements of a run. Every statement of the
// table archivers and of the source delete's transaction passes through it.
//
// A runner is not owned by the handles that use it: it must outlive them.
#pragma once

#include <span>
#include <string_view>

#include "base/result.h"
#include "client/pool.h"
#include "client/statement.h"

namespace mover {

class StatementRunner {
 public:
  virtual ~StatementRunner() = default;

  // A read on any free connection of `pool`.
  virtual base::Result<uint64_t> query(client::Pool& pool, std::string_view sql,
                                       std::span<const client::Param> params, client::RowReader& reader);
  // A connection for a transaction.
  virtual base::Result<client::Conn> acquire(client::Pool& pool);
  // Statements on a connection taken with acquire().
  virtual base::Status text(client::Conn& conn, std::string_view sql);
  virtual base::Result<uint64_t> exec(client::Conn& conn, std::string_view sql,
                                      std::span<const client::Param> params);
  virtual base::Result<uint64_t> query(client::Conn& conn, std::string_view sql,
                                       std::span<const client::Param> params, client::RowReader& reader);
  // Prepares `sql` on such a connection, for the statements below.
  virtual base::Result<client::Prepared> prepare(client::Conn& conn, std::string_view sql);
  // Statements prepared once on such a connection (their text is sql()).
  virtual base::Result<uint64_t> exec(client::Prepared& stmt, std::span<const client::Param> params);
  virtual base::Result<uint64_t> query(client::Prepared& stmt, std::span<const client::Param> params,
                                       client::RowReader& reader);
  // The server's bulk execution: once for each group of `columns` values.
  virtual base::Result<uint64_t> execRows(client::Prepared& stmt, std::span<const client::Param> params,
                                          size_t columns);
};

// The runner of every handle that was not given another one.
StatementRunner& defaultRunner();

}  // namespace mover
