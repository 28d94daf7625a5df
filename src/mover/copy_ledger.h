// The ledger of the copies the paged mode made and has not yet settled: a
// small InnoDB table of the archived database (db_archiver_ledger, beside
// the cluster lock's db_archiver_lock) holding, for each such copy, its
// table, its key, the run that made it and a digest of the copy row as
// this tool wrote it, computed by the server over the columns the copy
// shares with its live row (SHA-256 over every column quoted, NULL-safe,
// character columns as their bytes).
//
// An entry is written in the transaction that inserts its page's copies,
// and removed in the transaction that settles its key: the source delete
// (the live row deleted, or this run's copy removed), or the removal of
// this run's copies of rows that stay live (the entries of the copies it
// removed). So a crash, a lost hold or a removal that failed leaves exactly
// the keys still unsettled in the ledger, and the next run settles them at
// the table's start (settleAtStart), batch by batch, each batch in one
// transaction with its copies and live rows locked:
//   - no copy any more: the entry goes;
//   - the copy still as this tool wrote it (its digest unchanged), or equal
//     to its live row: the copy and the entry go; a row still live is then
//     archived again by the run with its latest values, a row the
//     application deleted stays deleted;
//   - a copy someone else wrote since, beside its live row: both stay, the
//     key is named (msg::kKeyConflict) and its entry stays for the next run;
//   - a copy someone else wrote since, whose live row is gone: it is the
//     only record of its row; it stays, and the entry goes.
// Every statement runs on the mover's connection (its run() and read()),
// and every write transaction ends with the mover's commitWithLease().
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/message.h"
#include "base/output.h"
#include "base/result.h"
#include "client/pool.h"
#include "mover/conflict_retry.h"
#include "mover/db_handle.h"
#include "mover/key_reader.h"
#include "mover/messages.h"
#include "mover/mover_sql.h"
#include "mover/outcome.h"
#include "mover/schema_check.h"
#include "mover/table_key.h"
#include "mover/write_set_limit.h"

namespace mover {

inline constexpr std::string_view kLedgerTable = "db_archiver_ledger";

// What an administrator runs to make the ledger in `database` for a login
// that may not make it.
std::string ledgerCreateStatement(const std::string& database);

// Whether the ledger is there in the handle's database, read on a free
// connection. With `make`, a missing ledger is made first (outside any
// transaction). An error carries the server's text: the run goes on
// without the ledger.
base::Status prepareLedger(const DbHandle& db, bool make);

// The ledger's statements for one table pair (`sql`: the pair's, `shared`:
// the columns its copies are written with).
struct LedgerSql {
  // The entries after a key, in key order, with their digests (table,
  // [after,] limit): the first batch and the next.
  std::string firstEntries, nextEntries;
  // The digests of copies of listed keys, the copies locked (the keys).
  std::string copyDigests(size_t keys) const;
  // Records this run's copies of listed keys (table, run, the keys).
  std::string record(size_t keys) const;
  // Removes this run's entries of a key range (table, run, low, high).
  std::string settleRange;
  // Removes this run's entries of listed keys whose copy is gone (table,
  // run, the keys, the keys).
  std::string settleRemoved(size_t keys) const;
  // Removes the entries of listed keys (table, the keys).
  std::string drop(size_t keys) const;

  std::string copyTable, keyColumn, digest;  // quoted; the digest of a copy row
  bool unsignedKey = false;
};

LedgerSql ledgerSql(const MoverSql& sql, std::span<const SharedColumn> shared, bool unsignedKey);

// The highest run id among the ledger's entries of `table`, 0 when it has
// none, read on a free connection. A table's archive writes its entries
// with the next one: never an id of an entry an earlier run left.
base::Result<uint64_t> lastLedgerRun(const DbHandle& db, std::string_view table);

// Reads rows of an integer key and a byte string.
template <class Key>
class KeyDigestReader final : public client::RowReader {
 public:
  std::vector<Key> keys;
  std::vector<std::string> digests;
  base::Status onColumns(std::span<const client::ColumnMeta>) override { return {}; }
  base::Status onRow(std::span<const client::ColumnValue> row) override {
    if (row.size() < 2 || row[0].null) return {};
    keys.push_back(row[0].meta->isUnsigned ? static_cast<Key>(row[0].u) : static_cast<Key>(row[0].i));
    digests.emplace_back(row[1].null ? std::string_view() : row[1].bytes);
    return {};
  }
};

// What settling an earlier run's entries did.
template <class Key>
struct EarlierSettled {
  uint64_t removed = 0;    // copies removed
  std::vector<Key> named;  // keys whose copy someone else wrote, beside their live row: named
};

// One table pair's use of the ledger during a run, on a mover of that pair
// (KeyRangeMover or ServerMover).
template <class Key>
class CopyLedger {
 public:
  static constexpr size_t kBatch = 1000;

