// The chunked tests' table of orders alone: the other tables empty.
#pragma once

#include <string>

#include "faults/fault_env.h"
#include "support/invariant.h"
#include "support/orders_rows.h"

namespace chunkedtest {

// Empties the five tables of `db` and fills orders with `n` full rows
// before the cutoff whose keys are 2, 4, 6, ... (room for rows between).
inline void seedOrdersOnly(faults::FaultDatabase& db, int n) {
  db.seed(1);
  for (const auto& t : testsupport::archivedTables()) {
    db.admin().exec("DELETE FROM `" + t.live + "`");
    db.admin().exec("DELETE FROM `" + t.copy + "`");
  }
  db.admin().exec(testsupport::insertFullOrders("orders", "2 * seq", "'2026-12-14 23:59:59' - INTERVAL seq MINUTE",
                                                "seq_1_to_" + std::to_string(n)));
}

}  // namespace chunkedtest
