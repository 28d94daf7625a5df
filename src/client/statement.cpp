#include "client/statement.h"

#include <memory>
#include <string>

#include "client/errors.h"
#include "client/params.h"
#include "client/row_buffers.h"

namespace client {
namespace {

struct StatementClose {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using StatementPtr = std::unique_ptr<MYSQL_STMT, StatementClose>;

struct MetadataFree {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

base::Status checkStatementSize(std::string_view sql) { return checkPacketSize(1 + sql.size()); }

base::Status prepareOn(Connection& c, MYSQL_STMT* stmt, std::string_view sql) {
  if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) return c.failFromStatement(stmt);
  return {};
}

// Binds the values of `binding` to the prepared `stmt` and executes it.
base::Status execute(Connection& c, MYSQL_STMT* stmt, ParamBinding& binding) {
  if (unsigned long expected = mysql_stmt_param_count(stmt); expected != binding.count()) {
    return base::Error{"the statement takes " + std::to_string(expected) + " values, " +
                       std::to_string(binding.count()) + " were given"};
  }
  if (binding.count() > 0 && mysql_stmt_bind_param(stmt, binding.binds()) != 0) return c.failFromStatement(stmt);
  if (mysql_stmt_execute(stmt) != 0) return c.failFromStatement(stmt);
  return {};
}

// Prepares `sql` on the server and executes it once with `params`.
base::Result<StatementPtr> prepareAndExecute(Connection& c, std::string_view sql, std::span<const Param> params) {
  ParamBinding binding(params);
  if (auto st = checkStatementSize(sql); !st.ok()) return st.error();
  if (auto st = checkPacketSize(binding.packetSize()); !st.ok()) return st.error();
  StatementPtr stmt(mysql_stmt_init(c.handle()));
  if (!stmt) return c.failFromHandle();
  if (auto st = prepareOn(c, stmt.get(), sql); !st.ok()) return st.error();
  if (auto st = execute(c, stmt.get(), binding); !st.ok()) return st.error();
  return stmt;
}

// The outcome of an executed write.
base::Result<uint64_t> affectedRows(Connection& c, MYSQL_STMT* s) {
  if (mysql_stmt_field_count(s) == 0) return static_cast<uint64_t>(mysql_stmt_affected_rows(s));
  // Rows returned by INSERT ... RETURNING: read off the wire, counted, dropped.
  if (mysql_stmt_store_result(s) != 0) return c.failFromStatement(s);
  const auto rows = static_cast<uint64_t>(mysql_stmt_num_rows(s));
  mysql_stmt_free_result(s);
  return rows;
}

// Every row of an executed read goes to `reader`.
base::Result<uint64_t> readRows(Connection& c, MYSQL_STMT* s, RowReader& reader) {
  if (mysql_stmt_field_count(s) == 0) {
    if (auto st = reader.onColumns({}); !st.ok()) return st.error();
    return uint64_t{0};
  }
  // Storing the rows with their longest lengths lets every column buffer be
  // sized once for the whole statement.
  my_bool updateMaxLength = 1;
  mysql_stmt_attr_set(s, STMT_ATTR_UPDATE_MAX_LENGTH, &updateMaxLength);
  if (mysql_stmt_store_result(s) != 0) return c.failFromStatement(s);
  // The stored rows are let go at the end, so that the statement can run again.
  struct FreeResult {
    void operator()(MYSQL_STMT* st) const { mysql_stmt_free_result(st); }
  };
  std::unique_ptr<MYSQL_STMT, FreeResult> stored(s);
  std::unique_ptr<MYSQL_RES, MetadataFree> metadata(mysql_stmt_result_metadata(s));
  if (!metadata) return c.failFromStatement(s);

  RowBuffers buffers(std::span<const MYSQL_FIELD>(mysql_fetch_fields(metadata.get()),
                                                  mysql_num_fields(metadata.get())));
  if (mysql_stmt_bind_result(s, buffers.binds()) != 0) return c.failFromStatement(s);
  if (auto st = reader.onColumns(buffers.columns()); !st.ok()) return st.error();
  uint64_t rows = 0;
  for (;;) {
    int rc = mysql_stmt_fetch(s);
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) return c.failFromStatement(s);
    auto row = buffers.row();
    if (!row.ok()) return row.error();
    if (auto st = reader.onRow(row.value()); !st.ok()) return st.error();
    ++rows;
  }
  return rows;
}

}  // namespace

base::Result<uint64_t> execPrepared(Connection& c, std::string_view sql, std::span<const Param> params) {
  auto stmt = prepareAndExecute(c, sql, params);
  if (!stmt.ok()) return stmt.error();
  return affectedRows(c, stmt.value().get());
}

base::Result<uint64_t> queryPrepared(Connection& c, std::string_view sql, std::span<const Param> params,
                                     RowReader& reader) {
  auto stmt = prepareAndExecute(c, sql, params);
  if (!stmt.ok()) return stmt.error();
  return readRows(c, stmt.value().get(), reader);
}

base::Result<Prepared> Prepared::prepare(Connection& c, std::string_view sql) {
  if (auto st = checkStatementSize(sql); !st.ok()) return st.error();
  std::unique_ptr<MYSQL_STMT, Close> stmt(mysql_stmt_init(c.handle()));
  if (!stmt) return c.failFromHandle();
  if (auto st = prepareOn(c, stmt.get(), sql); !st.ok()) return st.error();
  return Prepared(c, std::move(stmt), std::string(sql));
}

base::Result<uint64_t> Prepared::exec(std::span<const Param> params) {
  if (conn_->broken()) return base::Error{std::string(kInvalidConnection), base::Code::ConnectionLost};
  ParamBinding binding(params);
  if (auto st = checkPacketSize(binding.packetSize()); !st.ok()) return st.error();
  if (auto st = execute(*conn_, stmt_.get(), binding); !st.ok()) return st.error();
  return affectedRows(*conn_, stmt_.get());
}

base::Result<uint64_t> Prepared::query(std::span<const Param> params, RowReader& reader) {
  if (conn_->broken()) return base::Error{std::string(kInvalidConnection), base::Code::ConnectionLost};
  ParamBinding binding(params);
  if (auto st = checkPacketSize(binding.packetSize()); !st.ok()) return st.error();
  if (auto st = execute(*conn_, stmt_.get(), binding); !st.ok()) return st.error();
  return readRows(*conn_, stmt_.get(), reader);
}

}  // namespace client
