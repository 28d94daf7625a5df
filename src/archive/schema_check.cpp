/*
 * Compares the columns of a live table and its copy with those the caller declares, and decides
 * whether the pair may be archived. One query fetches both column lists, PairColumns sorts its
 * rows by table, and undeclaredColumns picks the names found in both tables but not declared.
 * columnsAllowArchive turns that into a yes or no, and a check that fails counts as no.
 */
#include "archive/schema_check.h"

#include <algorithm>
#include <cctype>

#include "base/output.h"

namespace archive {
namespace {

// Ordered by position across both tables, so their rows come mixed; each list still ends up in its
// own table's order.
constexpr std::string_view kColumnsOfPair =
    "SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS "
    "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME IN (?, ?) ORDER BY ORDINAL_POSITION";

bool sameName(std::string_view a, std::string_view b) {
  // The four-iterator form also compares lengths, so "id" does not match "id2". The casts matter
  // because tolower is undefined for negative char values.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

bool named(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return sameName(n, name); });
}

// Collects the column names of the two tables.
class PairColumns final : public client::RowReader {
 public:
  PairColumns(std::string_view live, std::string_view copy) : live_(live), copy_(copy) {}
  std::vector<std::string> live, copy;

  base::Status onColumns(std::span<const client::ColumnMeta>) override { return {}; }
  base::Status onRow(std::span<const client::ColumnValue> row) override {
    if (row.size() < 2 || row[0].null || row[1].null) return base::Error{"information_schema gave an empty name"};
    if (sameName(row[0].bytes, live_)) live.emplace_back(row[1].bytes);
    else if (sameName(row[0].bytes, copy_)) copy.emplace_back(row[1].bytes);
    return {};
  }

 private:
  // Views only: the names given to the constructor must outlive the reader.
  std::string_view live_, copy_;
};

}  // namespace

base::Result<std::vector<std::string>> undeclaredColumns(client::Pool& pool, std::string_view live,
                                                         std::string_view copy,
                                                         const std::vector<std::string_view>& declared) {
  PairColumns columns(live, copy);
  const client::Param args[] = {client::Param::str(live), client::Param::str(copy)};
  if (auto read = pool.query(kColumnsOfPair, args, columns); !read.ok()) return read.error();
  std::vector<std::string> unknown;
  for (const std::string& column : columns.live) {
    const bool isDeclared = std::any_of(declared.begin(), declared.end(),
                                        [&](std::string_view d) { return sameName(d, column); });
    // With live columns id, note and extra, copy columns id and extra, and only id declared, the
    // result is extra; note is passed over because the copy lacks it. A table without rows in
    // information_schema leaves its list empty, and then the result is empty too.
    if (!isDeclared && named(columns.copy, column)) unknown.push_back(column);
  }
  return unknown;
}

bool columnsAllowArchive(const DbHandle& db, std::string_view live, std::string_view copy,
                         const std::vector<std::string_view>& declared) {
  auto unknown = undeclaredColumns(db.pool(), live, copy, declared);
  if (!unknown.ok()) {
    base::printLine(std::string(live) + ": columns could not be checked: " + unknown.message() +
                    "; nothing archived");
    return false;
  }
  if (unknown->empty()) return true;
  std::string list;
  for (const std::string& column : unknown.value()) list += (list.empty() ? "" : ", ") + column;
  base::printLine(std::string(live) + ": columns " + list + " are not known to this version; nothing archived");
  return false;
}

}  // namespace archive
