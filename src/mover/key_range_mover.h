// The key-range mover of the records: how the paged mode of the five
// built-in tables moves rows from a live table into its copy table.
//
// All of a table's transactions run on one connection the mover holds, so
// that its statements are prepared once. Within a transaction, for a range
// of keys:
//   - copyRows(): the copies of exactly the range's keys that are true
//     duplicates (equal to their live row, or made earlier in this run) are
//     removed; a copy that differs is never touched: its key is named and
//     skipped. The copies of the other rows are inserted.
//   - removeGone(): the copies this run made of rows the application
//     deleted since are removed: rows deleted stay deleted.
//   - deleteChecked(): the server deletes the range's live rows before the
//     cutoff whose copy equals them column for column (mover_sql.h); the
//     copies this run made of rows that did not compare equal are removed,
//     so that those rows stay live and only live.
// The paged mode of the five built-in tables copies page after page, each
// in its own transaction, and deletes at the end; it reads the rows into
// their records because its statement log shows the values it inserts.
// Every other archive goes through the server mover (server_mover.h).
//
// A copy is written to the same server as its live row. Were the copy table
// on another server, copyRows() would run there, deleteChecked() would
// compare against rows read back from it, and then delete; the policies need
// not change for that.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mover/conflict_retry.h"
#include "mover/key_reader.h"
#include "mover/messages.h"
#include "mover/mover_connection.h"
#include "mover/mover_sql.h"
#include "mover/schema_check.h"
#include "mover/table_key.h"
#include "mover/traced.h"
#include "base/escape.h"
#include "base/message.h"
#include "base/output.h"
#include "client/statement.h"
#include "rows/insert_builder.h"
#include "rows/page_reader.h"
#include "stmtlog/statement_log.h"

namespace mover {

template <class Table>
class KeyRangeMover : public MoverConnection {
  using Source = typename Table::Source;
  using Copy = typename Table::Copy;

 public:
  using Key = typename KeyOf<Table>::Key;

  // What copyRows() stored.
  struct Copied {
    std::vector<Key> keys;  // stored, ascending
    uint64_t left = 0;      // rows of the range left live and named: refused, too large, or archived differently
  };
  // What deleteChecked() did.
  struct Deleted {
    uint64_t deleted = 0;    // live rows deleted
    uint64_t differing = 0;  // rows this run copied, still old, that did not compare equal: they stay live
    uint64_t removed = 0;    // this run's copies removed, of those and of rows no longer old
  };

  // `db` runs the statements at its level (inserts); `log` at the level of
  // those that always leave an entry. `shared` are the columns compared.
  KeyRangeMover(const DbHandle& db, const DbHandle& log, std::vector<SharedColumn> shared, bool returning)
      : MoverConnection(db),
        log_(log),
        shared_(std::move(shared)),
        sql_(moverSql({Source::TableName(), Copy::TableName(), Table::keyColumn, Table::timeColumn}, shared_)),
        returning_(returning) {}
  KeyRangeMover(const KeyRangeMover&) = delete;
  KeyRangeMover& operator=(const KeyRangeMover&) = delete;
  ~KeyRangeMover() { close(); }

  const MoverSql& sql() const { return sql_; }
  std::string_view table() const { return Source::TableName(); }

  // Closes the prepared statements before the connection goes back to the
  // pool; a connection left inside a transaction is closed instead.
  void close() { release(true); }

  // The rows before the cutoff up to `upTo`, read without locks: what a
  // stopped table leaves for the next run.
  base::Result<int64_t> oldCount(const client::Param& cutoff, Key upTo) {
    KeyReader<Key> reader;
    const client::Param args[] = {cutoff, keyParam(upTo)};
    auto got = query(log_, sql_.oldCount, args, reader);
    if (!got.ok()) return got.error();
    return reader.keys.empty() ? int64_t{0} : static_cast<int64_t>(reader.keys.front());
  }

