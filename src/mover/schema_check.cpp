/*
 * Finds the columns two tables have in common with a single query over both. A row reader splits
 * the result into one list per table, and checkPair() walks the live list and looks each name up
 * in the copy list. The two functions that callers use differ in connection and in outcome:
 * undeclaredColumns() hands back the unknown names and prints nothing, while columnsToCompare()
 * turns any unknown name into a printed line and an error.
 */
#include "mover/schema_check.h"

#include <algorithm>
#include <cctype>

#include "base/escape.h"
#include "base/message.h"
#include "base/output.h"
#include "mover/messages.h"

namespace mover {
namespace {

// The rows of both tables may come interleaved, but each table's own rows keep their column order,
// which the reader's lists inherit.
constexpr std::string_view kColumnsOfPair =
    "SELECT TABLE_NAME, COLUMN_NAME, DATA_TYPE FROM information_schema.COLUMNS "
    "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME IN (?, ?) ORDER BY ORDINAL_POSITION";

bool sameName(std::string_view a, std::string_view b) {
  // With both ends given, std::equal is false for names of different length, so "id" does not
  // match "id2".
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // tolower() is undefined for negative values, which a plain char above 127 can be, hence the
    // casts.
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Character columns, whose comparison follows a collation unless made binary.
bool isTextType(std::string_view type) {
  // DATA_TYPE holds the bare type name, "varchar" and not "varchar(20)", so comparing whole names
  // is enough.
  static constexpr std::string_view kText[] = {"char", "varchar", "tinytext", "text", "mediumtext",
                                               "longtext", "enum", "set", "json"};
  return std::any_of(std::begin(kText), std::end(kText), [&](std::string_view t) { return sameName(t, type); });
}

struct Column {
  std::string name;
  bool text;
};

// Collects the columns of the two tables.
class ColumnsReader final : public client::RowReader {
 public:
  ColumnsReader(std::string_view live, std::string_view copy) : live_(live), copy_(copy) {}
  std::vector<Column> live, copy;

  base::Status onColumns(std::span<const client::ColumnMeta>) override { return {}; }
  base::Status onRow(std::span<const client::ColumnValue> row) override {
    // An unnamed column is an error and not skipped: left out, it could never be reported as
    // unknown. A missing type only makes the column non-text.
    if (row.size() < 3 || row[0].null || row[1].null) return base::Error{std::string(msg::kEmptyColumnName)};
    Column column{std::string(row[1].bytes), !row[2].null && isTextType(row[2].bytes)};
    // The first match wins: given the same name twice, every row lands in `live` and the pair
    // shares nothing.
    if (sameName(row[0].bytes, live_)) live.push_back(std::move(column));
    else if (sameName(row[0].bytes, copy_)) copy.push_back(std::move(column));
    return {};
  }

 private:
  // Views only: the names passed to the constructor must outlive the reader.
  std::string_view live_, copy_;
};

}  // namespace

base::Result<PairColumns> checkPair(const ColumnsRead& read, std::string_view live, std::string_view copy,
                                    const std::vector<std::string_view>& declared) {
  ColumnsReader columns(live, copy);
  const client::Param args[] = {client::Param::str(live), client::Param::str(copy)};
  // Only a failed read is an error; a read without rows leaves both lists of the pair empty.
  if (auto got = read(kColumnsOfPair, args, columns); !got.ok()) return got.error();
  PairColumns pair;
  for (const Column& column : columns.live) {
    auto inCopy = std::find_if(columns.copy.begin(), columns.copy.end(),
                               [&](const Column& c) { return sameName(c.name, column.name); });
    if (inCopy == columns.copy.end()) continue;
    const bool isDeclared = std::any_of(declared.begin(), declared.end(),
                                        [&](std::string_view d) { return sameName(d, column.name); });
    // An undeclared column still goes into `shared` below. With id, name and extra in both tables
    // and id and name declared, `unknown` is extra and `shared` holds all three.
    if (!isDeclared) pair.unknown.push_back(column.name);
    // Byte for byte when either side compares by a collation.
    pair.shared.push_back({column.name, column.text || inCopy->text});
  }
  return pair;
}

base::Result<std::vector<std::string>> undeclaredColumns(client::Pool& pool, std::string_view live,
                                                         std::string_view copy,
                                                         const std::vector<std::string_view>& declared) {
  auto pair = checkPair([&](std::string_view sql, std::span<const client::Param> params,
                            client::RowReader& reader) { return pool.query(sql, params, reader); },
                        live, copy, declared);
  if (!pair.ok()) return pair.error();
  // The member is moved out explicitly, as returning it by name would copy the list.
  return std::move(pair->unknown);
}

std::string columnList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& column : names) {
    // Added before every name but the first, so an empty list gives an empty string.
    if (!list.empty()) list += msg::kColumnSeparator;
    list += base::escaped(column);  // a name from the server, shown in a line
  }
  return list;
}

base::Result<std::vector<SharedColumn>> columnsToCompare(const DbHandle& db, std::string_view live,
                                                         std::string_view copy,
                                                         const std::vector<std::string_view>& declared) {
  auto pair = checkPair([&](std::string_view sql, std::span<const client::Param> params,
                            client::RowReader& reader) { return db.pool().query(sql, params, reader); },
                        live, copy, declared);
  if (!pair.ok()) {
    base::printLine(base::fill(msg::kColumnsUnchecked, {{"table", live}, {"error", pair.message()}}));
    return pair.error();
  }
  // `shared` is handed out only here, with nothing unknown; it may be empty when the tables have
  // no column in common.
  if (pair->unknown.empty()) return std::move(pair->shared);
  base::printLine(base::fill(msg::kColumnsUnknownLine, {{"table", live}, {"columns", columnList(pair->unknown)}}));
  // The Refused code marks a finding about the tables, whereas a failed read above returns its own
  // error.
  return base::Error{std::string(msg::kColumnsNotKnown), base::Code::Refused};
}

}  // namespace mover
