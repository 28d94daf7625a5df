// Guards a table pair against columns the records do not know of, and names
// the columns over which a copy is compared with its live row.
//
// A column that both the live and the copy table hold but that the record
// does not declare would be read and dropped, and the copy would get the
// column's default: the value would be gone once the live row is deleted.
// Such a table is not archived at all. A column only in the live table is
// the owner's choice to drop (the copy has no place for it); one only in the
// copy table is left to its default.
//
// The check reads information_schema of the connected database with the
// table names bound, and leaves no statement-log entry. The table start
// reads it on any free connection; the delete's transaction reads it again
// on its own connection, so that a column added meanwhile is seen before a
// row is deleted.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mover/db_handle.h"
#include "base/result.h"

namespace mover {

// A column both tables hold. `text` columns are compared byte for byte (a
// collation would take 'a' for 'A', or 'a' for 'a ').
struct SharedColumn {
  std::string name;
  bool text = false;
  bool operator==(const SharedColumn&) const = default;
};

// What the check found of a pair: the columns both hold that `declared`
// does not name (in the live table's order), and every column both hold.
struct PairColumns {
  std::vector<std::string> unknown;
  std::vector<SharedColumn> shared;
};

// Runs the check's read: on the pool, or on a transaction's connection.
using ColumnsRead = std::function<base::Result<uint64_t>(std::string_view sql, std::span<const client::Param> params,
                                                         client::RowReader& reader)>;

// Names compare without regard to case, as the server compares column names.
base::Result<PairColumns> checkPair(const ColumnsRead& read, std::string_view live, std::string_view copy,
                                    const std::vector<std::string_view>& declared);

// The columns of the live table that both hold and `declared` does not name.
base::Result<std::vector<std::string>> undeclaredColumns(client::Pool& pool, std::string_view live,
                                                         std::string_view copy,
                                                         const std::vector<std::string_view>& declared);

// The shared columns when the pair may be archived. Otherwise prints the one
// line that says why ("orders: columns extra are not known to this version;
// nothing archived", or that the columns could not be checked) and returns
// an error.
base::Result<std::vector<SharedColumn>> columnsToCompare(const DbHandle& db, std::string_view live,
                                                         std::string_view copy,
                                                         const std::vector<std::string_view>& declared);

// ", "-separated names, as the lines list them, each escaped (base::escaped).
std::string columnList(const std::vector<std::string>& names);

template <class Table>
std::vector<std::string_view> declaredColumns() {
  std::vector<std::string_view> declared;
  for (const auto& field : Table::Copy::Fields::fields()) declared.push_back(field.column);
  return declared;
}

template <class Table>
base::Result<std::vector<SharedColumn>> columnsToCompare(const DbHandle& db) {
  return columnsToCompare(db, Table::Source::TableName(), Table::Copy::TableName(), declaredColumns<Table>());
}

}  // namespace mover
