#include "client/pool.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>
#include <utility>

#include "base/message.h"

#include "client/connection.h"
#include "client/diag.h"
#include "client/dsn.h"
#include "client/errors.h"
#include "client/messages.h"
#include "client/statement.h"
#include "client/version.h"

namespace client {
namespace {

constexpr size_t kMaxIdle = 2;
// A statement is tried twice on a pooled or new connection, then once on a
// fresh one.
constexpr int kAttempts = 3;

enum class Strategy { CachedOrNew, AlwaysNew };

}  // namespace

struct Pool::State {
  ConnectParams params;
  std::string version;
  bool returning = false;
  size_t packetLimit = 0;  // 0 until asked

  std::mutex mu;
  std::vector<std::unique_ptr<Connection>> idle;  // most recently used last
  bool closed = false;

  // A connection to use; an empty one when the idle connection taken turned
  // out dead (it is closed and the diagnostic written).
  base::Result<std::unique_ptr<Connection>> take(Strategy strategy) {
    std::unique_ptr<Connection> c;
    {
      std::lock_guard lock(mu);
      if (closed) return base::Error{std::string(msg::kPoolClosed)};
      if (strategy == Strategy::CachedOrNew && !idle.empty()) {
        c = std::move(idle.back());
        idle.pop_back();
      }
    }
    if (!c) return Connection::open(params);
    if (auto st = c->checkAlive(); !st.ok()) {
      diag::at(base::fill(msg::kDiagBadIdle, {{"error", st.message()}}));
      c.reset();
    }
    return c;
  }

  // Keeps a used connection idle while the pool is open, holds fewer than
  // kMaxIdle and the connection is sound (autocommit on, no transaction
  // open); otherwise closes it.
  void release(std::unique_ptr<Connection> c) {
    if (c->broken() || c->inTransaction() || !c->autocommits()) return;
    {
      std::lock_guard lock(mu);
      if (!closed && idle.size() < kMaxIdle) {
        idle.push_back(std::move(c));
        return;
      }
    }
    // Closed here, so that its quit command goes out without the lock held.
  }
};

namespace {

// Runs one statement with the pool's retry rules: only a failure that sent
// nothing to the server is tried again, on another connection.
template <class Run>
auto withRetry(Pool::State& pool, Run run) -> decltype(run(std::declval<Connection&>())) {
  using R = decltype(run(std::declval<Connection&>()));
  std::optional<R> last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto taken = pool.take(attempt + 1 < kAttempts ? Strategy::CachedOrNew : Strategy::AlwaysNew);
    if (!taken.ok()) return R(taken.error());
    if (!taken.value()) continue;
    std::unique_ptr<Connection> c = std::move(taken.value());
    R result = run(*c);
    bool again = !result.ok() && c->unsent();
    pool.release(std::move(c));
    if (!again) return result;
    last.emplace(std::move(result));
  }
  if (last) return std::move(*last);
  return R(base::Error{std::string(kInvalidConnection)});
}

}  // namespace

// ---- Conn

struct Conn::Impl {
  std::shared_ptr<Pool::State> pool;
  std::unique_ptr<Connection> link;
  bool discarded = false;

  Impl(std::shared_ptr<Pool::State> p, std::unique_ptr<Connection> c) : pool(std::move(p)), link(std::move(c)) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (link && !discarded) pool->release(std::move(link));
  }

  // The connection, unless an earlier failure broke it.
  Connection* usable() { return link && !link->broken() ? link.get() : nullptr; }
};

Conn::Conn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Conn::Conn(Conn&&) noexcept = default;
Conn& Conn::operator=(Conn&&) noexcept = default;
Conn::~Conn() = default;

namespace {

// COMMIT or ROLLBACK, in any letter case and with surrounding blanks.
bool endsTransaction(std::string_view sql) {
  auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == ';'; };
  while (!sql.empty() && blank(sql.front())) sql.remove_prefix(1);
  while (!sql.empty() && blank(sql.back())) sql.remove_suffix(1);
  auto is = [sql](std::string_view word) {
    if (sql.size() != word.size()) return false;
    for (size_t i = 0; i < sql.size(); ++i)
      if ((sql[i] | 0x20) != word[i]) return false;
    return true;
  };
  return is("commit") || is("rollback");
}

}  // namespace

base::Status Conn::text(std::string_view sql) {
  Connection* c = impl_ ? impl_->usable() : nullptr;
  if (!c) return base::Error{std::string(kInvalidConnection)};
  base::Status st = c->text(sql);
  // After a failed COMMIT or ROLLBACK the transaction's fate is unknown.
  if (!st.ok() && endsTransaction(sql)) discard();
  return st;
}

