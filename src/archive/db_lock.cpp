#include "archive/db_lock.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "archive/messages.h"
#include "base/message.h"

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

// The first value of a one-row answer: 1 when GET_LOCK got the lock, 0 when
// another session holds it, NULL when the server could not tell.
class LockAnswer final : public client::RowReader {
 public:
  std::optional<int64_t> value;
  base::Status onColumns(std::span<const client::ColumnMeta>) override { return {}; }
  base::Status onRow(std::span<const client::ColumnValue> row) override {
    if (!row.empty() && !row[0].null) value = row[0].i;
    return {};
  }
};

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

base::Result<std::optional<DatabaseLock>> DatabaseLock::tryTake(const mover::DbHandle& db) {
  auto conn = db.pool().acquire();
  if (!conn.ok()) return conn.error();
  auto fail = [&](base::Error e) -> base::Result<std::optional<DatabaseLock>> {
    conn->discard();
    return e;
  };
  if (auto set = conn->text(kLongWaitTimeout); !set.ok()) return fail(set.error());
  // The name comes from the configuration: it is bound, never spliced in.
  const std::string name = lockName(db.pool().databaseName());
  client::Param args[] = {client::Param::str(name), client::Param::int64(0)};
  LockAnswer answer;
  auto asked = conn->query("SELECT GET_LOCK(?, ?)", args, answer);
  if (!asked.ok()) return fail(asked.error());
  if (!answer.value) return fail(base::Error{std::string(msg::kLockAnsweredNull)});
  if (*answer.value != 1) return std::optional<DatabaseLock>();
  // Prepared once: each check is then one round trip.
  auto check = conn->prepare(kHeldSql);
  if (!check.ok()) return fail(check.error());
  return std::optional<DatabaseLock>(DatabaseLock(std::move(conn.value()), std::move(check.value()), name));
}

DatabaseLock::~DatabaseLock() {
  check_.reset();
  // A pooled connection would keep holding the lock.
  if (conn_) conn_->discard();
}

base::Status DatabaseLock::held() {
  if (lost_ || !check_) return base::Error{std::string(msg::kLockLostError)};
  client::Param args[] = {client::Param::str(name_)};
  LockAnswer answer;
  auto asked = check_->query(args, answer);
  if (asked.ok() && answer.value == 1) return {};
  lost_ = true;
  return base::Error{asked.ok() ? std::string(msg::kLockNoLongerHeld)
                                : base::fill(msg::kLockLostBecause, {{"error", asked.message()}})};
}

}  // namespace archive
