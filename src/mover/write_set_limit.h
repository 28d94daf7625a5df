// How many keys one transaction of the paged mode's source delete may hold
// on a cluster: a Galera node (wsrep_on=ON) certifies a transaction only
// under wsrep_max_ws_rows and wsrep_max_ws_size, a Group Replication member
// under group_replication_transaction_size_limit. Each key of the delete
// writes at most two rows (its live row, or its copy when that row stays
// live, and its entry in the ledger of unsettled copies) of about twice the
// table's average row length each (a conservative 4 KiB when the server
// has no average yet).
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.h"
#include "mover/db_handle.h"

namespace mover {

// The keys per delete transaction for `table` of `db`; 0 on a single
// server, or a cluster without a limit: the delete is one transaction.
base::Result<size_t> deleteKeysPerTransaction(const DbHandle& db, std::string_view table);

// The same from the limits themselves (0: none) and a row's estimated bytes.
size_t keysUnderLimits(uint64_t maxRows, uint64_t maxBytes, uint64_t rowBytes);

}  // namespace mover