  // The highest key a read met, refused rows included; none for no row.
  static std::optional<Key> lastKey(const rows::PageReader<Source>& page) {
    std::optional<Key> last;
    if (!page.rows().empty()) last = KeyOf<Table>::of(page.rows().back());
    for (const auto& r : page.refused()) {
      if (auto k = KeyOf<Table>::parse(r.key); k && (!last || *k > *last)) last = k;
    }
    return last;
  }

  // Inside the open transaction: stores the copies of `page`'s rows (see
  // the top). Names every row it leaves: refused by the reader, too large
  // for a packet, or whose key is archived with other values (but those of
  // `named`, ascending, which this run named already). `madeThisRun`
  // (ascending) are keys whose copies this run made earlier.
  base::Result<Copied> copyRows(const rows::PageReader<Source>& page, const DbHandle& checkLog,
                                std::span<const Key> madeThisRun, std::span<const Key> named = {}) {
    Copied out;
    const std::string table(Source::TableName());
    for (const auto& r : page.refused()) {
      base::printLine(base::fill(msg::kRowNotArchived, {{"table", table}, {"key", base::escaped(r.key)}, {"why", r.error}}));
      ++out.left;
    }
    const auto rows = page.rows();
    if (rows.empty()) return out;
    const Key low = KeyOf<Table>::of(rows.front()), high = KeyOf<Table>::of(rows.back());

    // Copies already there for keys of the range.
    KeyReader<Key> present;
    const client::Param range[] = {keyParam(low), keyParam(high)};
    if (auto got = query(checkLog, sql_.copiesInRange, range, present); !got.ok()) return got.error();
    std::vector<Key> duplicates, conflicts;
    for (size_t i = 0; i < present.keys.size(); ++i) {
      const Key key = present.keys[i];
      const bool inPage = std::binary_search(rows.begin(), rows.end(), key, [](const auto& a, const auto& b) {
        return keyOf(a) < keyOf(b);
      });
      if (!inPage) continue;
      if (present.flags[i] || std::binary_search(madeThisRun.begin(), madeThisRun.end(), key)) {
        duplicates.push_back(key);
      } else {
        conflicts.push_back(key);
        if (!std::binary_search(named.begin(), named.end(), key))
          base::printLine(base::fill(msg::kKeyConflict, {{"table", table}, {"key", std::to_string(key)}}));
        ++out.left;
      }
    }
    std::sort(conflicts.begin(), conflicts.end());
    if (!duplicates.empty()) {
      auto removed = removeKeys(checkLog, duplicates, Remove::Each);
      if (!removed.ok()) return removed.error();
    }

    // The copies to store: every row but those whose key is archived
    // differently, and then but those that alone exceed a packet.
    auto limit = db_.pool().packetLimit();
    if (!limit.ok()) return limit.error();
    keep_.clear();
    for (size_t i = 0; i < rows.size(); ++i)
      if (!std::binary_search(conflicts.begin(), conflicts.end(), keyOf(rows[i]))) keep_.push_back(i);
    if (keep_.empty()) return out;  // every row of the range is archived differently
    base::Status built = build(page, limit.value());
    if (!built.ok()) {
      if (size_t dropped = dropOversized(page, limit.value()); dropped > 0) {
        out.left += dropped;
        built = keep_.empty() ? base::Status() : build(page, limit.value());
      }
    }
    if (!built.ok()) return built.error();
    if (keep_.empty()) return out;

    // A key 0 stays 0 and a zero date is stored in the copy, for this
    // transaction's inserts only.
    const SessionChange session = insertSession(insert_.zeroKey(), insert_.zeroDate());
    if (!session.set.empty()) {
      if (auto set = text(session.set); !set.ok()) return set.error();
    }
    // The session's mode is put back on every path, a failed insert's too;
    // a connection whose mode cannot be put back is closed.
    auto restore = [&]() -> base::Status {
      if (session.restore.empty()) return {};
      auto restored = text(session.restore);
      if (!restored.ok()) dropConnection();
      return restored;
    };
    auto started = Stopwatch::now();
    for (const auto& part : insert_.statements()) {
      auto stored = insertPart(part);
      const std::string* error = stored.ok() ? nullptr : &stored.message();
      std::string shortText;
      // More is fine: the server's bulk execution counts the rows of the
      // copy table's triggers too.
      if (stored.ok() && stored.value() < part.rows) {
        shortText = base::fill(msg::kInsertShort,
                               {{"stored", std::to_string(stored.value())}, {"rows", std::to_string(part.rows)}});
        error = &shortText;
      }
      logStatement(db_, started, std::source_location::current(), part.sql, part.params,
                   stored.ok() ? stored.value() : 0, error);
      if (!stored.ok()) {
        (void)restore();
        return stored.error();
      }
      if (!shortText.empty()) {
        (void)restore();
        return base::Error{shortText, base::Code::Refused};
      }
      started = Stopwatch::now();
    }
    if (auto restored = restore(); !restored.ok()) return restored.error();
    for (size_t i : keep_) out.keys.push_back(keyOf(rows[i]));
    return out;
  }

