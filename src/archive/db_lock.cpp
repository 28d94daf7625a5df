#include "archive/db_lock.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "archive/messages.h"
#include "archive/server_role.h"
#include "base/message.h"
#include "base/stop_request.h"

namespace archive {
namespace {

constexpr std::string_view kPrefix = "db-archiver:";
constexpr size_t kMaxLockName = 64;
// The longest wait_timeout the servers accept (a year): longer than any
// run, while the keep-alive and read time-outs still notice a dead peer.
constexpr std::string_view kLongWaitTimeout = "SET SESSION wait_timeout = 31536000";
// 1 while this connection holds the lock; 0 when another does, NULL when
// none does.
constexpr std::string_view kHeldSql = "SELECT IS_USED_LOCK(?) = CONNECTION_ID()";

// FNV-1a: the same on every host, so two hosts name the lock alike.
uint64_t stableHash(std::string_view text) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// A byte that every server compares as itself: MySQL compares lock names
// without regard to case (and accents), so a name with any other byte
// carries a hash of its exact bytes. '#' is not one, so a name as it is
// never looks like one with a hash.
bool caseless(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '$';
}

}  // namespace

std::string lockName(const std::string& database) {
  std::string name = std::string(kPrefix) + database;
  const bool exact =
      std::all_of(database.begin(), database.end(), [](char c) { return caseless(static_cast<unsigned char>(c)); });
  if (exact && name.size() <= kMaxLockName) return name;
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(stableHash(database)));
  if (name.size() > kMaxLockName - 17) name.resize(kMaxLockName - 17);
  return name + "#" + hash;
}

struct DatabaseLock::Try {
  std::optional<DatabaseLock> lock;  // taken; neither this nor tableError: another run holds it
  std::string tableError;            // the lease's table could not be made
};

base::Result<DatabaseLock::Try> DatabaseLock::takeOn(client::Conn& conn, const mover::DbHandle& db, bool lease) {
  if (auto set = conn.text(kLongWaitTimeout); !set.ok()) return set.error();
  // The name comes from the configuration: it is bound, never spliced in.
  const std::string name = lockName(db.pool().databaseName());
  if (lease) {
    auto taken = Lease::take(conn, name);
    if (!taken.ok()) return taken.error();
    if (!taken->lease) return Try{std::nullopt, std::move(taken->tableError)};
    return Try{DatabaseLock(std::move(conn), std::move(*taken->lease), name), ""};
  }
  client::Param args[] = {client::Param::str(name), client::Param::int64(0)};
  client::FirstInteger answer;
  auto asked = conn.query("SELECT GET_LOCK(?, ?)", args, answer);
  if (!asked.ok()) return asked.error();
  if (!answer.value) return base::Error{std::string(msg::kLockAnsweredNull)};
  if (*answer.value != 1) return Try{};
  // Prepared once: each check is then one round trip.
  auto check = conn.prepare(kHeldSql);
  if (!check.ok()) return check.error();
  return Try{DatabaseLock(std::move(conn), std::move(check.value()), name), ""};
}

base::Result<std::optional<DatabaseLock>> DatabaseLock::tryTake(const mover::DbHandle& db) {
  auto conn = db.pool().acquire();
  if (!conn.ok()) return conn.error();
  auto role = askServerRole(conn.value());
  if (!role.ok()) {
    conn->discard();
    return role.error();
  }
  auto taken = takeOn(conn.value(), db, role->cluster != ClusterKind::None);
  conn->discard();  // a no-op once the lock holds it
  if (!taken.ok()) return taken.error();
  if (!taken->tableError.empty()) return base::Error{taken->tableError};
  return std::move(taken->lock);
}

TakenDatabase takeDatabase(const mover::DbHandle& db) {
  const std::string& database = db.name();
  auto failed = [&](const std::string& error) {
    return TakenDatabase{std::nullopt, base::fill(msg::kDatabaseLockFailed, {{"database", database}, {"error", error}}),
                         std::string(msg::kSkipLockFailed)};
  };
  auto notWritable = [&](const std::string& why) {
    return TakenDatabase{std::nullopt, base::fill(msg::kDatabaseNotWritable, {{"database", database}, {"why", why}}),
                         std::string(msg::kSkipNotWritable)};
  };
  auto conn = db.pool().acquire();
  if (!conn.ok()) return failed(conn.message());
  auto role = askServerRole(conn.value());
  if (!role.ok()) {
    conn->discard();
    return failed(role.message());
  }
  const bool cluster = role->cluster != ClusterKind::None;
  // A cluster's lock is a write: a member that takes none cannot hold it.
  if (cluster && !role->notWritable.empty()) {
    conn->discard();
    return notWritable(role->notWritable);
  }
  auto taken = DatabaseLock::takeOn(conn.value(), db, cluster);
  conn->discard();  // a no-op once the lock holds it
  if (!taken.ok()) return failed(taken.message());
  if (!taken->tableError.empty())
    return TakenDatabase{std::nullopt,
                         base::fill(msg::kLockTableNotMade, {{"database", database},
                                                             {"error", taken->tableError},
                                                             {"statement", Lease::createStatement(
                                                                               db.pool().databaseName())}}),
                         std::string(msg::kSkipLockFailed)};
  if (!taken->lock)
    return TakenDatabase{std::nullopt, base::fill(msg::kDatabaseHeld, {{"database", database}}),
                         std::string(msg::kSkipHeld)};
  if (!cluster && !role->notWritable.empty()) return notWritable(role->notWritable);  // the lock goes with it
  return TakenDatabase{std::move(taken->lock), "", ""};
}

DatabaseLock::~DatabaseLock() {
  check_.reset();
  if (lease_ && conn_ && !lost_) lease_->release(*conn_);
  // A pooled connection would keep holding the lock.
  if (conn_) conn_->discard();
}

base::Status DatabaseLock::mayGoOn() {
  if (base::stopRequested())
    return base::Error{base::fill(msg::kStopAsked, {{"signal", base::signalName(base::stopSignal())}})};
  return held();
}

bool DatabaseLock::stopped() const { return lost_ || base::stopRequested(); }

base::Status DatabaseLock::held() {
  std::lock_guard one(*asking_);
  if (lost_ || !conn_ || (!check_ && !lease_)) return base::Error{std::string(msg::kLockLostError)};
  if (lease_) {
    auto holds = lease_->hold(*conn_);
    if (holds.ok()) return {};
    lost_ = true;
    return base::Error{base::fill(msg::kLockLostBecause, {{"error", holds.message()}})};
  }
  client::Param args[] = {client::Param::str(name_)};
  client::FirstInteger answer;
  auto asked = check_->query(args, answer);
  if (asked.ok() && answer.value == 1) return {};
  lost_ = true;
  return base::Error{asked.ok() ? std::string(msg::kLockNoLongerHeld)
                                : base::fill(msg::kLockLostBecause, {{"error", asked.message()}})};
}

}  // namespace archive