  // `run`: the id of this run's entries (lastLedgerRun() + 1); none needed
  // to settle an earlier run's.
  CopyLedger(std::string table, LedgerSql sql, uint64_t run = 0)
      : table_(std::move(table)), sql_(std::move(sql)), run_(run) {}

  // Inside the page's open transaction: records the copies of `keys`
  // (ascending) that it stored.
  template <class Mover>
  base::Status record(Mover& mover, std::span<const Key> keys) {
    for (size_t from = 0; from < keys.size(); from += kBatch) {
      auto part = keys.subspan(from, std::min(kBatch, keys.size() - from));
      std::vector<client::Param> args = {client::Param::str(table_), client::Param::uint64(run_)};
      for (Key k : part) args.push_back(keyParam(k));
      if (auto done = mover.run(sql_.record(part.size()), args); !done.ok()) return done.error();
    }
    return {};
  }

  // Inside the source delete's open transaction: this run's entries of the
  // keys from `low` to `high` go, each key settled by that delete.
  template <class Mover>
  base::Status settleRange(Mover& mover, Key low, Key high) {
    const client::Param args[] = {client::Param::str(table_), client::Param::uint64(run_), keyParam(low),
                                  keyParam(high)};
    auto done = mover.run(sql_.settleRange, args);
    if (!done.ok()) return done.error();
    return {};
  }

  // Inside the open transaction that removed this run's copies of `keys`
  // whose rows stay live: the entries of the copies removed go; those of
  // copies still there (their live row was deleted since) stay, for the
  // next run.
  template <class Mover>
  base::Status settleRemoved(Mover& mover, std::span<const Key> keys) {
    for (size_t from = 0; from < keys.size(); from += kBatch) {
      auto part = keys.subspan(from, std::min(kBatch, keys.size() - from));
      std::vector<client::Param> args = {client::Param::str(table_), client::Param::uint64(run_)};
      for (int twice = 0; twice < 2; ++twice)
        for (Key k : part) args.push_back(keyParam(k));
      if (auto done = mover.run(sql_.settleRemoved(part.size()), args); !done.ok()) return done.error();
    }
    return {};
  }

  // At the table's start, on the mover's open connection: every entry an
  // earlier run left, settled as the top says, `batch` keys at a time. Each key
  // named is printed once. An error (a stop among them: a batch only
  // begins while the writes may go on) leaves the entries not yet settled.
  template <class Mover>
  base::Result<EarlierSettled<Key>> settleEarlier(const DbHandle& db, Mover& mover, size_t batch = kBatch) {
    EarlierSettled<Key> out;
    std::optional<Key> after;
    for (;;) {
      KeyDigestReader<Key> entries;
      std::vector<client::Param> args = {client::Param::str(table_)};
      if (after) args.push_back(keyParam(*after));
      args.push_back(client::Param::int64(static_cast<int64_t>(batch)));
      if (auto got = mover.read(after ? sql_.nextEntries : sql_.firstEntries, args, entries); !got.ok())
        return got.error();
      if (entries.keys.empty()) return out;
      after = entries.keys.back();
      if (auto held = mayGoOn(db); !held.ok()) return held.error();
      std::vector<Key> named;
      auto removed = withRetries(db, table_, std::string(msg::kUnitLedger), false, [&]() -> base::Result<uint64_t> {
        named.clear();
        if (!mover.hasConnection()) {
          if (auto s = mover.open(); !s.ok()) return s.error();
        }
        if (auto s = mover.begin(); !s.ok()) return s.error();
        auto settled = settleBatch(mover, entries, named);
        if (!settled.ok()) return mover.rolledBack(settled.error());
        if (auto s = mover.commitWithLease(); !s.ok()) return s.error();
        return settled;
      });
      if (!removed.ok()) return removed.error();
      out.removed += removed.value();
      for (Key k : named) {
        base::printLine(base::fill(msg::kKeyConflict, {{"table", table_}, {"key", std::to_string(k)}}));
        out.named.push_back(k);
      }
      if (entries.keys.size() < batch) return out;
    }
  }

