// A statement runner for the tests that fail a chosen statement of a run, or
// let the application write before or after one: it sends every statement
// as the default runner does, and shows the statements that came through
// the entry points it watches to two hooks. A test's runner is a short
// subclass that overrides the hooks it needs. acquire() and prepare() are
// not shown (a subclass may still override them). The workers of a chunked
// run call the hooks from threads of their own, at once: a subclass guards
// what it keeps where those runs use it.
// Header-only, so that the support library itself needs no mover layer.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "client/pool.h"
#include "client/statement.h"
#include "mover/statement_runner.h"

namespace testsupport {

// A statement about to be sent, or just sent.
struct Statement {
  // The entry point of mover::StatementRunner it came through; one bit
  // each, so that a runner can watch several.
  enum Kind : unsigned {
    PoolQuery = 1u << 0,      // query(Pool&, ...): a read on any free connection
    Text = 1u << 1,           // text(Conn&, ...)
    Exec = 1u << 2,           // exec(Conn&, ...)
    Query = 1u << 3,          // query(Conn&, ...)
    PreparedExec = 1u << 4,   // exec(Prepared&, ...)
    PreparedQuery = 1u << 5,  // query(Prepared&, ...)
    ExecRows = 1u << 6,       // execRows(Prepared&, ...)
  };
  // Every entry point; those on a connection taken for a transaction.
  static constexpr unsigned kEvery = PoolQuery | Text | Exec | Query | PreparedExec | PreparedQuery | ExecRows;
  static constexpr unsigned kOnConn = kEvery & ~PoolQuery;

  Kind kind;
  std::string_view sql;
  // The connection it goes on: null for a pool's read and for a prepared
  // statement (a runner that needs the latter's remembers the one that
  // began the transaction).
  client::Conn* conn;
  std::span<const client::Param> params;  // empty for a text statement
};

class InterceptingRunner : public mover::StatementRunner {
 public:
  using Statement = testsupport::Statement;

  // Shows the hooks the statements of the kinds in `watched` (Statement's
  // bits); the others go as they are.
  explicit InterceptingRunner(unsigned watched = Statement::kEvery) : watched_(watched) {}

  // Before the statement: an error instead sends nothing and is returned
  // as the statement's.
  virtual std::optional<base::Error> before(const Statement&) { return std::nullopt; }
  // After the statement was sent (not after one that before() refused);
  // `ok` when it succeeded.
  virtual void after(const Statement&, bool /*ok*/) {}

  base::Result<uint64_t> query(client::Pool& pool, std::string_view sql, std::span<const client::Param> params,
                               client::RowReader& reader) final {
    return run({Statement::PoolQuery, sql, nullptr, params},
               [&] { return mover::StatementRunner::query(pool, sql, params, reader); });
  }
  base::Status text(client::Conn& conn, std::string_view sql) final {
    return run({Statement::Text, sql, &conn, {}}, [&] { return mover::StatementRunner::text(conn, sql); });
  }
  base::Result<uint64_t> exec(client::Conn& conn, std::string_view sql,
                              std::span<const client::Param> params) final {
    return run({Statement::Exec, sql, &conn, params},
               [&] { return mover::StatementRunner::exec(conn, sql, params); });
  }
  base::Result<uint64_t> query(client::Conn& conn, std::string_view sql, std::span<const client::Param> params,
                               client::RowReader& reader) final {
    return run({Statement::Query, sql, &conn, params},
               [&] { return mover::StatementRunner::query(conn, sql, params, reader); });
  }
  base::Result<uint64_t> exec(client::Prepared& stmt, std::span<const client::Param> params) final {
    return run({Statement::PreparedExec, stmt.sql(), nullptr, params},
               [&] { return mover::StatementRunner::exec(stmt, params); });
  }
  base::Result<uint64_t> query(client::Prepared& stmt, std::span<const client::Param> params,
                               client::RowReader& reader) final {
    return run({Statement::PreparedQuery, stmt.sql(), nullptr, params},
               [&] { return mover::StatementRunner::query(stmt, params, reader); });
  }
  base::Result<uint64_t> execRows(client::Prepared& stmt, std::span<const client::Param> params,
                                  size_t columns) final {
    return run({Statement::ExecRows, stmt.sql(), nullptr, params},
               [&] { return mover::StatementRunner::execRows(stmt, params, columns); });
  }

 private:
  template <class Send>
  auto run(const Statement& s, Send send) -> decltype(send()) {
    if (!(watched_ & s.kind)) return send();
    if (std::optional<base::Error> refused = before(s)) return *refused;
    auto done = send();
    after(s, done.ok());
    return done;
  }

  unsigned watched_;
};

}  // namespace testsupport