void Conn::discard() {
  if (impl_) impl_->discarded = true;
}

bool Conn::discarded() const { return !impl_ || impl_->discarded; }

base::Result<uint64_t> Conn::exec(std::string_view sql, std::span<const Param> params) {
  Connection* c = impl_ ? impl_->usable() : nullptr;
  if (!c) return base::Error{std::string(kInvalidConnection)};
  return execPrepared(*c, sql, params);
}

base::Result<uint64_t> Conn::query(std::string_view sql, std::span<const Param> params, RowReader& reader) {
  Connection* c = impl_ ? impl_->usable() : nullptr;
  if (!c) return base::Error{std::string(kInvalidConnection)};
  return queryPrepared(*c, sql, params, reader);
}

base::Result<Prepared> Conn::prepare(std::string_view sql) {
  Connection* c = impl_ ? impl_->usable() : nullptr;
  if (!c) return base::Error{std::string(kInvalidConnection)};
  return Prepared::prepare(*c, sql);
}

// ---- Pool

base::Result<std::shared_ptr<Pool>> Pool::open(const std::string& connectionString, const TlsSettings& tls,
                                               const Timeouts& timeouts) {
  auto dsn = parseDsn(connectionString);
  if (!dsn.ok()) return dsn.error();
  auto address = splitHostPort(dsn->addr);
  if (!address.ok()) return address.error();

  ConnectParams params{address->host, address->port, dsn->user, dsn->password, dsn->dbName, tls, timeouts};
  for (const auto& [name, value] : dsn->options) {
    if (name == "serverPublicKey" && params.tls.serverPublicKey.empty()) params.tls.serverPublicKey = value;
  }
  return open(params);
}

base::Result<std::shared_ptr<Pool>> Pool::open(const ConnectParams& params) {
  auto state = std::make_shared<State>();
  state->params = params;
  auto first = Connection::open(state->params);
  if (!first.ok()) return first.error();
  // On any failure below the first connection closes with the pool.
  auto version = first.value()->firstValue("SELECT VERSION()");
  if (!version.ok()) return version.error();
  if (auto st = first.value()->ping(); !st.ok()) return st.error();
  state->version = std::move(version.value());
  state->returning = versionSupportsReturning(state->version);
  state->release(std::move(first.value()));
  return std::shared_ptr<Pool>(new Pool(std::move(state)));
}

Pool::Pool(std::shared_ptr<State> state) : state_(std::move(state)) {}

Pool::~Pool() { close(); }

bool Pool::supportsReturning() const { return state_->returning; }

const std::string& Pool::databaseName() const { return state_->params.dbName; }

const std::string& Pool::serverVersion() const { return state_->version; }

base::Result<size_t> Pool::packetLimit() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->packetLimit != 0) return state_->packetLimit;
  }
  auto asked = withRetry(*state_, [](Connection& c) { return c.firstValue("SELECT @@max_allowed_packet"); });
  if (!asked.ok()) return asked.error();
  size_t limit = 0;
  auto [end, ec] = std::from_chars(asked->data(), asked->data() + asked->size(), limit);
  if (ec != std::errc() || end != asked->data() + asked->size() || limit == 0)
    return base::Error{base::fill(msg::kPacketLimitNotASize, {{"value", asked.value()}})};
  limit = std::min(limit, kMaxPacket);
  std::lock_guard lock(state_->mu);
  state_->packetLimit = limit;
  return limit;
}

size_t Pool::idleCount() const {
  std::lock_guard lock(state_->mu);
  return state_->idle.size();
}

base::Result<Conn> Pool::acquire() {
  for (;;) {  // ends: every dead idle connection taken leaves the pool
    auto taken = state_->take(Strategy::CachedOrNew);
    if (!taken.ok()) return taken.error();
    if (!taken.value()) continue;
    return Conn(std::make_unique<Conn::Impl>(state_, std::move(taken.value())));
  }
}

base::Status Pool::text(std::string_view sql) {
  return withRetry(*state_, [&](Connection& c) { return c.text(sql); });
}

base::Result<uint64_t> Pool::exec(std::string_view sql, std::span<const Param> params) {
  return withRetry(*state_, [&](Connection& c) { return execPrepared(c, sql, params); });
}

base::Result<uint64_t> Pool::query(std::string_view sql, std::span<const Param> params, RowReader& reader) {
  return withRetry(*state_, [&](Connection& c) { return queryPrepared(c, sql, params, reader); });
}

void Pool::close() {
  std::vector<std::unique_ptr<Connection>> closing;
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    closing.swap(state_->idle);
  }
  // Each closes with the quit command and its socket, outside the lock.
}

}  // namespace client
