/*
 * Passes each statement on to the pool or connection it is given and returns that call's result
 * unchanged, keeping no state between calls.
 */
#include "archive/statement_runner.h"

namespace archive {

// The caller does not choose the connection here, so a read that depends on an open transaction or
// a session setting needs the overload taking a Conn.
base::Result<uint64_t> StatementRunner::query(client::Pool& pool, std::string_view sql,
                                              std::span<const client::Param> params, client::RowReader& reader) {
  return pool.query(sql, params, reader);
}

base::Result<client::Conn> StatementRunner::acquire(client::Pool& pool) { return pool.acquire(); }

base::Status StatementRunner::text(client::Conn& conn, std::string_view sql) { return conn.text(sql); }

base::Result<uint64_t> StatementRunner::exec(client::Conn& conn, std::string_view sql,
                                             std::span<const client::Param> params) {
  return conn.exec(sql, params);
}

base::Result<uint64_t> StatementRunner::query(client::Conn& conn, std::string_view sql,
                                              std::span<const client::Param> params, client::RowReader& reader) {
  return conn.query(sql, params, reader);
}

StatementRunner& defaultRunner() {
  // Built on the first call, which C++ makes thread-safe, and shared by all callers afterwards.
  static StatementRunner runner;
  return runner;
}

}  // namespace archive