 private:
  // Inside the open transaction: one batch of entries (ascending keys).
  // Returns the copies removed; `named` receives the keys to name.
  template <class Mover>
  base::Result<uint64_t> settleBatch(Mover& mover, const KeyDigestReader<Key>& entries, std::vector<Key>& named) {
    const std::span<const Key> keys(entries.keys);
    std::vector<client::Param> keyArgs;
    for (Key k : keys) keyArgs.push_back(keyParam(k));
    // The copies, locked, and their digests now.
    KeyDigestReader<Key> copies;
    if (auto got = mover.read(sql_.copyDigests(keys.size()), keyArgs, copies); !got.ok()) return got.error();
    // The live rows of those copies, locked, each with whether it equals
    // its copy.
    KeyReader<Key> live;
    if (auto got = mover.read(mover.sql().copiesOfKeys(keys.size()), keyArgs, live); !got.ok()) return got.error();
    auto find = [](const std::vector<Key>& in, Key k) -> std::optional<size_t> {
      auto at = std::lower_bound(in.begin(), in.end(), k);
      if (at == in.end() || *at != k) return std::nullopt;
      return static_cast<size_t>(at - in.begin());
    };
    sortTogether(copies);
    std::vector<std::pair<Key, bool>> liveRows;
    for (size_t i = 0; i < live.keys.size(); ++i) liveRows.emplace_back(live.keys[i], live.flags[i]);
    std::sort(liveRows.begin(), liveRows.end());

    std::vector<Key> removeCopy, dropEntry;
    for (size_t i = 0; i < keys.size(); ++i) {
      const Key k = keys[i];
      auto copy = find(copies.keys, k);
      if (!copy) {
        dropEntry.push_back(k);
        continue;
      }
      auto liveAt = std::lower_bound(liveRows.begin(), liveRows.end(), std::pair<Key, bool>(k, false));
      const bool isLive = liveAt != liveRows.end() && liveAt->first == k;
      const bool equalsLive = isLive && liveAt->second;
      const bool ours = copies.digests[*copy] == entries.digests[i];
      if (ours || equalsLive) {
        removeCopy.push_back(k);
        dropEntry.push_back(k);
      } else if (isLive) {
        named.push_back(k);
      } else {
        dropEntry.push_back(k);
      }
    }
    uint64_t removed = 0;
    if (!removeCopy.empty()) {
      std::vector<client::Param> args;
      for (Key k : removeCopy) args.push_back(keyParam(k));
      auto done = mover.run(mover.sql().removeCopies(removeCopy.size()), args);
      if (!done.ok()) return done.error();
      removed = done.value();
    }
    if (!dropEntry.empty()) {
      std::vector<client::Param> args = {client::Param::str(table_)};
      for (Key k : dropEntry) args.push_back(keyParam(k));
      if (auto done = mover.run(sql_.drop(dropEntry.size()), args); !done.ok()) return done.error();
    }
    return removed;
  }

  // The copies' keys ascending, their digests with them.
  static void sortTogether(KeyDigestReader<Key>& rows) {
    std::vector<size_t> order(rows.keys.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rows.keys[a] < rows.keys[b]; });
    std::vector<Key> keys;
    std::vector<std::string> digests;
    for (size_t i : order) {
      keys.push_back(rows.keys[i]);
      digests.push_back(std::move(rows.digests[i]));
    }
    rows.keys = std::move(keys);
    rows.digests = std::move(digests);
  }

  std::string table_;
  LedgerSql sql_;
  uint64_t run_;
};

// Whether a page of `pageRows` copies and their notes fit in one
// transaction under the cluster's write-set limits (each key writes two
// rows: its copy and its note). When they do not, one line says that the
// table is archived without the ledger; a limit that cannot be read is left
// to the source delete, which reads it again and says why.
bool ledgerFitsPages(const DbHandle& db, std::string_view table, size_t pageRows);

// A table's start could not settle the entries an earlier run left: the
// table stops, its rows left for the next run, with one line (none when a
// stop of the run ended it: the run's stop line says what stayed). False.
bool startUnsettled(const DbHandle& db, std::string_view table, const std::string& error, TableOutcome& outcome);

// A table's start with the database's ledger, once lastLedgerRun() found
// entries of `table`: they are settled on `mover` (opened here), the copies
// removed counted in one line. `named` receives the keys named (ascending),
// which count in `outcome` as live and archived. False when the table stops
// (startUnsettled).
template <class Key, class Mover>
bool settleAtStart(const DbHandle& db, const std::string& table, CopyLedger<Key>& ledger, Mover& mover,
                   std::vector<Key>& named, TableOutcome& outcome) {
  if (auto opened = mover.open(); !opened.ok()) return startUnsettled(db, table, opened.message(), outcome);
  // Each key writes two rows at most (its copy removed, its note): on a
  // cluster, batches under its write-set limits.
  auto perTxn = deleteKeysPerTransaction(db, table);
  const size_t batch = perTxn.ok() && perTxn.value() > 0 ? std::min(CopyLedger<Key>::kBatch, perTxn.value())
                                                         : CopyLedger<Key>::kBatch;
  auto settled = ledger.settleEarlier(db, mover, batch);
  if (!settled.ok()) return startUnsettled(db, table, settled.message(), outcome);
  if (settled->removed > 0)
    base::printLine(base::fill(msg::kEarlierCopiesRemoved, {{"table", table}, {"copies", std::to_string(settled->removed)}}));
  named = std::move(settled->named);
  std::sort(named.begin(), named.end());
  outcome.inBoth += named.size();
  return true;
}

}  // namespace mover
