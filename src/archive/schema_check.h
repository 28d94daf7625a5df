// Guards a table pair against columns the records do not know of.
//
// A column that both the live and the copy table hold but that the record
// does not declare would be read and dropped, and the copy would get the
// column's default: the value would be gone once the live row is deleted.
// Such a table is not archived at all. A column only in the live table is
// the owner's choice to drop (the copy has no place for it); one only in the
// copy table is left to its default.
//
// The check reads information_schema of the connected database with the
// table names bound, on any free connection, and leaves no statement-log
// entry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archive/db_handle.h"
#include "base/result.h"

namespace archive {

// The columns (in the live table's order) that both `live` and `copy` hold
// and `declared` does not name. Names compare without regard to case, as
// the server compares column names.
base::Result<std::vector<std::string>> undeclaredColumns(client::Pool& pool, std::string_view live,
                                                         std::string_view copy,
                                                         const std::vector<std::string_view>& declared);

// True when the pair may be archived. Otherwise prints the one line that
// says why ("orders: columns extra are not known to this version; nothing
// archived", or that the columns could not be checked) and returns false.
bool columnsAllowArchive(const DbHandle& db, std::string_view live, std::string_view copy,
                         const std::vector<std::string_view>& declared);

template <class Table>
bool columnsAllowArchive(const DbHandle& db) {
  std::vector<std::string_view> declared;
  for (const auto& field : Table::Copy::Fields::fields()) declared.push_back(field.column);
  return columnsAllowArchive(db, Table::Source::TableName(), Table::Copy::TableName(), declared);
}

}  // namespace archive
