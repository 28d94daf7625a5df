/*
 * Forwards each statement unchanged to the pool, connection or prepared statement it is given, and
 * returns that object's result as it is, errors included. Calls for a transaction build on one
 * another: a connection from acquire(), then text(), exec() or query() on it, or prepare() and the
 * calls on the statement it returns. The runner holds no state, so one instance can serve many
 * handles at once.
 */
#include "mover/statement_runner.h"

namespace mover {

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

base::Result<client::Prepared> StatementRunner::prepare(client::Conn& conn, std::string_view sql) {
  return conn.prepare(sql);
}

base::Result<uint64_t> StatementRunner::exec(client::Prepared& stmt, std::span<const client::Param> params) {
  return stmt.exec(params);
}

base::Result<uint64_t> StatementRunner::query(client::Prepared& stmt, std::span<const client::Param> params,
                                              client::RowReader& reader) {
  return stmt.query(params, reader);
}

base::Result<uint64_t> StatementRunner::execRows(client::Prepared& stmt, std::span<const client::Param> params,
                                                 size_t columns) {
  return stmt.execRows(params, columns);
}

// One instance, made on the first call; the language initialises a local static once even when
// threads race here.
StatementRunner& defaultRunner() {
  static StatementRunner runner;
  return runner;
}

}  // namespace mover
