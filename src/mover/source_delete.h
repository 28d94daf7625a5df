// The paged modes' checked source delete over the keys one run copied, the
// same for the built-in tables and the declared ones; the mover's own
// statements (and the columns check) come from the caller.
//
// Nothing is deleted unless every page was copied, nor once the run is told
// to stop (a delete under way commits whole); either way this run's copies
// are undone as far as they may be (`undo`). On a cluster the keys go in
// parts under its write-set limits (deleteKeysPerTransaction); each part is
// one transaction, tried again whole after a conflict (withRetries):
//   - the live rows of its keys read with exclusive locks, and the copies of
//     those the application deleted since removed (Mover::removeGone);
//   - the checked delete (`checkedDelete`), then the columns check
//     (`columnsHold`): a column changed since the start leaves nothing of
//     the delete standing;
//   - with the ledger, this run's entries of the part's keys removed;
//   - the commit with the lease.
// A part that fails leaves the parts before it archived, says why, and
// undoes this run's copies still stored. After the last part, the lines for
// the copies of deleted rows removed and for the rows changed since they
// were copied (those stay live, counted in `left`).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/message.h"
#include "base/output.h"
#include "base/result.h"
#include "client/value.h"
#include "mover/conflict_retry.h"
#include "mover/copy_ledger.h"
#include "mover/db_handle.h"
#include "mover/messages.h"
#include "mover/write_set_limit.h"

namespace mover {

// Where each part's range begins: at its first key, or (a delete checked
// over a key range) just after the part before, so that the ranges joined
// cover the whole range of the copied keys.
enum class PartRanges { OfTheirKeys, Joined };

// What the delete works with, and the table's counts it moves as each part
// commits. `Mover` gives hasConnection(), open(), begin(), removeGone(),
// rolledBack(), commitWithLease() and Deleted (KeyRangeMover, ServerMover).
template <class Key, class Mover>
struct SourceDelete {
  const DbHandle& db;
  std::string_view table;
  Mover& mover;
  CopyLedger<Key>* ledger;  // null: no ledger entries to remove
  client::Param cutoff;     // the time column is compared with
  PartRanges ranges;
  // Inside the part's transaction: deletes the live rows of `part` (its
  // range from `low`) equal to their copies; `gone` of them have no live row.
  std::function<base::Result<typename Mover::Deleted>(Key low, std::span<const Key> part, uint64_t gone)>
      checkedDelete;
  // Inside the part's transaction: the pair still copies the columns it
  // started with.
  std::function<base::Status()> columnsHold;
  // Removes this run's copies of rows that stay live, naming those it cannot.
  std::function<void()> undo;
  uint64_t& copiedNow;  // this run's copies still stored
  uint64_t& deleted;    // live rows deleted, in the parts committed
  uint64_t& left;       // rows named and left live
  bool& cut;            // told to stop before the table's end
};

// The rows deleted, or an error when they stay for the next run. `copied`:
// this run's copies, ascending; `complete`: every page was copied.
template <class Key, class Mover>
base::Result<uint64_t> deleteCopiedSource(const SourceDelete<Key, Mover>& d, bool complete,
                                          std::span<const Key> copied) {
  if (!complete) {
    base::printLine(base::fill(msg::kPagesIncomplete, {{"table", d.table}}));
    d.undo();
    return base::Error{std::string(msg::kPagesNotCopied), base::Code::Refused};
  }
  if (copied.empty()) return uint64_t{0};
  if (auto held = mayGoOn(d.db); !held.ok()) {
    d.cut = true;
    d.undo();
    return held.error();
  }
  // The delete did not go through: its line, and this run's copies removed.
  auto failed = [&](base::Error error) {
    base::printLine(base::fill(msg::kDeleteFailed, {{"table", d.table}, {"error", error.text}}));
    d.undo();
    return error;
  };
  auto perTxn = deleteKeysPerTransaction(d.db, d.table);
  if (!perTxn.ok()) return failed(perTxn.error());
  const size_t step = perTxn.value() == 0 ? copied.size() : perTxn.value();
  uint64_t gone = 0, differing = 0;
  struct Done {
    uint64_t gone = 0;
    typename Mover::Deleted deleted;
  };
  for (size_t from = 0; from < copied.size(); from += step) {
    const auto part = copied.subspan(from, std::min(step, copied.size() - from));
    const Key low = d.ranges == PartRanges::Joined && from > 0 ? copied[from - 1] + 1 : part.front();
    bool columnsChanged = false;
    auto done = withRetries(d.db, d.table, std::string(msg::kUnitSourceDelete), false, [&]() -> base::Result<Done> {
      if (!d.mover.hasConnection()) {
        if (auto s = d.mover.open(); !s.ok()) return s.error();
      }
      if (auto begun = d.mover.begin(); !begun.ok()) return begun.error();
      // The copies of rows the application deleted since their page went
      // first: rows deleted stay deleted.
      auto goneNow = d.mover.removeGone(d.cutoff, part);
      if (!goneNow.ok()) return d.mover.rolledBack(goneNow.error());
      auto deleted = d.checkedDelete(low, part, goneNow->keys);
      if (!deleted.ok()) return d.mover.rolledBack(deleted.error());
      // A column added to both tables since the start would not have been
      // compared: nothing of this delete may stand then.
      if (auto held = d.columnsHold(); !held.ok()) {
        columnsChanged = true;
        return d.mover.rolledBack(held.error());
      }
      if (d.ledger) {
        if (auto settled = d.ledger->settleRange(d.mover, low, part.back()); !settled.ok())
          return d.mover.rolledBack(settled.error());
      }
      if (auto committed = d.mover.commitWithLease(); !committed.ok()) return committed.error();
      return Done{goneNow->removed, deleted.value()};
    });
    if (!done.ok() && columnsChanged) {
      base::printLine(base::fill(msg::kColumnsChanged, {{"table", d.table}, {"what", done.message()}}));
      d.undo();
      return done.error();
    }
    if (!done.ok()) return failed(done.error());
    d.copiedNow -= std::min<uint64_t>(d.copiedNow, done->deleted.removed + done->gone);
    d.deleted += done->deleted.deleted;
    gone += done->gone;
    differing += done->deleted.differing;
  }
  if (gone > 0)
    base::printLine(base::fill(msg::kGoneCopiesRemoved, {{"table", d.table}, {"copies", std::to_string(gone)}}));
  if (differing > 0) {
    d.left += differing;
    base::printLine(base::fill(msg::kDeleteChanged, {{"table", d.table}, {"changed", std::to_string(differing)}}));
  }
  return d.deleted;
}

}  // namespace mover
