#include "archive/lease.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <random>

#include "archive/messages.h"
#include "base/message.h"

namespace archive {
namespace {

// The columns; the name binary, so that two databases' names never compare
// equal under a collation.
constexpr std::string_view kColumns =
    " (name VARCHAR(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL PRIMARY KEY,"
    " owner VARCHAR(128) CHARACTER SET ascii NOT NULL,"
    " lease_until DATETIME(6) NOT NULL,"
    " writes BIGINT UNSIGNED NOT NULL DEFAULT 0) ENGINE=InnoDB";
constexpr std::string_view kExistsSql =
    "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = "
    "'db_archiver_lock'";
// A lease that ended long ago: the row exists before anyone takes it, so
// that taking it is always an update of one row.
constexpr std::string_view kSeedSql =
    "INSERT IGNORE INTO db_archiver_lock (name, owner, lease_until) VALUES (?, '', '1970-01-01 00:00:01')";
// Taking: anyone once the lease ended. Renewing: only the owner, even after
// its lease ended (then no one took it over); a run whose lease another run
// took over never takes it back, even once that one released it. The
// counter makes every update change the row, so that it always replicates
// and always certifies.
constexpr std::string_view kTakeSql =
    "UPDATE db_archiver_lock SET owner = ?, lease_until = UTC_TIMESTAMP(6) + INTERVAL ? SECOND, "
    "writes = writes + 1 WHERE name = ? AND (owner = ? OR lease_until < UTC_TIMESTAMP(6))";
constexpr std::string_view kRenewSql =
    "UPDATE db_archiver_lock SET lease_until = UTC_TIMESTAMP(6) + INTERVAL ? SECOND, writes = writes + 1 "
    "WHERE name = ? AND owner = ?";
constexpr std::string_view kOwnsSql = "SELECT owner = ? FROM db_archiver_lock WHERE name = ?";
constexpr std::string_view kReleaseSql =
    "UPDATE db_archiver_lock SET lease_until = '1970-01-01 00:00:01', writes = writes + 1 "
    "WHERE name = ? AND owner = ?";
// Another run wrote the row at this moment: a deadlock or Galera's
// certification conflict (1213), a group's certification conflict (3101),
// or a wait for its row lock that ran out (1205).
constexpr unsigned kConflicts[] = {1213, 3101, 1205};
// The login may not make the table: CREATE command denied (1142), access
// to the database denied (1044), a privilege missing (1227).
constexpr unsigned kDenied[] = {1142, 1044, 1227};

std::string quotedIdentifier(const std::string& name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

// This process on this host, and a random part: unique to the run, and of
// characters that need no quoting.
std::string newOwner() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
  std::string owner;
  for (const char* c = host; *c && owner.size() < 64; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c)) || *c == '.' || *c == '-') owner += *c;
  std::random_device random;
  char tail[64];
  std::snprintf(tail, sizeof tail, ":%ld:%08x%08x", static_cast<long>(::getpid()), random(), random());
  return owner + tail;
}

template <size_t N>
bool isOneOf(const base::Error& e, const unsigned (&numbers)[N]) {
  for (unsigned n : numbers)
    if (e.serverErrno == n) return true;
  return false;
}

bool conflict(const base::Error& e) { return isOneOf(e, kConflicts); }

}  // namespace

std::string Lease::createStatement(const std::string& database) {
  return "CREATE TABLE IF NOT EXISTS " + quotedIdentifier(database) + "." + std::string(kTable) +
         std::string(kColumns);
}

base::Result<Lease::Attempt> Lease::take(client::Conn& conn, const std::string& name) {
  client::FirstInteger exists;
  if (auto asked = conn.query(kExistsSql, {}, exists); !asked.ok()) {
    // A conflict: the table being made at this moment on another node
    // aborted this read of the schema; it is made if missing below.
    if (!conflict(asked.error())) return asked.error();
    exists.value.reset();
  }
  if (exists.value.value_or(0) == 0) {
    auto made = conn.text("CREATE TABLE IF NOT EXISTS " + std::string(kTable) + std::string(kColumns));
    // A conflict: another run made the table at this moment, on another
    // node; the row decides below.
    if (!made.ok() && !conflict(made.error())) {
      if (!isOneOf(made.error(), kDenied)) return made.error();
      return Attempt{std::nullopt, made.message()};
    }
  }
  Lease lease(name, newOwner());
  const client::Param seed[] = {client::Param::str(name)};
  if (auto seeded = conn.exec(kSeedSql, seed); !seeded.ok()) {
    // Another run made the row at this moment: it is taking the lease.
    if (conflict(seeded.error())) return Attempt{};
    return seeded.error();
  }
  const client::Param args[] = {client::Param::str(lease.owner_), client::Param::int64(kLeaseLength.count()),
                                client::Param::str(name), client::Param::str(lease.owner_)};
  auto taken = conn.exec(kTakeSql, args);
  if (!taken.ok()) {
    if (conflict(taken.error())) return Attempt{};
    return taken.error();
  }
  if (taken.value() != 1) return Attempt{};
  return Attempt{std::move(lease), ""};
}

base::Result<uint64_t> Lease::renew(client::Conn& conn) {
  const client::Param args[] = {client::Param::int64(kLeaseLength.count()), client::Param::str(name_),
                                client::Param::str(owner_)};
  const auto now = std::chrono::steady_clock::now();
  auto changed = conn.exec(kRenewSql, args);
  if (changed.ok() && changed.value() == 1) renewed_ = now;
  return changed;
}

base::Status Lease::hold(client::Conn& conn) {
  if (std::chrono::steady_clock::now() - renewed_ >= kRenewEvery) {
    auto renewed = renew(conn);
    // A conflict with one of this run's own writes of the row: once more.
    if (!renewed.ok() && conflict(renewed.error())) renewed = renew(conn);
    if (!renewed.ok()) return renewed.error();
    if (renewed.value() != 1) return base::Error{std::string(msg::kLeaseTakenOver)};
    return {};
  }
  const client::Param args[] = {client::Param::str(owner_), client::Param::str(name_)};
  client::FirstInteger owns;
  if (auto asked = conn.query(kOwnsSql, args, owns); !asked.ok()) return asked.error();
  if (owns.value != 1) return base::Error{std::string(msg::kLeaseTakenOver)};
  return {};
}

void Lease::release(client::Conn& conn) {
  const client::Param args[] = {client::Param::str(name_), client::Param::str(owner_)};
  (void)conn.exec(kReleaseSql, args);
}

std::string Lease::writeStatement() const {
  // The name from the configuration as a hex literal: nothing in it can
  // change the statement.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : name_) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return "UPDATE db_archiver_lock SET writes = writes + 1 WHERE name = _utf8mb4 X'" + hex + "' AND owner = '" +
         owner_ + "'";
}

}  // namespace archive
