// A table as the server describes it: what the mover needs of a live table
// and its copy table, read from information_schema at the table's start
// (the names bound as parameters, never spliced into the text), whether the
// table is one of the five built in or one the configuration names.
//
// The description is refused, with the one line that says why, when the
// pair cannot be archived: the primary key is not one integer column, the
// copy table is missing, the time column is missing or its type does not
// hold its unit, or a column of the live table is missing from the copy
// table (a copy without a column of its row is not a copy). Columns only in
// the copy table keep their defaults. Generated columns are the server's:
// they are neither inserted nor compared.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "config/db_config.h"
#include "mover/db_handle.h"
#include "mover/schema_check.h"

namespace mover {

struct TableDesc {
  std::string name;        // the live table
  std::string copy;        // its copy table
  std::string key;         // the primary key column, as the live table names it
  bool keyUnsigned = false;
  std::string time;        // the time column
  ::config::TimeUnit unit = ::config::TimeUnit::Temporal;
  bool timestamp = false;  // a TIMESTAMP column: compared with the instant's UTC reading
  bool builtIn = false;    // one of the five tables with record types of their own
  // The columns the server copies (both tables hold them, neither generates
  // them), in the live table's order; `text` ones are compared as bytes.
  std::vector<SharedColumn> copied;
  bool copyKeyIsPrimary = false;  // the copy table's primary key is the key column alone
};

// Reads the description of `table`'s pair on any free connection, with no
// statement-log entry. A pair that cannot be archived gives an error of
// code Refused whose text is the whole line to print ("orders2: the primary
// key (a, b) is not one integer column; not archived"); a failed read gives
// the line that the columns could not be checked.
base::Result<TableDesc> readTableDesc(const DbHandle& db, const ::config::TableSetting& table);

// The primary key columns of `table`'s live table, in key order (none
// without a primary key), as readTableDesc reads them; a failed read gives
// the server's error as it is.
base::Result<std::vector<std::string>> readPrimaryKey(const DbHandle& db, const ::config::TableSetting& table);

// The same read on a given runner and connection (a transaction's), for the
// check that the columns did not change during the run.
base::Result<TableDesc> readTableDesc(const ColumnsRead& read, const ::config::TableSetting& table);

}  // namespace mover
