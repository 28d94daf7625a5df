// A handle's pool of MariaDB Connector/C connections to one database.
//
// The pool is opened from the login's parts (connect_params.h) or from a
// connection string (dsn.h), and makes its first connection at once:
// login, SET NAMES utf8mb4, SELECT VERSION(), ping. It keeps at most 2 idle
// connections, sets no limit on open ones, and checks an idle connection's
// socket without blocking before reusing it. Every statement with values is
// prepared on the server, executed once and closed.
//
// Thread safety: a Pool may be used from any thread; one statement at a time
// per Conn.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "client/connect_params.h"
#include "client/timeouts.h"
#include "client/tls.h"
#include "client/value.h"

namespace client {

// Receives the rows of a read. onColumns is called once before the first
// row; onRow once per row, with values that are valid only during the call.
// An error returned from either ends the read with that error.
class RowReader {
 public:
  virtual ~RowReader() = default;
  virtual base::Status onColumns(std::span<const ColumnMeta> columns) = 0;
  virtual base::Status onRow(std::span<const ColumnValue> row) = 0;
};

// Keeps the first value of the first row as a whole number (an unsigned
// one past INT64_MAX wraps): none for no row or a NULL. The answer of a
// one-value query (a lock's, a flag's, a count's).
class FirstInteger final : public RowReader {
 public:
  std::optional<int64_t> value;
  base::Status onColumns(std::span<const ColumnMeta>) override { return {}; }
  base::Status onRow(std::span<const ColumnValue> row) override {
    if (!value && !row.empty() && !row[0].null)
      value = row[0].meta && row[0].meta->isUnsigned ? static_cast<int64_t>(row[0].u) : row[0].i;
    return {};
  }
};

class Pool;
class Prepared;  // statement.h

// One connection taken from a pool; returned to it on destruction, or closed
// when the pool already holds 2 idle ones, the connection broke, a COMMIT or
// ROLLBACK on it failed, it still reports an open transaction or autocommit
// off, or discard() was called: a connection that may hold an unfinished transaction is never
// handed out again, so that no later statement can commit that transaction.
class Conn {
 public:
  Conn(Conn&&) noexcept;
  Conn& operator=(Conn&&) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  // A text query whose result, if any, is read and discarded.
  base::Status text(std::string_view sql);
  // Prepared statement: prepare, bind `params`, execute, close. Returns the
  // affected rows, or for a statement that returns rows (INSERT ...
  // RETURNING) the number of rows returned, which are read and discarded.
  base::Result<uint64_t> exec(std::string_view sql, std::span<const Param> params);
  // Prepared read: every row goes to `reader`. Returns the number of rows.
  base::Result<uint64_t> query(std::string_view sql, std::span<const Param> params,
                               RowReader& reader);
  // A statement prepared once for many executions on this connection; it
  // must not outlive this Conn.
  base::Result<Prepared> prepare(std::string_view sql);

  // Closes the connection on release instead of keeping it: for a
  // connection whose state the caller can no longer vouch for.
  void discard();
  // discard() was called, or a failed COMMIT or ROLLBACK called it.
  bool discarded() const;

  struct Impl;

 private:
  friend class Pool;
  explicit Conn(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class Pool {
 public:
  // Opens the pool and its first connection. Errors carry the server's own
  // text as "Error %d (%s): %s" (or "Error %d: %s" without a state), or the
  // client library's text for network and TLS failures. Every connection
  // of the pool uses `tls` (plain TCP by default) and `timeouts`.
  static base::Result<std::shared_ptr<Pool>> open(const std::string& connectionString,
                                                  const TlsSettings& tls = {}, const Timeouts& timeouts = {});
  // The same from the parts already read.
  static base::Result<std::shared_ptr<Pool>> open(const ConnectParams& params);

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool();

  // True when SELECT VERSION() at open named MariaDB 10.5 or later.
  bool supportsReturning() const;
  // The database the connections select, as the connection string names it.
  const std::string& databaseName() const;
  // The answer of SELECT VERSION() at open.
  const std::string& serverVersion() const;
  // The largest packet a statement may take: the server's
  // max_allowed_packet (asked once, on first use, and kept), at most
  // kMaxPacket.
  base::Result<size_t> packetLimit();
  // Connections now idle in the pool (at most 2).
  size_t idleCount() const;

  // A connection for a sequence of statements (a transaction): an idle one
  // that passes the liveness check, or a new one.
  base::Result<Conn> acquire();

  // Statements on any free connection, with the pool's retry rules: tried at
  // most twice on a pooled or new connection and then once on a fresh one,
  // and only while nothing has reached the server.
  base::Status text(std::string_view sql);
  base::Result<uint64_t> exec(std::string_view sql, std::span<const Param> params);
  base::Result<uint64_t> query(std::string_view sql, std::span<const Param> params,
                               RowReader& reader);

  // Closes the idle connections (quit command, then the socket). Connections
  // in use close when they are released. Idempotent.
  void close();

  struct State;

 private:
  explicit Pool(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Largest statement packet the client sends: 64 MiB.
inline constexpr size_t kMaxPacket = 64u << 20;

}  // namespace client
