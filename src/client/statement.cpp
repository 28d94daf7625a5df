#include "client/statement.h"

#include <memory>
#include <string>

#include "base/message.h"
#include "client/errors.h"
#include "client/messages.h"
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

// Prepares `sql` on the server and executes it once with `params`.
base::Result<StatementPtr> prepareAndExecute(Connection& c, std::string_view sql, std::span<const Param> params) {
  ParamBinding binding(params, c.bindStorage());
  if (auto st = checkPacketSize(1 + sql.size()); !st.ok()) return st.error();
  if (auto st = checkPacketSize(binding.packetSize()); !st.ok()) return st.error();

  StatementPtr stmt(mysql_stmt_init(c.handle()));
  if (!stmt) return c.failFromHandle();
  if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) return c.failFromStatement(stmt.get());
  if (unsigned long expected = mysql_stmt_param_count(stmt.get()); expected != params.size()) {
    return base::Error{base::fill(msg::kValueCount,
                                  {{"expected", std::to_string(expected)}, {"given", std::to_string(params.size())}})};
  }
  if (!params.empty() && mysql_stmt_bind_param(stmt.get(), binding.binds()) != 0) {
    return c.failFromStatement(stmt.get());
  }
  if (mysql_stmt_execute(stmt.get()) != 0) return c.failFromStatement(stmt.get());
  return stmt;
}

}  // namespace

base::Result<uint64_t> execPrepared(Connection& c, std::string_view sql, std::span<const Param> params) {
  auto stmt = prepareAndExecute(c, sql, params);
  if (!stmt.ok()) return stmt.error();
  MYSQL_STMT* s = stmt.value().get();
  if (mysql_stmt_field_count(s) == 0) return static_cast<uint64_t>(mysql_stmt_affected_rows(s));
  // Rows returned by INSERT ... RETURNING: read off the wire, counted, dropped.
  if (mysql_stmt_store_result(s) != 0) return c.failFromStatement(s);
  return static_cast<uint64_t>(mysql_stmt_num_rows(s));
}

base::Result<uint64_t> queryPrepared(Connection& c, std::string_view sql, std::span<const Param> params,
                                     RowReader& reader) {
  auto stmt = prepareAndExecute(c, sql, params);
  if (!stmt.ok()) return stmt.error();
  MYSQL_STMT* s = stmt.value().get();
  if (mysql_stmt_field_count(s) == 0) {
    if (auto st = reader.onColumns({}); !st.ok()) return st.error();
    return uint64_t{0};
  }
  // Storing the rows with their longest lengths lets every column buffer be
  // sized once for the whole statement.
  my_bool updateMaxLength = 1;
  mysql_stmt_attr_set(s, STMT_ATTR_UPDATE_MAX_LENGTH, &updateMaxLength);
  if (mysql_stmt_store_result(s) != 0) return c.failFromStatement(s);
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

}  // namespace client