  // What removeGone() found.
  struct Gone {
    uint64_t keys = 0;     // keys of those given whose live row is gone
    uint64_t removed = 0;  // their copies removed
  };

  // Inside the open transaction, before deleteChecked() over the same keys:
  // removes the copies among `copied` (ascending: this run's) whose live row
  // the application deleted after it was copied. The live rows are read by
  // their keys with exclusive locks, those the checked delete takes next:
  // no live row is locked shared and then taken for the delete (which
  // deadlocks against the application's writes), and none beyond the keys
  // (the application's newest row) is held.
  base::Result<Gone> removeGone(const client::Param& cutoff, std::span<const Key> copied) {
    Gone out;
    std::vector<Key> gone;
    std::vector<client::Param> args;
    for (size_t from = 0; from < copied.size(); from += kKeysPerStatement) {
      auto part = copied.subspan(from, std::min(kKeysPerStatement, copied.size() - from));
      args.assign(1, cutoff);
      for (Key k : part) args.push_back(keyParam(k));
      KeyReader<Key> live;
      if (auto got = query(db_, sql_.liveOfKeys(part.size()), args, live); !got.ok()) return got.error();
      std::sort(live.keys.begin(), live.keys.end());
      gone.clear();
      std::set_difference(part.begin(), part.end(), live.keys.begin(), live.keys.end(), std::back_inserter(gone));
      if (gone.empty()) continue;
      out.keys += gone.size();
      // A copy may be gone already (another run's purge): nothing to remove then.
      auto removed = removeKeys(log_, gone, Remove::Any);
      if (!removed.ok()) return removed.error();
      out.removed += removed.value();
    }
    return out;
  }

  // Inside the open transaction: deletes the live rows before the cutoff
  // with keys from `low` to `high` whose copy equals them, then removes the
  // copies among `copied` (ascending: this run's, in the range) whose live
  // row is still there. `gone` of `copied` are known to have no live row
  // (removeGone()).
  base::Result<Deleted> deleteChecked(Key low, Key high, const client::Param& cutoff, std::span<const Key> copied,
                                      uint64_t gone = 0) {
    Deleted out;
    const client::Param args[] = {keyParam(low), keyParam(high), cutoff};
    auto deleted = execLogged(log_, sql_.checkedDelete, args);
    if (!deleted.ok()) return deleted.error();
    out.deleted = deleted.value();
    // The copied keys still live keep no copy. Those still before the cutoff
    // changed since they were copied (or lost their copy): they count; those
    // moved past it are simply no longer old. The range's count is no proof
    // that none is left: it may take an old row the pages passed whose copy
    // was already there and equal. So they are always read; when the count
    // covers the copies, at the usual level (an entry only when slow), as
    // the run's log has no line for a read that finds nothing.
    KeyReader<Key> live;
    const client::Param liveArgs[] = {cutoff, keyParam(low), keyParam(high)};
    const bool countCovers = out.deleted + gone >= copied.size();
    if (auto got = query(countCovers ? db_ : log_, sql_.liveInRange, liveArgs, live); !got.ok()) return got.error();
    std::vector<Key> stale;
    for (size_t i = 0; i < live.keys.size(); ++i) {
      if (!std::binary_search(copied.begin(), copied.end(), live.keys[i])) continue;
      stale.push_back(live.keys[i]);
      if (live.flags[i]) ++out.differing;
    }
    if (!stale.empty()) {
      // A copy may be gone already (another run's purge): nothing to remove then.
      auto removed = removeKeys(log_, stale, Remove::OfLive);
      if (!removed.ok()) return removed.error();
      out.removed = removed.value();
    }
    return out;
  }

