// Server-side prepared statements on one connection. Each statement is
// prepared, executed once with its values bound in the binary encoding, and
// closed at once (a read after its rows were read); a Prepared keeps one
// for many executions instead. A statement or a set of values larger than
// the client sends is refused before anything goes out.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "client/connection.h"
#include "client/pool.h"
#include "client/value.h"

namespace client {

// Affected rows, or for a statement that returns rows (INSERT ...
// RETURNING) the number of rows returned, which are read and discarded.
base::Result<uint64_t> execPrepared(Connection& c, std::string_view sql, std::span<const Param> params);

// Every row goes to `reader`; returns the number of rows.
base::Result<uint64_t> queryPrepared(Connection& c, std::string_view sql, std::span<const Param> params,
                                     RowReader& reader);

// A statement prepared once on one connection and executed many times with
// fresh values: for a run of transactions whose statements differ only in
// their values. Closed on destruction. It refers to its connection without
// owning it: it must not outlive the Conn it came from.
class Prepared {
 public:
  // Prepares `sql` on `c`.
  static base::Result<Prepared> prepare(Connection& c, std::string_view sql);

  Prepared(Prepared&&) noexcept = default;
  Prepared& operator=(Prepared&&) noexcept = default;
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  ~Prepared() = default;

  const std::string& sql() const { return sql_; }
  // As execPrepared and queryPrepared, on the statement prepared already.
  base::Result<uint64_t> exec(std::span<const Param> params);
  base::Result<uint64_t> query(std::span<const Param> params, RowReader& reader);
  // The columns of the statement's result as the server described them
  // when it prepared it (the tables' definitions then), to `reader`'s
  // onColumns; nothing is executed and no row is read.
  base::Status columns(RowReader& reader);
  // Executes a statement of `columns` values once for each group of
  // `columns` values in `params`, all in one round trip (the server's bulk
  // execution). Returns the rows affected in all. Refused when nothing was
  // executed: the server offers no bulk execution (nothing sent), or it
  // refused the bulk execution as a whole before any row (MariaDB's error
  // 4033 when its binary log is written as statements), so that the caller
  // may send the same rows another way in the same transaction.

  base::Result<uint64_t> execRows(std::span<const Param> params, size_t columns);

 private:
  struct Close {
    void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
  };
  Prepared(Connection& c, std::unique_ptr<MYSQL_STMT, Close> stmt, std::string sql)
      : conn_(&c), stmt_(std::move(stmt)), sql_(std::move(sql)) {}

  Connection* conn_;
  std::unique_ptr<MYSQL_STMT, Close> stmt_;
  std::string sql_;
};

}  // namespace client
