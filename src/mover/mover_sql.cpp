#include "mover/mover_sql.h"

#include <cctype>

#include "mover/table_desc.h"

namespace mover {

std::string quoteName(std::string_view name) {
  std::string q = "`";
  for (char c : name) {
    if (c == '`') q += '`';
    q += c;
  }
  return q + "`";
}

namespace {

// Reads a table by its key, which is its primary key.
constexpr const char* kByKey = " FORCE INDEX (PRIMARY)";

std::string placeholders(size_t n) {
  std::string list;
  for (size_t i = 0; i < n; ++i) list += i == 0 ? "?" : ",?";
  return list;
}

// Listed keys of a table, bounded by their lowest and highest (low, high,
// then the keys): the server reads the range along the key's index and
// tests each row against the list, which costs it far less than a lookup
// per listed key while the range holds few other rows. "+ 0" keeps the
// list from becoming an index range of its own; it changes no key's value.
std::string keysInRange(const std::string& key, size_t n) {
  return key + " BETWEEN ? AND ? AND " + key + " + 0 IN (" + placeholders(n) + ")";
}

bool sameColumn(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

std::string MoverSql::removeCopies(size_t keys) const {
  return "DELETE FROM " + copyTable + " WHERE " + keyColumn + " IN (" + placeholders(keys) + ")";
}

std::string MoverSql::removeCopiesOfLive(size_t keys) const {
  return removeCopies(keys) + " AND " + keyColumn + " IN (SELECT " + keyColumn + " FROM " + liveTable + " WHERE " +
         keyColumn + " IN (" + placeholders(keys) + "))";
}

std::string MoverSql::copiesOfKeys(size_t keys) const {
  const std::string copyKey = copyTable + "." + keyColumn;
  // The copies first, each found by its key: no other row is passed over.
  return "SELECT STRAIGHT_JOIN " + copyKey + ", " + equal + " FROM " + copyTable + copyByKey + " JOIN " + liveTable +
         kByKey + " ON " + liveTable + "." + keyColumn + " = " + copyKey + " WHERE " + copyKey + " IN (" +
         placeholders(keys) + ") FOR UPDATE";
}

std::string MoverSql::liveOfKeys(size_t keys) const {
  const std::string srcKey = liveTable + "." + keyColumn;
  return "SELECT " + srcKey + ", " + liveTable + "." + timeColumn + " < ? FROM " + liveTable + kByKey + " WHERE " + srcKey +
         " IN (" + placeholders(keys) + ") FOR UPDATE";
}

std::string MoverSql::insertSelect(size_t keys, bool inRange) const {
  const std::string srcKey = liveTable + "." + keyColumn;
  return "INSERT INTO " + copyTable + " (" + columns + ") SELECT " + columns + " FROM " + liveTable + kByKey +
         " WHERE " + (inRange ? keysInRange(srcKey, keys) : srcKey + " IN (" + placeholders(keys) + ")");
}

std::string MoverSql::checkedDeleteOfKeys(size_t keys, bool inRange) const {
  const std::string srcKey = liveTable + "." + keyColumn, copyKey = copyTable + "." + keyColumn;
  return "DELETE " + liveTable + " FROM " + liveTable + kByKey + " STRAIGHT_JOIN " + copyTable + copyByKey + " ON " +
         copyKey + " = " + srcKey + " AND " + equal + " WHERE " + liveTable + "." + timeColumn + " < ? AND " +
         (inRange ? keysInRange(srcKey, keys) : srcKey + " IN (" + placeholders(keys) + ")");
}

MoverSql descSql(const TableDesc& desc) {
  // The five built-in tables name their time column bare, as their
  // statements always did; a configured one is quoted.
  const std::string time = desc.builtIn ? desc.time : quoteName(desc.time);
  MoverSql st = moverSql({desc.name, desc.copy, desc.key, time}, desc.copied);
  st.copyByKey = desc.copyKeyIsPrimary ? kByKey : "";
  for (const SharedColumn& c : desc.copied) st.columns += (st.columns.empty() ? "" : ",") + quoteName(c.name);
  const std::string src = st.liveTable, srcKey = src + "." + st.keyColumn;
  const std::string order = " ORDER BY " + srcKey + " LIMIT ? FOR UPDATE";
  st.lockKeysFirst = "SELECT " + srcKey + " FROM " + src + kByKey + " WHERE " + time + " < ? AND " + srcKey + " <= ?" +
                     order;
  st.lockKeysNext = "SELECT " + srcKey + " FROM " + src + kByKey + " WHERE " + time + " < ? AND " + srcKey +
                    " > ? AND " + srcKey + " <= ?" + order;
  st.partStepFirst = "SELECT " + srcKey + " FROM " + src + kByKey + " WHERE " + time + " < ? AND " + srcKey +
                     " <= ? ORDER BY " + srcKey + " LIMIT 1 OFFSET ?";
  st.partStepNext = "SELECT " + srcKey + " FROM " + src + kByKey + " WHERE " + time + " < ? AND " + srcKey +
                    " > ? AND " + srcKey + " <= ? ORDER BY " + srcKey + " LIMIT 1 OFFSET ?";
  st.oldestRow = "SELECT * FROM " + src + " WHERE " + time + " < ? ORDER BY " + time + " asc," + srcKey + " LIMIT ?";
  st.countFrom = "SELECT count(*) FROM " + src + " WHERE " + time + " >= ?";
  st.noRows = "SELECT * FROM " + src + " LIMIT 0";
  const std::string copyKey = st.copyTable + "." + st.keyColumn;
  st.anyCopyInRange =
      "SELECT " + copyKey + " FROM " + st.copyTable + st.copyByKey + " WHERE " + copyKey + " >= ? AND " + copyKey +
      " <= ? LIMIT 1";
  return st;
}

MoverSql moverSql(const PairNames& names, std::span<const SharedColumn> shared) {
  const std::string src = quoteName(names.live), copy = quoteName(names.copy), key = quoteName(names.key);
  const std::string c(names.time);
  const std::string srcKey = src + "." + key, copyKey = copy + "." + key;
  // Every shared column NULL-safe equal, character columns byte for byte.
  std::string equal;
  for (const SharedColumn& column : shared) {
    // The key is what the tables are joined on.
    if (sameColumn(column.name, names.key)) continue;
    const std::string name = quoteName(column.name);
    std::string l = src + "." + name, r = copy + "." + name;
    if (column.text) {
      l = "CAST(" + l + " AS BINARY)";
      r = "CAST(" + r + " AS BINARY)";
    }
    equal += (equal.empty() ? "" : " AND ") + l + " <=> " + r;
  }
  if (equal.empty()) equal = "TRUE";

  MoverSql st;
  st.liveTable = src;
  st.copyTable = copy;
  st.keyColumn = key;
  st.copyByKey = kByKey;
  st.equal = equal;
  st.timeColumn = c;
  st.maxOldKey = "SELECT MAX(" + key + ") FROM " + src + " WHERE " + c + " < ?";
  st.oldCount = "SELECT COUNT(*) FROM " + src + " WHERE " + c + " < ? AND " + srcKey + " <= ?";
  st.copiesInRange = "SELECT " + copyKey + ", " + equal + " FROM " + copy + " JOIN " + src + " ON " + srcKey +
                     " = " + copyKey + " WHERE " + copyKey + " >= ? AND " + copyKey + " <= ? FOR UPDATE";
  st.checkedDelete = "DELETE " + src + " FROM " + src + " JOIN " + copy + " ON " + copyKey + " = " + srcKey +
                     " AND " + equal + " WHERE " + srcKey + " >= ? AND " + srcKey + " <= ? AND " + src + "." + c +
                     " < ?";
  st.liveInRange = "SELECT " + srcKey + ", " + src + "." + c + " < ? FROM " + src + " WHERE " + srcKey + " >= ? AND " +
                   srcKey + " <= ? FOR UPDATE";
  st.purge = "DELETE " + copy + " FROM " + copy + " JOIN " + src + " ON " + srcKey + " = " + copyKey + " AND " +
             equal + " WHERE " + copy + "." + c + " >= ?";
  return st;
}

}  // namespace mover