  // Inside the open transaction: the columns still are those the copies
  // are compared over, and none is unknown to the records.
  base::Status columnsHold() {
    auto pair = checkPair(
        [&](std::string_view sql, std::span<const client::Param> params, client::RowReader& reader) {
          return conn() ? db_.runner().query(*conn(), sql, params, reader)
                        : base::Result<uint64_t>(base::Error{std::string(msg::kMoverUnconnected)});
        },
        Source::TableName(), Copy::TableName(), declaredColumns<Table>());
    if (!pair.ok()) return pair.error();
    if (!pair->unknown.empty())
      return base::Error{base::fill(msg::kColumnsUnknown, {{"columns", columnList(pair->unknown)}}),
                         base::Code::Refused};
    if (pair->shared != shared_) return base::Error{std::string(msg::kColumnsChangedDuringRun), base::Code::Refused};
    return {};
  }

  // In transactions of their own: removes the copies of `keys` whose live
  // row is still there (this run's copies of rows that stay live), each
  // transaction running `alsoInTxn` (when given) over its keys before its
  // commit. Returns the copies removed.
  using InTransaction = std::function<base::Status(std::span<const Key>)>;
  base::Result<uint64_t> removeCopiesOfLive(std::span<const Key> keys, const InTransaction& alsoInTxn = nullptr) {
    auto removeOfLive = [&](std::span<const Key> part) -> base::Result<uint64_t> {
      auto done = removeKeys(log_, part, Remove::OfLive);
      if (done.ok() && alsoInTxn) {
        if (auto also = alsoInTxn(part); !also.ok()) return also.error();
      }
      return done;
    };
    return inTransactions(Source::TableName(), keys, kKeysPerStatement, removeOfLive);
  }

 private:
  static constexpr size_t kKeysPerStatement = 1000;
  static Key keyOf(const Source& rec) { return KeyOf<Table>::of(rec); }
  static Key keyOf(Key key) { return key; }

  // Which copies removeKeys() deletes: every one asked for, which must all
  // go; those whose key is live; any there is.
  enum class Remove { Each, OfLive, Any };

  // Deletes the copies of `keys` as `which` says.
  base::Result<uint64_t> removeKeys(const DbHandle& logAt, std::span<const Key> keys, Remove which) {
    const bool ofLive = which == Remove::OfLive;
    uint64_t removed = 0;
    for (size_t from = 0; from < keys.size(); from += kKeysPerStatement) {
      auto part = keys.subspan(from, std::min(kKeysPerStatement, keys.size() - from));
      std::vector<client::Param> args;
      for (int twice = 0; twice < (ofLive ? 2 : 1); ++twice)
        for (Key k : part) args.push_back(keyParam(k));
      const std::string sql = ofLive ? sql_.removeCopiesOfLive(part.size()) : sql_.removeCopies(part.size());
      const auto started = Stopwatch::now();
      auto done = conn() ? db_.runner().exec(*conn(), sql, args)
                        : base::Result<uint64_t>(base::Error{std::string(msg::kMoverUnconnected)});
      logStatement(logAt, started, std::source_location::current(), sql, args, done.ok() ? done.value() : 0,
                   done.ok() ? nullptr : &done.message());
      if (!done.ok()) return done.error();
      if (which == Remove::Each && done.value() != part.size())
        return base::Error{base::fill(msg::kDuplicatesNotRemoved, {{"removed", std::to_string(done.value())},
                                                                    {"of", std::to_string(part.size())}}),
                           base::Code::Refused};
      removed += done.value();
    }
    return removed;
  }

