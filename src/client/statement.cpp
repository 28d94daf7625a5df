/*
 * Runs statements through the server's prepared-statement protocol, either once (execPrepared,
 * queryPrepared) or repeatedly on a kept Prepared. Both routes bind the values, check the packet
 * size, execute, and collect the outcome through affectedRows or readRows, which let stored rows
 * go so that the statement can run again. execRows instead sends many rows in one execution,
 * arranged by column in a BulkBinding, and answers Refused when the server or the values do not
 * allow that. Binds built by ParamBinding live in the connection's storage, so statements on one
 * connection must take turns.
 */
#include "client/statement.h"

#include <memory>
#include <string>
#include <vector>

#include "base/message.h"
#include "client/errors.h"
#include "client/messages.h"
#include "client/params.h"
#include "client/row_buffers.h"

namespace client {
namespace {

// Closes the statement on early error returns too; unique_ptr does not call it for a null pointer.
struct StatementClose {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using StatementPtr = std::unique_ptr<MYSQL_STMT, StatementClose>;

struct MetadataFree {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

// The prepare packet is the command byte followed by the SQL text.
base::Status checkStatementSize(std::string_view sql) { return checkPacketSize(1 + sql.size()); }

base::Status prepareOn(Connection& c, MYSQL_STMT* stmt, std::string_view sql) {
  if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) return c.failFromStatement(stmt);
  return {};
}

// Binds the values of `binding` to the prepared `stmt` and executes it.
base::Status execute(Connection& c, MYSQL_STMT* stmt, ParamBinding& binding) {
  // The library reads one bind per placeholder without knowing the array's length, so a shorter
  // array would be read past its end.
  if (unsigned long expected = mysql_stmt_param_count(stmt); expected != binding.count()) {
    return base::Error{base::fill(msg::kValueCount, {{"expected", std::to_string(expected)},
                                                     {"given", std::to_string(binding.count())}})};
  }
  if (binding.count() > 0 && mysql_stmt_bind_param(stmt, binding.binds()) != 0) return c.failFromStatement(stmt);
  if (mysql_stmt_execute(stmt) != 0) return c.failFromStatement(stmt);
  return {};
}

// Prepares `sql` on the server and executes it once with `params`.
base::Result<StatementPtr> prepareAndExecute(Connection& c, std::string_view sql, std::span<const Param> params) {
  // Must live until execute returns, since the library reads the values through its pointers then.
  // Both size checks come before the statement is prepared, so an oversized one costs no round
  // trip.
  ParamBinding binding(params, c.bindStorage());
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
  // The row count is complete only once the result is stored, and is read before the free drops
  // it.
  const auto rows = static_cast<uint64_t>(mysql_stmt_num_rows(s));
  mysql_stmt_free_result(s);
  return rows;
}

// Every row of an executed read goes to `reader`.
base::Result<uint64_t> readRows(Connection& c, MYSQL_STMT* s, RowReader& reader) {
  // A statement without a result still gets its onColumns call, with no columns, and counts 0
  // rows.
  if (mysql_stmt_field_count(s) == 0) {
    if (auto st = reader.onColumns({}); !st.ok()) return st.error();
    return uint64_t{0};
  }
  // Storing the rows with their longest lengths lets every column buffer be
  // sized once for the whole statement.
  my_bool updateMaxLength = 1;
  // Must be set before the store, which is when max_length is computed; RowBuffers sizes its byte
  // buffers from it.
  mysql_stmt_attr_set(s, STMT_ATTR_UPDATE_MAX_LENGTH, &updateMaxLength);
  if (mysql_stmt_store_result(s) != 0) return c.failFromStatement(s);
  // The stored rows are let go at the end, so that the statement can run again.
  struct FreeResult {
    void operator()(MYSQL_STMT* st) const { mysql_stmt_free_result(st); }
  };
  // Declared before metadata and buffers, so it is destroyed after them, and the rows are freed
  // also when the reader stops early.
  std::unique_ptr<MYSQL_STMT, FreeResult> stored(s);
  std::unique_ptr<MYSQL_RES, MetadataFree> metadata(mysql_stmt_result_metadata(s));
  if (!metadata) return c.failFromStatement(s);

  RowBuffers buffers(std::span<const MYSQL_FIELD>(mysql_fetch_fields(metadata.get()),
                                                  mysql_num_fields(metadata.get())));
  if (mysql_stmt_bind_result(s, buffers.binds()) != 0) return c.failFromStatement(s);
  if (auto st = reader.onColumns(buffers.columns()); !st.ok()) return st.error();
  uint64_t rows = 0;
  for (;;) {
    // 0 is a row and 1 an error. MYSQL_DATA_TRUNCATED goes on to buffers.row(), which finds the
    // column by its error flag.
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

// The column-wise arrays of a bulk execution: per column the values of
// every row, their lengths and whether each is NULL. Texts stay views into
// the Params, which must outlive the execution.
class BulkBinding {
 public:
  BulkBinding(std::span<const Param> params, size_t rows, size_t columns)
      : binds_(columns), ints_(columns), doubles_(columns), texts_(columns), lengths_(columns),
        indicators_(columns) {
    for (size_t c = 0; c < columns; ++c) {
      MYSQL_BIND& b = binds_[c];
      b = MYSQL_BIND{};
      // Until start() picks a type, MYSQL_TYPE_NULL also marks a column where no value has been
      // seen yet.
      b.buffer_type = MYSQL_TYPE_NULL;
      indicators_[c].assign(rows, STMT_INDICATOR_NULL);
      for (size_t r = 0; r < rows; ++r) {
        // The values come row by row and are stored column by column: with 3 columns, row 2,
        // column 1 (from 0) is params[7].
        const Param& p = params[r * columns + c];
        if (p.kind == Param::Kind::Null) continue;
        indicators_[c][r] = STMT_INDICATOR_NONE;
        // A column holds one kind of value in every row that is not NULL.
        if (b.buffer_type == MYSQL_TYPE_NULL) start(c, p.kind, rows);
        if (!same(b, p.kind)) {
          // Later columns are left unbound, so binds() may be used only after mixed() has answered
          // false.
          mixed_ = true;
          return;
        }
        switch (p.kind) {
          case Param::Kind::Int64: ints_[c][r] = static_cast<uint64_t>(p.i); break;
          case Param::Kind::UInt64: ints_[c][r] = p.u; break;
          case Param::Kind::Double: doubles_[c][r] = p.d; break;
          case Param::Kind::Text:
            texts_[c][r] = p.text.data();
            lengths_[c][r] = p.text.size();
            // Added to the 9 that each value counts below: 2 rows of 3 columns start at 16 + 54 =
            // 70, and a text of 5 bytes adds 14.
            packet_ += p.text.size() + 9;
            break;
          case Param::Kind::Null: break;
        }
      }
      if (b.buffer_type == MYSQL_TYPE_NULL) start(c, Param::Kind::Int64, rows);  // NULL in every row
      b.u.indicator = indicators_[c].data();
    }
    packet_ += rows * columns * 9;
  }

  bool mixed() const { return mixed_; }
  size_t packetSize() const { return packet_; }
  MYSQL_BIND* binds() { return binds_.data(); }

 private:
  // Called at the column's first value that is not NULL, or at the end when there is none. The
  // arrays get their full length at once, so the buffer pointers stay valid while the rows are
  // filled in.
  void start(size_t c, Param::Kind kind, size_t rows) {
    MYSQL_BIND& b = binds_[c];
    switch (kind) {
      case Param::Kind::Int64:
      case Param::Kind::UInt64:
        ints_[c].assign(rows, 0);
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = ints_[c].data();
        b.is_unsigned = kind == Param::Kind::UInt64;
        break;
      case Param::Kind::Double:
        doubles_[c].assign(rows, 0);
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = doubles_[c].data();
        break;
      default:
        // For a bulk execution a string buffer is an array of pointers, one per row, with a
        // parallel array of lengths. Rows that stay NULL keep the empty text and length 0.
        texts_[c].assign(rows, kEmpty);
        lengths_[c].assign(rows, 0);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = texts_[c].data();
        b.length = lengths_[c].data();
        break;
    }
  }
  static bool same(const MYSQL_BIND& b, Param::Kind kind) {
    switch (kind) {
      // Both integer kinds share one buffer type and differ only in the sign flag, so an Int64
      // followed by a UInt64 in the same column counts as mixed, even when both values are small.
      case Param::Kind::Int64: return b.buffer_type == MYSQL_TYPE_LONGLONG && !b.is_unsigned;
      case Param::Kind::UInt64: return b.buffer_type == MYSQL_TYPE_LONGLONG && b.is_unsigned;
      case Param::Kind::Double: return b.buffer_type == MYSQL_TYPE_DOUBLE;
      case Param::Kind::Text: return b.buffer_type == MYSQL_TYPE_STRING;
      case Param::Kind::Null: return true;
    }
    return false;
  }

  static constexpr const char* kEmpty = "";
  std::vector<MYSQL_BIND> binds_;
  std::vector<std::vector<uint64_t>> ints_;
  std::vector<std::vector<double>> doubles_;
  std::vector<std::vector<const char*>> texts_;
  std::vector<std::vector<unsigned long>> lengths_;
  std::vector<std::vector<char>> indicators_;
  size_t packet_ = 16;
  bool mixed_ = false;
};

// MariaDB's "Only row based replication supported for bulk operations": a
// binary log written as statements refuses every bulk execution before it
// touches a row.
constexpr unsigned kBulkNeedsRowLogging = 4033;

bool offersBulk(Connection& c) {
  unsigned long long extended = 0;
  if (mariadb_get_infov(c.handle(), MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &extended) != 0) return false;
  // The library reports the extended capabilities as a number of their own, while the constant is
  // a bit of the full 64-bit set: the shift moves bit 34 to bit 2.
  return (extended & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32)) != 0;
}

}  // namespace

base::Result<uint64_t> execPrepared(Connection& c, std::string_view sql, std::span<const Param> params) {
  auto stmt = prepareAndExecute(c, sql, params);
  if (!stmt.ok()) return stmt.error();
  // The statement is closed when stmt goes out of scope, after its outcome has been read.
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
  ParamBinding binding(params, conn_->bindStorage());
  if (auto st = checkPacketSize(binding.packetSize()); !st.ok()) return st.error();
  if (auto st = execute(*conn_, stmt_.get(), binding); !st.ok()) return st.error();
  return affectedRows(*conn_, stmt_.get());
}

base::Result<uint64_t> Prepared::execRows(std::span<const Param> params, size_t columns) {
  if (conn_->broken()) return base::Error{std::string(kInvalidConnection), base::Code::ConnectionLost};
  // columns == 0 is tested first, because the remainder would divide by zero. 7 values in 3
  // columns leave 1 over and are refused, and so is an empty list.
  if (columns == 0 || params.size() % columns != 0 || params.empty())
    return base::Error{base::fill(msg::kBulkNotWholeRows, {{"columns", std::to_string(columns)}}), base::Code::Refused};
  if (mysql_stmt_param_count(stmt_.get()) != columns)
    return base::Error{base::fill(msg::kBulkValueCount, {{"expected", std::to_string(mysql_stmt_param_count(stmt_.get()))},
                                                         {"columns", std::to_string(columns)}}),
                       base::Code::Refused};
  if (!offersBulk(*conn_)) return base::Error{std::string(msg::kNoBulkExecution), base::Code::Refused};
  const size_t rows = params.size() / columns;
  BulkBinding binding(params, rows, columns);
  if (binding.mixed()) return base::Error{std::string(msg::kBulkMixedKinds), base::Code::Refused};
  if (auto st = checkPacketSize(binding.packetSize()); !st.ok()) return st.error();
  unsigned int arraySize = static_cast<unsigned int>(rows);
  // Back to single executions whatever happens below.
  struct SingleAgain {
    MYSQL_STMT* s;
    ~SingleAgain() {
      // An array size of 0, not 1, switches the library back to ordinary execution, which exec and
      // query on this same statement depend on.
      unsigned int one = 0;
      mysql_stmt_attr_set(s, STMT_ATTR_ARRAY_SIZE, &one);
    }
  } single{stmt_.get()};
  if (mysql_stmt_attr_set(stmt_.get(), STMT_ATTR_ARRAY_SIZE, &arraySize) != 0 ||
      mysql_stmt_bind_param(stmt_.get(), binding.binds()) != 0)
    return conn_->failFromStatement(stmt_.get());
  if (mysql_stmt_execute(stmt_.get()) != 0) {
    // Refused sets this case apart from other execution failures: as with the checks above, no row
    // was written.
    const bool refusedWhole = mysql_stmt_errno(stmt_.get()) == kBulkNeedsRowLogging;
    base::Error error = conn_->failFromStatement(stmt_.get());
    if (refusedWhole) error.code = base::Code::Refused;
    return error;
  }
  return affectedRows(*conn_, stmt_.get());
}

base::Status Prepared::columns(RowReader& reader) {
  if (conn_->broken()) return base::Error{std::string(kInvalidConnection), base::Code::ConnectionLost};
  // Nothing is executed here: the column descriptions are known from the prepare.
  if (mysql_stmt_field_count(stmt_.get()) == 0) return reader.onColumns({});
  std::unique_ptr<MYSQL_RES, MetadataFree> metadata(mysql_stmt_result_metadata(stmt_.get()));
  if (!metadata) return conn_->failFromStatement(stmt_.get());
  // No row is fetched into these buffers; they serve to turn the fields into ColumnMeta, which
  // lives only until this method returns.
  RowBuffers buffers(
      std::span<const MYSQL_FIELD>(mysql_fetch_fields(metadata.get()), mysql_num_fields(metadata.get())));
  return reader.onColumns(buffers.columns());
}

base::Result<uint64_t> Prepared::query(std::span<const Param> params, RowReader& reader) {
  if (conn_->broken()) return base::Error{std::string(kInvalidConnection), base::Code::ConnectionLost};
  // This binding holds the connection's storage until readRows is done, so the reader must not run
  // another statement on the same connection from its callbacks.
  ParamBinding binding(params, conn_->bindStorage());
  if (auto st = checkPacketSize(binding.packetSize()); !st.ok()) return st.error();
  if (auto st = execute(*conn_, stmt_.get(), binding); !st.ok()) return st.error();
  return readRows(*conn_, stmt_.get(), reader);
}

}  // namespace client
