// What the paged and the chunked archivers share at the start of a table:
// the per-table traits, the oldest-row query and the count that feed the
// "copy orders from:" and page lines, and the reader of a count(*) result.
// Both modes start a table alike, so that the journal reads the same.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"
#include "client/pool.h"

namespace archive {

// What differs between the archivers beyond the table pair itself.
struct ArchiverTraits {
  bool debugOldest;    // the oldest-row query always leaves an entry
  bool announceStart;  // prints "copy orders from: <deleteTime>"
};
inline constexpr ArchiverTraits kOrdersTraits{true, true};
inline constexpr ArchiverTraits kOtherTraits{false, false};

// "SELECT * FROM `orders` WHERE create_time < ? ORDER BY create_time asc,`orders`.`orders_id` LIMIT ?"
template <class Table>
std::string oldestRowSql() {
  const std::string src = "`" + std::string(Table::Source::TableName()) + "`";
  const std::string c(Table::timeColumn);
  return "SELECT * FROM " + src + " WHERE " + c + " < ? ORDER BY " + c + " asc," + src + ".`" +
         std::string(Table::keyColumn) + "` LIMIT ?";
}

// "SELECT count(*) FROM `orders` WHERE create_time >= ?"
template <class Table>
std::string countSql() {
  return "SELECT count(*) FROM `" + std::string(Table::Source::TableName()) + "` WHERE " +
         std::string(Table::timeColumn) + " >= ?";
}

// Reads the single count(*) value of a result.
class CountReader final : public client::RowReader {
 public:
  int64_t value = 0;
  base::Status onColumns(std::span<const client::ColumnMeta>) override { return {}; }
  base::Status onRow(std::span<const client::ColumnValue> row) override {
    if (!row.empty() && !row[0].null) value = row[0].meta->isUnsigned ? static_cast<int64_t>(row[0].u) : row[0].i;
    return {};
  }
};

}  // namespace archive