  // Builds the inserts of the rows in keep_.
  base::Status build(const rows::PageReader<Source>& page, size_t packetLimit) {
    const auto rows = page.rows();
    copies_.resize(keep_.size());
    for (size_t j = 0; j < keep_.size(); ++j) records::CopyStruct(rows[keep_[j]], copies_[j]);
    const rows::Provenance* provenance = &page.provenance();
    if (keep_.size() != rows.size()) {
      // Rows were left out: the marks follow the rows kept.
      kept_.clear();
      constexpr size_t kFields = Copy::Fields::fields().size();
      for (size_t f = 0; f < kFields; ++f) kept_.setTemporal(f, page.provenance().temporal(f));
      for (size_t j = 0; j < keep_.size(); ++j)
        for (size_t f = 0; f < kFields; ++f)
          if (page.provenance().lookalike(keep_[j], f)) kept_.markLookalike(j, f);
      provenance = &kept_;
    }
    return insert_.build(copies_, *provenance, returning_, packetLimit);
  }

  // Takes out of keep_ the rows whose copy alone exceeds a packet, each
  // named; returns how many.
  size_t dropOversized(const rows::PageReader<Source>& page, size_t packetLimit) {
    const std::string table(Source::TableName());
    std::vector<size_t> fit;
    size_t dropped = 0;
    for (size_t i : keep_) {
      Copy one;
      records::CopyStruct(page.rows()[i], one);
      rows::Provenance single;
      constexpr size_t kFields = Copy::Fields::fields().size();
      for (size_t f = 0; f < kFields; ++f) {
        single.setTemporal(f, page.provenance().temporal(f));
        if (page.provenance().lookalike(i, f)) single.markLookalike(0, f);
      }
      base::Status alone = single_.build(std::span<const Copy>(&one, 1), single, returning_, packetLimit);
      if (alone.ok()) {
        fit.push_back(i);
        continue;
      }
      base::printLine(base::fill(msg::kRowNotArchived, {{"table", table},
                                                         {"key", std::to_string(keyOf(page.rows()[i]))},
                                                         {"why", alone.message()}}));
      ++dropped;
    }
    if (dropped > 0) keep_ = std::move(fit);
    return dropped;
  }

  // Stores one of the inserts insert_ was built into. Where the server
  // offers bulk execution, a one-row insert runs once per copy in one round
  // trip (the server does much less per row than for one statement of
  // 26,000 values); else the built multi-row insert, prepared once per
  // size. Both bind the same values.
  template <class Part>
  base::Result<uint64_t> insertPart(const Part& part) {
    constexpr size_t kColumns = Copy::Fields::fields().size();
    if (bulk_ && part.params.size() == part.rows * kColumns) {
      const size_t values = part.sql.find(" VALUES (");
      const size_t end = values == std::string::npos ? values : part.sql.find(')', values);
      if (end != std::string::npos) {
        auto one = prepared(std::string_view(part.sql).substr(0, end + 1));
        if (!one.ok()) return one.error();
        auto stored = db_.runner().execRows(*one.value(), part.params, kColumns);
        if (stored.ok() || stored.code() != base::Code::Refused) return stored;
        bulk_ = false;  // nothing was sent: the multi-row insert from now on
      }
    }
    auto stmt = prepared(part.sql);
    if (!stmt.ok()) return stmt.error();
    return db_.runner().exec(*stmt.value(), part.params);
  }

  const DbHandle& log_;
  std::vector<SharedColumn> shared_;
  MoverSql sql_;
  bool returning_;
  bool bulk_ = true;                        // the server may offer bulk execution
  std::vector<size_t> keep_;                // rows of the page whose copies are stored
  std::vector<Copy> copies_;
  rows::Provenance kept_;
  rows::InsertBuilder<Table> insert_, single_;
};

}  // namespace mover
