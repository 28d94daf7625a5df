// The table archivers: each moves the rows of one live table that are older
// than the archive cutoff into its copy table, in pages of 1000, and then
// deletes them from the live table. One generic archiver serves all five
// table pairs; the named functions are its entries.
//
// Pages are read in key order, each after the last key of the page before.
// The live rows are deleted only after every page since the first was read
// completely and every insert stored its rows; inside the delete's
// transaction every live row before the cutoff is locked and must have a
// copy equal to what its insert stored (copy_check.h), and the delete must
// remove exactly the rows so checked. Otherwise the rows stay for the next
// run, whose purge and pages copy them again; the copies this run made of
// rows that changed or left the range are removed while their live row is
// still there.
#pragma once

#include <cstdint>
#include <string>

#include "base/local_time.h"
#include "archive/db_handle.h"
#include "archive/outcome.h"

namespace archive {

// The cutoff as "YYYY-MM-DD HH:MM:SS" in UTC, the zone of the cutoffs that
// archive runs make.
std::string cutoffText(base::SysTime timeNow);

// What a page loop achieved: rows stored in the copy table, and whether
// every page was read completely and every insert stored its rows.
// `stopped`: the run's database lock was lost before an insert, and
// nothing more may be written.
struct PagesOutcome {
  uint64_t copied = 0;
  bool complete = true;
  bool stopped = false;
};

// Each returns what the table's archive achieved.
TableOutcome copyOrders(const DbHandle& db, base::SysTime timeNow);
TableOutcome copyPayDetails(const DbHandle& db, base::SysTime timeNow);
TableOutcome copyUserMoneyDetails(const DbHandle& db, base::SysTime timeNow);
TableOutcome copyDiscSpinningRecord(const DbHandle& db, base::SysTime timeNow);
TableOutcome copyCashOut(const DbHandle& db, base::SysTime timeNow);

// The page loops: from the first key on, page after page; `index` numbers
// the first page's line, `timeNow` is the cutoff text and `totalCount` only
// feeds the page lines.
PagesOutcome _execOrders(const DbHandle& db, const std::string& timeNow, int64_t index, int64_t totalCount);
PagesOutcome _execPayDetails(const DbHandle& db, const std::string& timeNow, int64_t index, int64_t totalCount);
PagesOutcome _execUserMoneyDetails(const DbHandle& db, const std::string& timeNow, int64_t index, int64_t totalCount);
PagesOutcome _execDiscSpinningRecord(const DbHandle& db, const std::string& timeNow, int64_t index, int64_t totalCount);
PagesOutcome _execCashOut(const DbHandle& db, const std::string& timeNow, int64_t index, int64_t totalCount);

}  // namespace archive
