/*
 * Builds the SQL of the ledger table and does the ledger work that needs no open mover: making the
 * table, finding the last run id, and deciding whether a page fits. ledgerSql() composes one
 * digest expression per table pair. Both recording an entry and checking a copy later use that
 * same expression, so a digest differs only when the copy row does. The statements take their
 * values as parameters, in the order CopyLedger binds them.
 */
#include "mover/copy_ledger.h"

#include <cctype>

#include "mover/key_reader.h"

namespace mover {
namespace {

// The table name binary, as the lock's: two tables whose names differ in
// case are two tables. A key of any 64-bit integer, signed or not.
constexpr std::string_view kColumns =
    " (table_name VARCHAR(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,"
    " row_key DECIMAL(20,0) NOT NULL,"
    " run BIGINT UNSIGNED NOT NULL,"
    " digest BINARY(32) NOT NULL,"
    " PRIMARY KEY (table_name, row_key)) ENGINE=InnoDB";
constexpr std::string_view kExistsSql =
    "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = "
    "'db_archiver_ledger'";

// For 3 this gives "?,?,?". For 0 it gives an empty list, and MySQL rejects "IN ()", so callers
// pass at least one key.
std::string placeholders(size_t n) {
  std::string list;
  for (size_t i = 0; i < n; ++i) list += i == 0 ? "?" : ",?";
  return list;
}

// Column names are case-insensitive in MySQL, so the key column is recognised however the
// description spells it. The casts matter because tolower() is undefined for negative char values.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

std::string ledgerCreateStatement(const std::string& database) {
  // Qualified with the database, as the administrator's session may have another default;
  // prepareLedger() relies on its connection's own.
  return "CREATE TABLE IF NOT EXISTS " + quoteName(database) + "." + std::string(kLedgerTable) + std::string(kColumns);
}

base::Status prepareLedger(const DbHandle& db, bool make) {
  KeyReader<int64_t> exists;
  if (auto asked = db.runner().query(db.pool(), kExistsSql, {}, exists); !asked.ok()) return asked.error();
  // An existing ledger ends the call here, so a login without the right to create tables can still
  // use it.
  if (!exists.keys.empty() && exists.keys.front() > 0) return {};
  if (!make) return base::Error{"no ledger", base::Code::NotFound};
  auto conn = db.runner().acquire(db.pool());
  if (!conn.ok()) return conn.error();
  auto made = db.runner().text(conn.value(), "CREATE TABLE IF NOT EXISTS " + std::string(kLedgerTable) +
                                                 std::string(kColumns));
  if (!made.ok()) {
    conn->discard();
    // Another run made it at this moment on another node: it is there.
    if (isConflict(made.error())) return {};
  }
  return made;
}

LedgerSql ledgerSql(const MoverSql& sql, std::span<const SharedColumn> shared, bool unsignedKey) {
  LedgerSql st;
  st.copyTable = sql.copyTable;
  st.keyColumn = sql.keyColumn;
  st.unsignedKey = unsignedKey;
  // Each column quoted (NULL as the bare word): no two rows of different
  // values give the same text. Character columns as their bytes, so that
  // no collation mixes; the others as the server writes them (a TIMESTAMP
  // in UTC, every connection's zone).
  std::string parts;
  for (const SharedColumn& column : shared) {
    // The key is left out because an entry is already matched to its copy by key.
    if (sameName(quoteName(column.name), sql.keyColumn)) continue;
    const std::string c = sql.copyTable + "." + quoteName(column.name);
    // QUOTE also keeps column borders apart: the values ab, c give 'ab''c' while a, bc give
    // 'a''bc'. It turns NULL into text, without which one NULL column would make the whole CONCAT
    // NULL.
    parts += (parts.empty() ? "" : ", ") + std::string("QUOTE(") + (column.text ? "CAST(" + c + " AS BINARY)" : c) + ")";
  }
  // UNHEX turns the 64 hex digits into the 32 bytes of the digest column. A pair sharing only its
  // key gets one constant digest, so each of its copies counts as unchanged.
  st.digest = "UNHEX(SHA2(" + (parts.empty() ? std::string("''") : "CONCAT(" + parts + ")") + ", 256))";
  const std::string ledger(kLedgerTable);
  // The ledger holds keys as DECIMAL; the cast returns them as integers of the key's own
  // signedness, which KeyDigestReader reads.
  const std::string key = std::string("CAST(row_key AS ") + (unsignedKey ? "UNSIGNED" : "SIGNED") + ")";
  st.firstEntries =
      "SELECT " + key + ", digest FROM " + ledger + " WHERE table_name = ? ORDER BY row_key LIMIT ?";
  // Strictly after the last key read, so entries that stay behind are not read again and the
  // batches end.
  st.nextEntries = "SELECT " + key + ", digest FROM " + ledger +
                   " WHERE table_name = ? AND row_key > ? ORDER BY row_key LIMIT ?";
  // The run is part of the condition so that an entry an earlier run left within the range, such
  // as a named key's, stays.
  st.settleRange =
      "DELETE FROM " + ledger + " WHERE table_name = ? AND run = ? AND row_key >= ? AND row_key <= ?";
  return st;
}

// The rows come in no promised order; settleBatch() sorts them before searching.
std::string LedgerSql::copyDigests(size_t keys) const {
  return "SELECT " + copyTable + "." + keyColumn + ", " + digest + " FROM " + copyTable + " WHERE " + copyTable + "." +
         keyColumn + " IN (" + placeholders(keys) + ") FOR UPDATE";
}

// The digest is taken from the stored copy rows, so the inserts must come first in the same
// transaction; a key without a copy gets no entry.
std::string LedgerSql::record(size_t keys) const {
  // REPLACE: a copy made again this run takes over its key's entry.
  return "REPLACE INTO " + std::string(kLedgerTable) + " (table_name, row_key, run, digest) SELECT ?, " + copyTable +
         "." + keyColumn + ", ?, " + digest + " FROM " + copyTable + " WHERE " + copyTable + "." + keyColumn + " IN (" +
         placeholders(keys) + ")";
}

// The keys are bound twice. With keys 5 and 6 and only the copy of 6 still there, the entry of 5
// goes and that of 6 stays.
std::string LedgerSql::settleRemoved(size_t keys) const {
  return "DELETE FROM " + std::string(kLedgerTable) + " WHERE table_name = ? AND run = ? AND row_key IN (" +
         placeholders(keys) + ") AND row_key NOT IN (SELECT " + keyColumn + " FROM " + copyTable + " WHERE " +
         keyColumn + " IN (" + placeholders(keys) + "))";
}

// No run in the condition, since the entries settled at a table's start belong to earlier runs.
std::string LedgerSql::drop(size_t keys) const {
  return "DELETE FROM " + std::string(kLedgerTable) + " WHERE table_name = ? AND row_key IN (" + placeholders(keys) +
         ")";
}

base::Result<uint64_t> lastLedgerRun(const DbHandle& db, std::string_view table) {
  static const std::string sql = "SELECT MAX(run) FROM " + std::string(kLedgerTable) + " WHERE table_name = ?";
  KeyReader<uint64_t> last;
  const client::Param args[] = {client::Param::str(table)};
  auto got = db.runner().query(db.pool(), sql, args, last);
  if (!got.ok()) return got.error();
  // MAX over no entries still returns one row, holding NULL; it becomes 0, which makes the first
  // run's id 1.
  return last.keys.empty() || last.nulls ? uint64_t{0} : last.keys.front();
}

bool ledgerFitsPages(const DbHandle& db, std::string_view table, size_t pageRows) {
  auto perTxn = deleteKeysPerTransaction(db, table);
  // A limit of 1000 keys still fits a page of 1000, while 500 does not.
  if (!perTxn.ok() || perTxn.value() == 0 || perTxn.value() >= pageRows) return true;
  base::printLine(base::fill(msg::kLedgerOverLimit, {{"table", table}, {"rows", std::to_string(pageRows)}}));
  return false;
}

// Returns false in every case, so that settleAtStart() can pass the result straight on.
bool startUnsettled(const DbHandle& db, std::string_view table, const std::string& error, TableOutcome& outcome) {
  outcome.left = true;
  if (toldToStop(db)) {
    outcome.stopped = stopAsked(db);
    return false;
  }
  base::printLine(base::fill(msg::kEarlierCopiesUnsettled, {{"table", table}, {"error", error}}));
  return false;
}


}  // namespace mover
