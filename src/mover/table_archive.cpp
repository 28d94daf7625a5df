/*
 * Describes the table pair first, then picks one of three routes: chunks when a plan is given,
 * pages through the records for a built-in pair, pages from the description otherwise. A failed
 * description ends the table before an archiver is called.
 */
#include "mover/table_archive.h"

#include <string_view>
#include <vector>

#include "base/output.h"
#include "mover/copy_data.h"
#include "mover/table_desc.h"

namespace mover {

const ::config::TableSetting& builtInTable(std::string_view name) {
  static const std::vector<::config::TableSetting> kTables = ::config::builtInTables();
  for (const auto& t : kTables)
    if (t.name == name) return t;
  return kTables.front();
}

TableOutcome archiveTable(const DbHandle& db, const ::config::TableSetting& table, base::SysTime cutoff,
                          const ChunkPlan* plan) {
  auto desc = readTableDesc(db, table);
  if (!desc.ok()) {
    base::printLine(desc.message());
    TableOutcome outcome;
    outcome.table = table.name;
    outcome.left = true;
    return outcome;
  }
  if (plan) return chunkTable(db, std::move(desc.value()), table, cutoff, *plan);
  // The records know the built-in pairs under their own names only.
  const ::config::TableSetting& own = builtInTable(table.name);
  // builtInTable() gives its first entry for an unknown name, so the name is compared too; a
  // built-in table with another copy table goes to pageTable.
  if (table.builtIn && own.name == table.name && own.copyTable == table.copyTable && own.timeColumn == table.timeColumn &&
      own.timeUnit == table.timeUnit)
    return pageBuiltIn(db, table.name, cutoff);
  return pageTable(db, std::move(desc.value()), table, cutoff);
}

}  // namespace mover
