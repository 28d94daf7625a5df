// The paged mode of a table whose copies the server makes (copy_data.h,
// pageTable): the lines and the shape of the built-in tables' paged mode,
// the values never read.
#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "base/message.h"
#include "base/output.h"
#include "mover/conflict_retry.h"
#include "mover/copy_data.h"
#include "mover/copies_cleanup.h"
#include "mover/copy_ledger.h"
#include "mover/desc_start.h"
#include "mover/live_columns.h"
#include "mover/messages.h"
#include "mover/server_mover.h"
#include "mover/source_delete.h"
#include "mover/traced.h"

namespace mover {
namespace {

constexpr int64_t kPageSize = 1000;

template <class Key>
class PagedServerArchiver {
  using Mover = ServerMover<Key>;

 public:
  PagedServerArchiver(const DbHandle& db, TableDesc desc, const ::config::TableSetting& setting)
      : db_(db), log_(db.debug()), setting_(setting), mover_(db_, log_, std::move(desc)) {}

  TableOutcome archive(base::SysTime cutoff) {
    const TableDesc& desc = mover_.desc();
    const auto began = Stopwatch::now();
    TableOutcome outcome;
    outcome.table = desc.name;
    auto done = [&]() -> TableOutcome {
      outcome.elapsed = Stopwatch::now() - began;
      return outcome;
    };
    compared_ = comparedCutoff(desc, cutoff);
    // The copies an earlier run left unsettled first: the start and the
    // pages see the table as that settles it.
    if (!settleEarlier(outcome)) return done();
    auto started = startDescTable(db_, desc, mover_.sql(), traitsOf(desc), compared_, outcome);
    if (!started.ok()) {
      outcome.left = outcome.left || !named_.empty();
      return done();
    }
    // Only copies equal to their live row go: any other copy is the only
    // record of its row, or a row named as archived differently.
    const client::Param purgeArgs[] = {started->from.param()};
    (void)tracedWrite(log_, Stopwatch::now(), mover_.sql().purge, purgeArgs);
    const int64_t totalCount = countFrom(log_, mover_.sql(), started.value());

    const bool complete = copyPages(cutoffText(cutoff), totalCount);
    if (stopped_) {
      // Told to stop: nothing new is written here. A stop that was asked
      // for still undoes this run's copies of rows that stay live (a lost
      // hold forbids even that: the keys are named).
      removeThisRunsCopies();
      outcome.copied = copiedNow_;
      outcome.left = true;
      outcome.inBoth += inBoth_;
      noteStop(outcome);
      return done();
    }
    auto deleted = deleteSource(complete);
    outcome.copied = copiedNow_;
    outcome.deleted = deleted_;  // the parts committed, a failed delete's too
    outcome.left = !deleted.ok() || left_ > 0 || !named_.empty();
    outcome.inBoth += inBoth_;
    if (cut_) noteStop(outcome);
    return done();
  }

 private:
  // Every page, each in its own transaction; false when one was not copied.
  bool copyPages(const std::string& cutoffLine, int64_t totalCount) {
    const std::string& table = mover_.desc().name;
    const client::Param cutoff = compared_.param();
    if (auto opened = mover_.open(); !opened.ok()) {
      base::printLine(base::fill(msg::kPageNotInserted, {{"table", table}, {"index", "0"}, {"error", opened.message()}}));
      return false;
    }
    // Every read ends at the last old key: the application's newer rows
    // are never locked.
    auto bound = mover_.maxOldKey(cutoff);
    if (!bound.ok()) {
      base::printLine(base::fill(msg::kPageNotInserted, {{"table", table}, {"index", "0"}, {"error", bound.message()}}));
      return false;
    }
    bool complete = true;
    std::optional<Key> last;
    for (int64_t index = 0;; ++index) {
      const std::optional<Key> before = last;
      bool lined = false;  // a page tried again keeps its one page line
      const std::string unit = base::fill(msg::kUnitPage, {{"index", std::to_string(index)}});
      auto page = withRetries(db_, table, unit, false, [&]() -> base::Result<size_t> {
        last = before;
        if (auto s = ensureOpen(); !s.ok()) return s.error();
        if (auto begun = mover_.begin(); !begun.ok()) return begun.error();
        std::vector<Key> keys;
        if (bound->has_value()) {
          auto locked = mover_.lockKeys(cutoff, last, *bound.value(), kPageSize);
          if (!locked.ok()) return mover_.rolledBack(locked.error());
          keys = std::move(locked.value());
        }
        if (!lined)
          base::printRaw(base::fill(msg::kPageLine, {{"index", std::to_string(index)},
                                                       {"cutoff", cutoffLine},
                                                       {"table", table},
                                                       {"count", std::to_string(keys.size())},
                                                       {"total", std::to_string(totalCount)}}));
        lined = true;
        if (keys.empty()) {
          if (auto s = mover_.rollback(); !s.ok()) return s.error();
          return size_t{0};
        }
        last = keys.back();
        if (auto held = mayGoOn(db_); !held.ok()) {
          stopped_ = true;
          cut_ = true;
          return mover_.rolledBack(held.error());
        }
        if (auto held = columnsHold(); !held.ok()) return mover_.rolledBack(held.error());
        auto stored = mover_.copyKeys(keys, copied_, named_);
        if (!stored.ok()) return mover_.rolledBack(stored.error());
        if (ledger_) {
          if (auto noted = ledger_->record(mover_, stored->keys); !noted.ok()) return mover_.rolledBack(noted.error());
        }
        if (auto committed = mover_.commitWithLease(); !committed.ok()) return committed.error();
        left_ += stored->left;
        copiedNow_ += stored->keys.size();
        copied_.insert(copied_.end(), stored->keys.begin(), stored->keys.end());
        return keys.size();
      });
      if (stopped_) return false;
      if (page.ok() && page.value() == 0) return complete;
      if (!page.ok()) {
        base::printLine(base::fill(msg::kPageNotInserted,
                                    {{"table", table}, {"index", std::to_string(index)}, {"error", page.message()}}));
        complete = false;
        if (last == before) return false;  // its keys unread: nothing to go on from
        if (auto reopened = ensureOpen(); !reopened.ok()) return false;
      }
    }
  }

