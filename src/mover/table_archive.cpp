#include "mover/table_archive.h"

#include <string_view>

#include "base/message.h"
#include "base/output.h"
#include "mover/copy_data.h"
#include "mover/messages.h"

namespace mover {

TableOutcome archiveTable(const DbHandle& db, const ::config::TableSetting& table, base::SysTime cutoff,
                          const ChunkPlan* plan) {
  using Paged = TableOutcome (*)(const DbHandle&, base::SysTime);
  using Chunked = TableOutcome (*)(const DbHandle&, base::SysTime, const ChunkPlan&);
  struct Entry {
    std::string_view name;
    Paged paged;
    Chunked chunked;
  };
  static constexpr Entry kBuiltIn[] = {{"orders", copyOrders, chunkOrders},
                                       {"pay_details", copyPayDetails, chunkPayDetails},
                                       {"user_money_details", copyUserMoneyDetails, chunkUserMoneyDetails},
                                       {"disc_spinning_record", copyDiscSpinningRecord, chunkDiscSpinningRecord},
                                       {"cash_out", copyCashOut, chunkCashOut}};
  for (const Entry& e : kBuiltIn)
    if (table.builtIn && e.name == table.name) return plan ? e.chunked(db, cutoff, *plan) : e.paged(db, cutoff);
  TableOutcome outcome;
  outcome.table = table.name;
  outcome.left = true;
  return outcome;
}

}  // namespace mover
