// The five archived table pairs in archive order, as one type list, for the
// code that walks every table generically (the dry run, the reports).
#pragma once

#include <array>
#include <string_view>
#include <string>
#include <tuple>
#include <vector>

#include "archive/outcome.h"

#include "records/cash_out.h"
#include "records/disc_spinning_record.h"
#include "records/orders.h"
#include "records/pay_details.h"
#include "records/user_money_details.h"

namespace archive {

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

// Completes `tables`, a database's outcomes in archive order so far, with
// the tables it does not hold yet, each as left: a database stopped before
// them counts them as not archived (the exit status, summary and metrics).
inline void leaveTheRest(std::vector<TableOutcome>& tables) {
  for (size_t i = tables.size(); i < kArchivedTableNames.size(); ++i) {
    TableOutcome& rest = tables.emplace_back();
    rest.table = std::string(kArchivedTableNames[i]);
    rest.left = true;
  }
}

}  // namespace archive
