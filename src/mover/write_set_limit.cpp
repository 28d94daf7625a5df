/*
 * Works out how many keys one delete transaction may hold from the limits the server reports.
 * deleteKeysPerTransaction reads those limits and the table's average row length as text, then
 * passes the numbers to keysUnderLimits for the arithmetic. Failing to read the limits is an
 * error, while a missing row length only falls back to an assumed size.
 */
#include "mover/write_set_limit.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <string>
#include <vector>

namespace mover {
namespace {

// Rows a delete transaction writes besides its keys' (the run's lease row).
constexpr uint64_t kOtherRows = 8;
constexpr uint64_t kUnknownRowBytes = 4096;

// Reads rows of text columns.
class TextRows final : public client::RowReader {
 public:
  std::vector<std::vector<std::string>> rows;
  base::Status onColumns(std::span<const client::ColumnMeta>) override { return {}; }
  base::Status onRow(std::span<const client::ColumnValue> row) override {
    auto& out = rows.emplace_back();
    for (const auto& v : row) out.push_back(v.null ? std::string() : std::string(v.bytes));
    return {};
  }
};

// Text that does not start with a digit gives 0, and so does a value too large for 64 bits; for a
// limit, 0 means none.
uint64_t number(const std::string& text) {
  uint64_t n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

}  // namespace

size_t keysUnderLimits(uint64_t maxRows, uint64_t maxBytes, uint64_t rowBytes) {
  uint64_t keys = 0;  // 0: no limit
  // Each key counts as two rows: a limit of 1000 gives (1000 - 8) / 2 = 496 keys. Limits of 16 or
  // less give 1, as 0 would mean no limit.
  if (maxRows > 0) keys = maxRows > 2 * kOtherRows ? (maxRows - kOtherRows) / 2 : 1;
  // For 1000000 bytes and rows of 1024, 900000 / 2048 gives 439 keys; the floor of 1 again keeps a
  // tiny limit from reading as none.
  if (maxBytes > 0) {
    // A tenth kept for the write set's own overhead.
    const uint64_t bySize = std::max<uint64_t>(1, (maxBytes - maxBytes / 10) / (2 * std::max<uint64_t>(1, rowBytes)));
    keys = keys == 0 ? bySize : std::min(keys, bySize);
  }
  return static_cast<size_t>(keys);
}

base::Result<size_t> deleteKeysPerTransaction(const DbHandle& db, std::string_view table) {
  TextRows vars;
  auto got = db.runner().query(db.pool(),
                               "SHOW VARIABLES WHERE Variable_name IN ('wsrep_on', 'wsrep_max_ws_rows', "
                               "'wsrep_max_ws_size', 'group_replication_group_name', "
                               "'group_replication_transaction_size_limit')",
                               {}, vars);
  if (!got.ok()) return got.error();
  std::map<std::string, std::string> value;
  for (const auto& r : vars.rows)
    if (r.size() >= 2) value[r[0]] = r[1];
  // operator[] yields an empty string for a variable the server does not list, which counts as off
  // or 0.
  const bool galera = value["wsrep_on"] == "ON" || value["wsrep_on"] == "1";
  const bool group = !value["group_replication_group_name"].empty() &&
                     number(value["group_replication_transaction_size_limit"]) > 0;
  if (!galera && !group) return size_t{0};
  const uint64_t maxRows = galera ? number(value["wsrep_max_ws_rows"]) : 0;
  uint64_t maxBytes = galera ? number(value["wsrep_max_ws_size"]) : 0;
  if (group) {
    const uint64_t limit = number(value["group_replication_transaction_size_limit"]);
    maxBytes = maxBytes == 0 ? limit : std::min(maxBytes, limit);
  }
  TextRows avg;
  const client::Param args[] = {client::Param::str(table)};
  auto read = db.runner().query(db.pool(),
                                "SELECT CAST(AVG_ROW_LENGTH AS CHAR) FROM information_schema.TABLES "
                                "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?",
                                args, avg);
  uint64_t rowBytes = kUnknownRowBytes;
  // An average of 300 doubles to 600 and is raised to 1024, while 3000 gives 6000.
  if (read.ok() && !avg.rows.empty() && !avg.rows[0].empty() && number(avg.rows[0][0]) > 0)
    rowBytes = std::max<uint64_t>(kUnknownRowBytes / 4, 2 * number(avg.rows[0][0]));
  return keysUnderLimits(maxRows, maxBytes, rowBytes);
}

}  // namespace mover
