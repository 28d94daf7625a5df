#include "mover/copy_data.h"

#include <cstdio>
#include <ctime>
#include <algorithm>
#include <limits>
#include <optional>
#include <source_location>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/message.h"
#include "base/output.h"
#include "records/cash_out.h"
#include "records/disc_spinning_record.h"
#include "rows/insert_builder.h"
#include "records/orders.h"
#include "rows/page_reader.h"
#include "records/pay_details.h"
#include "records/user_money_details.h"
#include "mover/schema_check.h"
#include "mover/copies_cleanup.h"
#include "mover/copy_ledger.h"
#include "mover/source_delete.h"
#include "mover/conflict_retry.h"
#include "mover/key_range_mover.h"
#include "mover/time_cutoff.h"
#include "mover/messages.h"
#include "mover/table_start.h"
#include "mover/traced.h"
#include "mover/table_archive.h"

namespace mover {

std::string cutoffText(base::SysTime timeNow) {
  std::time_t t = std::chrono::system_clock::to_time_t(timeNow);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

namespace {

constexpr int64_t kPageSize = 1000;

// The page reads' texts of one table pair, built once.
struct PageStatements {
  std::string firstPage, nextPage;
};

template <class Table>
const PageStatements& pageStatementsFor() {
  static const PageStatements s = [] {
    const std::string src = "`" + std::string(Table::Source::TableName()) + "`";
    const std::string key = "`" + std::string(Table::keyColumn) + "`";
    const std::string c(Table::timeColumn);
    // Every page reads after the last key of the page before: a row the
    // application deletes or moves during the run cannot shift a later one
    // out of the pages, as an offset would.
    const std::string order = " ORDER BY " + src + "." + key + " LIMIT ?";
    return PageStatements{"SELECT * FROM " + src + " WHERE " + c + " < ?" + order,
                          "SELECT * FROM " + src + " WHERE " + c + " < ? AND " + src + "." + key + " > ?" + order};
  }();
  return s;
}

// The paged mode: the key-range mover with pages of 1000 rows, each copied
// in its own transaction, and one checked source delete over the keys
// copied at the end.
template <class Table>
class TableArchiver {
  using Source = typename Table::Source;
  using Mover = KeyRangeMover<Table>;
  using Key = typename Mover::Key;

 public:
  TableArchiver(const DbHandle& db, ArchiverTraits traits) : db_(db), log_(db.debug()), traits_(traits) {}

  TableOutcome archive(base::SysTime timeNow) {
    const std::string cutoff = cutoffText(timeNow);
    compared_ = comparedCutoff<Table>(db_, timeNow);
    const auto began = Stopwatch::now();
    TableOutcome outcome;
    outcome.table = std::string(Source::TableName());
    auto done = [&]() -> TableOutcome {
      outcome.elapsed = Stopwatch::now() - began;
      return outcome;
    };
    // The copies an earlier run left unsettled first: the start and the
    // pages see the table as that settles it.
    if (!settleEarlier(outcome)) return done();
    auto started = startTable<Table>(db_, traits_, compared_, outcome);
    if (!started.ok()) {
      outcome.left = outcome.left || !named_.empty();
      return done();
    }
    mover_.emplace(db_, log_, started->shared, db_.returning());
    if (db_.ledger() && ledgerFitsPages(db_, outcome.table, static_cast<size_t>(kPageSize)))
      ledger_.emplace(outcome.table, ledgerSql(mover_->sql(), started->shared, std::is_unsigned_v<Key>), ledgerRun_);

    // Only copies equal to their live row go: any other copy is the only
    // record of its row, or a row named as archived differently.
    client::Param purgeArgs[] = {client::Param::str(started->deleteDigits)};
    (void)tracedWrite(log_, Stopwatch::now(), mover_->sql().purge, purgeArgs);
    const int64_t totalCount = countFrom<Table>(log_, started->deleteDigits);

    PagesOutcome pages = copyPages(cutoff, 0, totalCount);
    if (pages.stopped) {
      // Told to stop: nothing new is written here. A stop that was asked
      // for still undoes this run's copies of rows that stay live (a lost
      // hold forbids even that: the keys are named).
      removeThisRunsCopies();
      outcome.copied = copiedNow_;
      outcome.left = true;
      outcome.inBoth += inBoth_;
      noteStop(cutoff, outcome);
      return done();
    }
    auto deleted = deleteSource(compared_, pages);
    outcome.copied = copiedNow_;
    outcome.deleted = deleted_;  // the parts committed, a failed delete's too
    outcome.left = !deleted.ok() || left_ > 0 || !named_.empty();
    outcome.inBoth += inBoth_;
    if (cut_) noteStop(cutoff, outcome);
    return done();
  }

  PagesOutcome copyPages(const std::string& timeNow, int64_t index, int64_t totalCount) {
    const std::string table(Source::TableName());
    PagesOutcome outcome;
    if (!mover_) {
      auto shared = columnsToCompare<Table>(db_);
      if (!shared.ok()) {
        outcome.complete = false;
        return outcome;
      }
      mover_.emplace(db_, log_, std::move(shared.value()), db_.returning());
    }
    if (auto opened = mover_->open(); !opened.ok()) {
      base::printLine(base::fill(msg::kPageNotInserted,
                                  {{"table", table}, {"index", std::to_string(index)}, {"error", opened.message()}}));
      outcome.complete = false;
      return outcome;
    }
    rows::PageReader<Source> page;
    page.refuseRowsBy(Table::keyColumn);
    std::optional<Key> lastKey;
    for (;; ++index) {
      auto started = Stopwatch::now();
      page.clear();
      auto read = readPage(started, compared_.empty() ? timeNow : compared_, lastKey, page);
      const size_t got = page.rows().size() + page.refused().size();
      base::printRaw(base::fill(msg::kPageLine, {{"index", std::to_string(index)},
                                                   {"cutoff", timeNow},
                                                   {"table", table},
                                                   {"count", std::to_string(got)},
                                                   {"total", std::to_string(totalCount)}}));
      if (!read.ok()) {
        // A page that could not be read leaves a gap: nothing may be deleted.
        outcome.complete = false;
        return outcome;
      }
      if (got == 0) return outcome;
      lastKey = Mover::lastKey(page);
      if (!mayGoOn(db_).ok()) {
        outcome.complete = false;
        outcome.stopped = true;
        cut_ = true;
        return outcome;
      }

      // The page in its own transaction: duplicates out, copies in.
      const std::string unit = base::fill(msg::kUnitPage, {{"index", std::to_string(index)}});
      auto copied = withRetries(db_, table, unit, false, [&]() -> base::Result<typename Mover::Copied> {
        if (auto s = ensureOpen(); !s.ok()) return s.error();
        if (auto begun = mover_->begin(); !begun.ok()) return begun.error();
        auto stored = mover_->copyRows(page, db_, copied_, named_);
        if (!stored.ok()) return mover_->rolledBack(stored.error());
        if (ledger_) {
          if (auto noted = ledger_->record(*mover_, stored->keys); !noted.ok()) return mover_->rolledBack(noted.error());
        }
        if (auto committed = mover_->commitWithLease(); !committed.ok()) return committed.error();
        return stored;
      });
      if (!copied.ok()) {
        base::printLine(base::fill(msg::kPageNotInserted,
                                    {{"table", table}, {"index", std::to_string(index)}, {"error", copied.message()}}));
        outcome.complete = false;
        if (auto reopened = ensureOpen(); !reopened.ok()) return outcome;
        continue;
      }
      left_ += copied->left;
      outcome.copied += copied->keys.size();
      copiedNow_ += copied->keys.size();
      copied_.insert(copied_.end(), copied->keys.begin(), copied->keys.end());
    }
  }

 private:
  // The mover's connection, taken again after a transaction's end failed.
  base::Status ensureOpen() {
    return mover_->hasConnection() ? base::Status() : mover_->open();
  }

  // A page: the first (`after` empty) or the one after a key.
  base::Result<uint64_t> readPage(Stopwatch::time_point started, const std::string& cutoff, std::optional<Key> after,
                                  rows::PageReader<Source>& page) {
    const PageStatements& st = pageStatementsFor<Table>();
    client::Param args[] = {client::Param::str(cutoff), after ? keyParam(*after) : client::Param::null(),
                            client::Param::int64(kPageSize)};
    if (!after) args[1] = args[2];
    return tracedQuery(log_, started, after ? st.nextPage : st.firstPage,
                       std::span<const client::Param>(args, after ? 3 : 2), page);
  }

  // The rows deleted, or an error when they stay for the next run. The
  // delete covers the keys copied: a row that reached the range behind or
  // after the pages has no copy and stays for the next run. Each part is
  // checked whole over its keys' range, the ranges joined covering the
  // copied keys' range.
  base::Result<uint64_t> deleteSource(const std::string& cutoff, const PagesOutcome& pages) {
    std::sort(copied_.begin(), copied_.end());
    return deleteCopiedSource<Key, Mover>(
        {.db = db_,
         .table = Source::TableName(),
         .mover = *mover_,
         .ledger = ledger_ ? &*ledger_ : nullptr,
         .cutoff = client::Param::str(cutoff),
         .ranges = PartRanges::Joined,
         .checkedDelete =
             [&](Key low, std::span<const Key> part, uint64_t gone) {
               return mover_->deleteChecked(low, part.back(), client::Param::str(cutoff), part, gone);
             },
         .columnsHold = [&] { return mover_->columnsHold(); },
         .undo = [&] { removeThisRunsCopies(); },
         .copiedNow = copiedNow_,
         .deleted = deleted_,
         .left = left_,
         .cut = cut_},
        pages.complete, copied_);
  }

  // The copies this run made whose live row is still there go, so that no
  // key stays both live and archived; the next run copies them again.
  // It is the undo of this run's own writes: a stop asked for allows it.
  void removeThisRunsCopies() {
    if (copied_.empty()) return;
    std::sort(copied_.begin(), copied_.end());
    // A lost hold forbids even the undo: another run may own the table now.
    CleanupResult<Key> cleanup;
    if (auto undo = mayUndo(db_); !undo.ok()) {
      cleanup.left = copied_;
      cleanup.error = undo.message();
    } else {
      typename Mover::InTransaction settle;
      if (ledger_) settle = [&](std::span<const Key> part) { return ledger_->settleRemoved(*mover_, part); };
      cleanup = removeInParts<Key>(
          copied_, [&](std::span<const Key> part) { return mover_->removeCopiesOfLive(part, settle); },
          [&] { return ensureOpen(); });
    }
    copiedNow_ -= std::min<uint64_t>(copiedNow_, cleanup.removed);
    if (cleanup.left.empty()) return;
    inBoth_ += cleanup.left.size();
    base::printLine(base::fill(msg::kCopiesNotRemoved, {{"table", Source::TableName()},
                                                         {"count", std::to_string(cleanup.left.size())},
                                                         {"error", cleanup.error},
                                                         {"keys", keyRanges<Key>(cleanup.left)}}));
  }


  // The copies an earlier run left unsettled in the ledger, settled
  // (copy_ledger.h); false when that failed: the table stops, its rows left
  // for the next run (a stop of the run says so in its own line).
  bool settleEarlier(TableOutcome& outcome) {
    if (!db_.ledger()) return true;
    const std::string table(Source::TableName());
    auto last = lastLedgerRun(db_, table);
    if (!last.ok()) return startUnsettled(db_, table, last.message(), outcome);
    ledgerRun_ = last.value() + 1;
    if (last.value() == 0) return true;
    auto shared = columnsToCompare<Table>(db_);
    if (!shared.ok()) {
      outcome.left = true;
      return false;
    }
    Mover mover(db_, log_, shared.value(), db_.returning());
    CopyLedger<Key> ledger(table, ledgerSql(mover.sql(), shared.value(), std::is_unsigned_v<Key>));
    return settleAtStart(db_, table, ledger, mover, named_, outcome);
  }

  // A stop asked of the run cut the table short: the rows before the
  // cutoff that stay live, counted for the run's stop line. A lost hold
  // is no asked stop, and its line is the run's own.
  void noteStop(const std::string& cutoff, TableOutcome& outcome) {
    if (!mover_ || !stopAsked(db_)) return;
    outcome.stopped = true;
    if (!ensureOpen().ok()) return;
    auto stayed = mover_->oldCount(client::Param::str(compared_.empty() ? cutoff : compared_),
                                   std::numeric_limits<Key>::max());
    if (stayed.ok()) outcome.stayed = static_cast<uint64_t>(std::max<int64_t>(0, stayed.value()));
  }

  const DbHandle& db_;
  DbHandle log_;  // the handle at the debug level
  ArchiverTraits traits_;
  // The cutoff text the time column is compared with (time_cutoff.h); the
  // page lines show the local one. Empty: the page loop's own text.
  std::string compared_;
  std::optional<Mover> mover_;
  std::optional<CopyLedger<Key>> ledger_;  // with the database's ledger: this run's entries
  uint64_t ledgerRun_ = 1;   // the id of this run's entries
  std::vector<Key> named_;   // ascending: keys an earlier run left, archived differently since, named
  std::vector<Key> copied_;  // keys this run stored in the copy table
  uint64_t copiedNow_ = 0;   // of those, still stored
  uint64_t left_ = 0;        // rows named and left live
  uint64_t deleted_ = 0;     // live rows deleted, in the delete's parts committed
  uint64_t inBoth_ = 0;      // keys whose copies the undo could not remove, named
  bool cut_ = false;         // told to stop before the table's end
};

}  // namespace

TableOutcome pageBuiltIn(const DbHandle& db, std::string_view name, base::SysTime cutoff) {
  if (name == "pay_details") return TableArchiver<records::PayDetailsTable>(db, kOtherTraits).archive(cutoff);
  if (name == "user_money_details")
    return TableArchiver<records::UserMoneyDetailsTable>(db, kOtherTraits).archive(cutoff);
  if (name == "disc_spinning_record")
    return TableArchiver<records::DiscSpinningRecordTable>(db, kOtherTraits).archive(cutoff);
  if (name == "cash_out") return TableArchiver<records::CashOutTable>(db, kOtherTraits).archive(cutoff);
  return TableArchiver<records::OrdersTable>(db, kOrdersTraits).archive(cutoff);
}

TableOutcome copyOrders(const DbHandle& db, base::SysTime timeNow) {
  return archiveTable(db, builtInTable("orders"), timeNow, nullptr);
}
TableOutcome copyPayDetails(const DbHandle& db, base::SysTime timeNow) {
  return archiveTable(db, builtInTable("pay_details"), timeNow, nullptr);
}
TableOutcome copyUserMoneyDetails(const DbHandle& db, base::SysTime timeNow) {
  return archiveTable(db, builtInTable("user_money_details"), timeNow, nullptr);
}
TableOutcome copyDiscSpinningRecord(const DbHandle& db, base::SysTime timeNow) {
  return archiveTable(db, builtInTable("disc_spinning_record"), timeNow, nullptr);
}
TableOutcome copyCashOut(const DbHandle& db, base::SysTime timeNow) {
  return archiveTable(db, builtInTable("cash_out"), timeNow, nullptr);
}

PagesOutcome _execOrders(const DbHandle& db, const std::string& timeNow, int64_t index, int64_t totalCount) {
  return TableArchiver<records::OrdersTable>(db, kOrdersTraits).copyPages(timeNow, index, totalCount);
}
PagesOutcome _execPayDetails(const DbHandle& db, const std::string& timeNow, int64_t index, int64_t totalCount) {
  return TableArchiver<records::PayDetailsTable>(db, kOtherTraits).copyPages(timeNow, index, totalCount);
}
PagesOutcome _execUserMoneyDetails(const DbHandle& db, const std::string& timeNow, int64_t index,
                                   int64_t totalCount) {
  return TableArchiver<records::UserMoneyDetailsTable>(db, kOtherTraits).copyPages(timeNow, index, totalCount);
}
PagesOutcome _execDiscSpinningRecord(const DbHandle& db, const std::string& timeNow, int64_t index,
                                     int64_t totalCount) {
  return TableArchiver<records::DiscSpinningRecordTable>(db, kOtherTraits).copyPages(timeNow, index, totalCount);
}
PagesOutcome _execCashOut(const DbHandle& db, const std::string& timeNow, int64_t index, int64_t totalCount) {
  return TableArchiver<records::CashOutTable>(db, kOtherTraits).copyPages(timeNow, index, totalCount);
}

}  // namespace mover
