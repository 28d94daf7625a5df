// What the paged and the chunked archivers share at the start of a table:
// the per-table traits, the oldest-row query and the count that feed the
// start line of orders (msg::kCopyFrom) and the page lines, and the reader
// of a count(*) result.
// Both modes start a table alike, so that the journal reads the same.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mover/db_handle.h"
#include "mover/messages.h"
#include "mover/outcome.h"
#include "mover/schema_check.h"
#include "mover/traced.h"
#include "base/escape.h"
#include "base/message.h"
#include "base/output.h"
#include "base/result.h"
#include "client/pool.h"
#include "records/record.h"
#include "rows/page_reader.h"

namespace mover {

// What differs between the archivers beyond the table pair itself.
struct ArchiverTraits {
  bool debugOldest;    // the oldest-row query always leaves an entry
  bool announceStart;  // prints msg::kCopyFrom with the oldest row's time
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

// What the start of a table found: the oldest row's time as the records
// print it and as the server's digits, and the columns both tables hold.
struct TableStarted {
  std::string deleteTime, deleteDigits;
  std::vector<SharedColumn> shared;
};

// The start both modes share: the oldest row before the cutoff (none, or a
// failed read, prints the no-data line and ends the table), the column
// check, and msg::kCopyFrom for orders. An error ends the table;
// `outcome.left` then says whether rows may be left behind.
template <class Table>
base::Result<TableStarted> startTable(const DbHandle& db, ArchiverTraits traits, const std::string& cutoff,
                                      TableOutcome& outcome) {
  const std::string table(Table::Source::TableName());
  rows::PageReader<typename Table::Source> oldest;
  client::Param args[] = {client::Param::str(cutoff), client::Param::int64(1)};
  static const std::string sql = oldestRowSql<Table>();
  auto found = tracedFirst(traits.debugOldest ? db.debug() : db, Stopwatch::now(), sql, args, oldest);
  if (!found.ok() || oldest.rows().empty()) {
    base::printLine(base::fill(msg::kNoData, {{"table", table}}));
    // A failed read may hide rows: only "no row" is nothing to do.
    outcome.left = !found.ok() && found.code() != base::Code::NotFound;
    return base::Error{std::string(msg::kNoDataError), base::Code::NotFound};
  }
  auto shared = columnsToCompare<Table>(db);
  if (!shared.ok()) {
    outcome.left = true;
    return shared.error();
  }
  TableStarted started;
  started.shared = std::move(shared.value());
  started.deleteTime = records::timeText<Table>(oldest.rows().front());
  if (traits.announceStart) base::printLine(base::fill(msg::kCopyFrom, {{"time", base::escaped(started.deleteTime)}}));
  // The server compares the digits that were read; the offset in the held
  // text would be dropped by MariaDB and shifted by MySQL 8.
  started.deleteDigits = oldest.serverText(Table::timeColumn, started.deleteTime);
  return started;
}

// The count that feeds the page lines; a failed count gives 0.
template <class Table>
int64_t countFrom(const DbHandle& log, const std::string& deleteDigits) {
  static const std::string sql = countSql<Table>();
  CountReader counter;
  client::Param args[] = {client::Param::str(deleteDigits)};
  auto counted = tracedQuery(log, Stopwatch::now(), sql, args, counter);
  return counted.ok() ? counter.value : 0;
}

}  // namespace mover