  base::Status ensureOpen() { return mover_.hasConnection() ? base::Status() : mover_.open(); }

  // The live table's columns as this transaction sees them are those the
  // table started with, or the pair still copies the same columns.
  base::Status columnsHold() { return liveColumnsHold(mover_, setting_, columns_); }

  // The rows deleted, or an error when they stay for the next run. Each
  // part is checked over its own keys.
  base::Result<uint64_t> deleteSource(bool complete) {
    return deleteCopiedSource<Key, Mover>(
        {.db = db_,
         .table = mover_.desc().name,
         .mover = mover_,
         .ledger = ledger_ ? &*ledger_ : nullptr,
         .cutoff = compared_.param(),
         .ranges = PartRanges::OfTheirKeys,
         .checkedDelete =
             [&](Key, std::span<const Key> part, uint64_t gone) {
               return mover_.deleteChecked(compared_.param(), part, gone);
             },
         .columnsHold = [&] { return columnsHold(); },
         .undo = [&] { removeThisRunsCopies(); },
         .copiedNow = copiedNow_,
         .deleted = deleted_,
         .left = left_,
         .cut = cut_},
        complete, copied_);
  }

  // The copies this run made whose live row is still there go, so that no
  // key stays both live and archived; the next run copies them again.
  // It is the undo of this run's own writes: a stop asked for allows it.
  void removeThisRunsCopies() {
    if (copied_.empty()) return;
    // A lost hold forbids even the undo: another run may own the table now.
    CleanupResult<Key> cleanup;
    if (auto undo = mayUndo(db_); !undo.ok()) {
      cleanup.left = copied_;
      cleanup.error = undo.message();
    } else {
      typename Mover::InTransaction settle;
      if (ledger_) settle = [&](std::span<const Key> part) { return ledger_->settleRemoved(mover_, part); };
      cleanup = removeInParts<Key>(
          copied_, [&](std::span<const Key> part) { return mover_.removeCopiesOfLive(part, settle); },
          [&] { return ensureOpen(); });
    }
    copiedNow_ -= std::min<uint64_t>(copiedNow_, cleanup.removed);
    if (cleanup.left.empty()) return;
    inBoth_ += cleanup.left.size();
    base::printLine(base::fill(msg::kCopiesNotRemoved, {{"table", mover_.desc().name},
                                                         {"count", std::to_string(cleanup.left.size())},
                                                         {"error", cleanup.error},
                                                         {"keys", keyRanges<Key>(cleanup.left)}}));
  }


  // The copies an earlier run left unsettled in the ledger, settled
  // (copy_ledger.h); false when that failed: the table stops, its rows left
  // for the next run (a stop of the run says so in its own line).
  bool settleEarlier(TableOutcome& outcome) {
    if (!db_.ledger()) return true;
    const TableDesc& desc = mover_.desc();
    auto last = lastLedgerRun(db_, desc.name);
    if (!last.ok()) return startUnsettled(db_, desc.name, last.message(), outcome);
    if (ledgerFitsPages(db_, desc.name, static_cast<size_t>(kPageSize)))
      ledger_.emplace(desc.name, ledgerSql(mover_.sql(), desc.copied, std::is_unsigned_v<Key>), last.value() + 1);
    if (last.value() == 0) return true;
    const std::string& table = desc.name;
    CopyLedger<Key> earlier(table, ledgerSql(mover_.sql(), desc.copied, std::is_unsigned_v<Key>));
    return settleAtStart(db_, table, earlier, mover_, named_, outcome);
  }

  // A stop asked of the run cut the table short: the rows before the
  // cutoff that stay live, counted for the run's stop line. A lost hold
  // is no asked stop, and its line is the run's own.
  void noteStop(TableOutcome& outcome) {
    if (!stopAsked(db_)) return;
    outcome.stopped = true;
    if (!ensureOpen().ok()) return;
    auto stayed = mover_.oldCount(compared_.param(), std::numeric_limits<Key>::max());
    if (stayed.ok()) outcome.stayed = static_cast<uint64_t>(std::max<int64_t>(0, stayed.value()));
  }

  const DbHandle& db_;
  DbHandle log_;
  const ::config::TableSetting& setting_;
  Mover mover_;
  ComparedCutoff compared_;
  std::vector<std::string> columns_;
  std::optional<CopyLedger<Key>> ledger_;  // with the database's ledger: this run's entries
  std::vector<Key> named_;   // ascending: keys an earlier run left, archived differently since, named
  std::vector<Key> copied_;  // keys this run stored, ascending
  uint64_t copiedNow_ = 0;   // of those, still stored
  uint64_t left_ = 0;
  uint64_t deleted_ = 0;  // live rows deleted, in the delete's parts committed
  uint64_t inBoth_ = 0;  // keys whose copies the undo could not remove, named
  bool stopped_ = false;
  bool cut_ = false;  // told to stop before the table's end
};

}  // namespace

TableOutcome pageTable(const DbHandle& db, TableDesc desc, const ::config::TableSetting& setting,
                       base::SysTime cutoff) {
  if (desc.keyUnsigned) return PagedServerArchiver<uint64_t>(db, std::move(desc), setting).archive(cutoff);
  return PagedServerArchiver<int64_t>(db, std::move(desc), setting).archive(cutoff);
}

}  // namespace mover
