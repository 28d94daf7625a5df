// The table archivers of the paged mode: each moves the rows of one live
// table that are older than the archive cutoff into its copy table, in pages
// of 1000, and then deletes them from the live table. One generic archiver
// serves all five table pairs; the named functions are its entries.
//
// Pages are read in key order, each after the last key of the page before,
// and each is copied in its own transaction through the key-range mover
// (key_range_mover.h): true duplicates removed, copies inserted, a row that
// cannot be copied named and left live. The live rows are deleted at the
// end, in one transaction over the keys copied, each only when the server
// finds its copy equal to it. A copy this run made of a row that changed
// meanwhile is removed and its row stays live; when not every page could be
// read or stored, or the delete does not go through, every copy this run
// made of a row still live is removed, and the rows stay for the next run.
// Told to stop (db_handle.h), a table ends at the next page: the page in
// flight commits whole, no delete begins (one under way commits whole), and
// when the stop was asked for rather than forced by a lost hold, this run's
// copies of rows still live are removed and the rows left are counted.
#pragma once

#include <cstdint>
#include <string>

#include "base/local_time.h"
#include "mover/db_handle.h"
#include "config/db_config.h"
#include "mover/outcome.h"
#include "mover/table_desc.h"

namespace mover {

// The cutoff as "YYYY-MM-DD HH:MM:SS" in UTC, the zone of the cutoffs that
// archive runs make.
std::string cutoffText(base::SysTime timeNow);

// What a page loop achieved: rows stored in the copy table, and whether
// every page was read completely and every insert stored its rows.
// `stopped`: told to stop before an insert (the run's database lock was
// lost, or the run was asked to stop): no new copy may be written.
struct PagesOutcome {
  uint64_t copied = 0;
  bool complete = true;
  bool stopped = false;
};

// The paged mode of the built-in table `name` (one of the five), through its
// records; the pair's description was read and accepted already.
TableOutcome pageBuiltIn(const DbHandle& db, std::string_view name, base::SysTime cutoff);

// The paged mode of the table `desc` describes (of `setting`, which must
// outlive the call), the server making the copies (paged_server.cpp): each
// page's keys locked and its rows copied in a transaction of its own; at the
// end, in one transaction, this run's copies of rows the application deleted
// meanwhile removed, and the live rows deleted by the keys copied where the
// server finds them equal to their copy.
TableOutcome pageTable(const DbHandle& db, TableDesc desc, const ::config::TableSetting& setting,
                       base::SysTime cutoff);

// Each returns what the table's archive achieved (archiveTable with the
// table's built-in setting).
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

}  // namespace mover
