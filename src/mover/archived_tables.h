// The five built-in table pairs in their default archive order, as one type
// list, for the code that needs their record types; and the completion of a
// stopped database's outcomes over the run's configured tables.
#pragma once

#include <array>
#include <string_view>
#include <string>
#include <tuple>
#include <vector>

#include "config/db_config.h"
#include "mover/outcome.h"

#include "records/cash_out.h"
#include "records/disc_spinning_record.h"
#include "records/orders.h"
#include "records/pay_details.h"
#include "records/user_money_details.h"

namespace mover {

using ArchivedTables = std::tuple<records::OrdersTable, records::PayDetailsTable, records::UserMoneyDetailsTable,
                                  records::DiscSpinningRecordTable, records::CashOutTable>;

// The live table names, in archive order.
inline constexpr auto kArchivedTableNames = []<class... T>(std::tuple<T...>*) {
  return std::array<std::string_view, sizeof...(T)>{T::Source::TableName()...};
}(static_cast<ArchivedTables*>(nullptr));

// Calls f.template operator()<Table>() for each table pair, in archive order.
template <class F>
void forEachArchivedTable(F&& f) {
  [&]<class... T>(std::tuple<T...>*) { (f.template operator()<T>(), ...); }(static_cast<ArchivedTables*>(nullptr));
}

// Completes `tables`, a database's outcomes so far in the order of
// `configured` (the run's tables), with the tables it does not hold yet,
// each as left: a database stopped before them counts them as not archived.
inline void leaveTheRest(std::vector<TableOutcome>& tables, const std::vector<::config::TableSetting>& configured) {
  for (size_t i = tables.size(); i < configured.size(); ++i) {
    TableOutcome& rest = tables.emplace_back();
    rest.table = configured[i].name;
    rest.left = true;
  }
}

}  // namespace mover
