// The mover of a table whose copies the server makes: the rows a
// transaction locked, by key, are copied with INSERT ... SELECT, checked and
// deleted by the same keys; no row value passes through the client, so every
// type is copied as it is stored.
//
// All of a table's transactions run on one connection the mover holds,
// every one at READ COMMITTED: a locking read by the key's index holds only
// the old rows it returns (no gap, no row after its end), and every later
// statement of the transaction names its rows by key. Where the keys fill
// most of their range, the insert and the delete read that range, which
// the locking read already passed, and act only on the rows whose key
// they list. A primary that logs
// statements (binlog_format=STATEMENT) refuses row changes at READ
// COMMITTED (1665): there they run at the session's own level, whose
// locking reads may also hold the row after their end, and only one mover
// may work on a table (the run sees to that). Within a transaction,
// for keys a locking read returned:
//   - copyKeys(): the copies of exactly those keys that are true duplicates
//     (equal to their live row, or made earlier in this run) are removed; a
//     copy that differs is never touched: its key is named and skipped. The
//     server copies the other rows; rows it refuses to store (a unique key of
//     the copy table, a trigger) are found by halving the keys and named,
//     and stay live.
//   - deleteChecked(): the server deletes those live rows before the cutoff
//     whose copy equals them column for column (mover_sql.h); the copies this
//     run made of rows that did not compare equal are removed, so that those
//     rows stay live and only live.
//
// The connection keeps zero dates and a key 0 as they are in its inserts
// (traced.h, kKeepZeroKeysAndDates) from open() to close(); close() puts the
// session's mode back, or closes the connection when it cannot.
#pragma once

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/message.h"
#include "base/output.h"
#include "client/statement.h"
#include "mover/binlog_format.h"
#include "mover/db_handle.h"
#include "mover/conflict_retry.h"
#include "mover/key_reader.h"
#include "mover/messages.h"
#include "mover/mover_connection.h"
#include "mover/mover_sql.h"
#include "mover/table_desc.h"
#include "mover/table_key.h"
#include "mover/traced.h"
#include "stmtlog/statement_log.h"

namespace mover {

// Whether a server error refuses the rows of one statement and leaves the
// transaction as it was (a unique key, a trigger's SIGNAL, a value the
// column cannot hold): the statement's keys may be tried in parts. Any other
// error (a deadlock, a lost connection) ends the transaction's work.
bool refusesRows(const base::Error& error);

template <class Key>
class ServerMover : public MoverConnection {
 public:
  // What copyKeys() stored.
  struct Copied {
    std::vector<Key> keys;  // stored, ascending
    uint64_t left = 0;      // keys left live and named: refused, or archived differently
  };
  // What deleteChecked() did.
  struct Deleted {
    uint64_t deleted = 0;    // live rows deleted
    uint64_t differing = 0;  // rows this run copied, still old, that did not compare equal: they stay live
    uint64_t removed = 0;    // this run's copies removed, of those and of rows no longer old
  };

  // `db` runs the statements at its level (the reads of copies and the
  // inserts, which list keys); `log` at the level of those that always leave
  // an entry (the locking reads, the deletes of live rows).
  ServerMover(const DbHandle& db, const DbHandle& log, TableDesc desc)
      : MoverConnection(db), log_(log), desc_(std::move(desc)), sql_(descSql(desc_)) {}
  ServerMover(const ServerMover&) = delete;
  ServerMover& operator=(const ServerMover&) = delete;
  ~ServerMover() { close(); }

  const MoverSql& sql() const { return sql_; }
  const TableDesc& desc() const { return desc_; }

  // Takes the connection the table's statements run on, its inserts keeping
  // zero dates and a key 0.
  base::Status open() override {
    close();
    if (auto taken = acquire(); !taken.ok()) return taken;
    if (auto set = text(kKeepZeroKeysAndDates.set); !set.ok()) {
      dropConnection();
      return set;
    }
    // Asked once for the database, or here when the handle does not carry it.
    if (const std::optional<bool> known = db_.logsStatements()) {
      readCommitted_ = !*known;
      return {};
    }
    KeyReader<int64_t> logsStatements;
    if (auto asked = db_.runner().query(*conn(), kLogsStatements, {}, logsStatements); !asked.ok()) {
      dropConnection();
      return asked.error();
    }
    readCommitted_ = logsStatements.keys.empty() || logsStatements.keys.front() != 1;
    if (readCommitted_) {
      // READ COMMITTED for the session, its own level kept to be put back:
      // one statement at the start instead of one before each transaction.
      // MySQL names the variable transaction_isolation, MariaDB 10.11
      // tx_isolation; a name the server does not know changes nothing.
      for (std::string_view name : {"transaction_isolation", "tx_isolation"}) {
        const std::string var(name);
        auto set = text("SET @archiver_isolation = @@SESSION." + var + ", SESSION " + var + " = 'READ-COMMITTED'");
        if (set.ok()) {
          isolation_ = var;
          break;
        }
        if (set.code() != base::Code::Server) {
          dropConnection();
          return set;
        }
      }
    }
    return {};
  }
  // Puts the session's mode and level back and the connection back in the
  // pool; a connection left inside a transaction, or whose mode or level
  // cannot be put back, is closed instead.
  void close() {
    const bool restored = !hasConnection() ||
                          (!inTransaction() && text(kKeepZeroKeysAndDates.restore).ok() &&
                           (isolation_.empty() || text("SET SESSION " + isolation_ + " = @archiver_isolation").ok()));
    release(restored);
    isolation_.clear();
  }

  // READ COMMITTED for the transaction when the session does not run at
  // it already.
  base::Status begin() {
    const bool perTransaction = readCommitted_ && isolation_.empty();
    return MoverConnection::begin(perTransaction ? "SET TRANSACTION ISOLATION LEVEL READ COMMITTED" : "");
  }

  // The highest key before the cutoff, read without locks; none when no row
  // is old.
  base::Result<std::optional<Key>> maxOldKey(const client::Param& cutoff) {
    KeyReader<Key> reader;
    const client::Param args[] = {cutoff};
    auto got = query(log_, sql_.maxOldKey, args, reader);
    if (!got.ok()) return got.error();
    if (reader.keys.empty() || reader.nulls) return std::optional<Key>();
    return std::optional<Key>(reader.keys.front());
  }
  // The rows before the cutoff up to `upTo`, read without locks.
  base::Result<int64_t> oldCount(const client::Param& cutoff, Key upTo) {
    KeyReader<Key> reader;
    const client::Param args[] = {cutoff, keyParam(upTo)};
    auto got = query(log_, sql_.oldCount, args, reader);
    if (!got.ok()) return got.error();
    return reader.keys.empty() ? int64_t{0} : static_cast<int64_t>(reader.keys.front());
  }
  // The lowest key before the cutoff up to `upTo`, then every `every`-th in
  // key order, `parts` keys at most, read without locks: a walk along the
  // key's index in steps of `every` rows, never a numbering of the whole
  // table.
  base::Result<std::vector<Key>> partKeys(const client::Param& cutoff, Key upTo, int64_t every, int parts) {
    std::vector<Key> keys;
    for (int i = 0; i < parts; ++i) {
      KeyReader<Key> reader;
      // The lowest key; then the every-th, which is every - 1 rows after the
      // lowest (the lowest itself when every is 1: the next one then); then
      // every rows after the key before.
      const bool fromStart = i == 0 || (i == 1 && every > 1);
      const client::Param offset = client::Param::int64(i == 0 ? 0 : every - 1);
      const client::Param first[] = {cutoff, keyParam(upTo), offset};
      const client::Param next[] = {cutoff, keys.empty() ? client::Param::null() : keyParam(keys.back()),
                                    keyParam(upTo), offset};
      auto got = fromStart ? query(log_, sql_.partStepFirst, first, reader) : query(log_, sql_.partStepNext, next, reader);
      if (!got.ok()) return got.error();
      if (reader.keys.empty() || reader.nulls) break;
      keys.push_back(reader.keys.front());
    }
    return keys;
  }

  // Inside the open transaction: up to `limit` keys of live rows before the
  // cutoff after `after` (from the first without) up to `upTo`, locked, in
  // key order.
  base::Result<std::vector<Key>> lockKeys(const client::Param& cutoff, std::optional<Key> after, Key upTo,
                                          int64_t limit) {
    KeyReader<Key> reader;
    const client::Param next[] = {cutoff, after ? keyParam(*after) : client::Param::null(), keyParam(upTo),
                                  client::Param::int64(limit)};
    const client::Param first[] = {cutoff, keyParam(upTo), client::Param::int64(limit)};
    auto got = after ? query(log_, sql_.lockKeysNext, next, reader) : query(log_, sql_.lockKeysFirst, first, reader);
    if (!got.ok()) return got.error();
    return std::move(reader.keys);
  }

  // Inside the open transaction: the copies of the rows of `keys`
  // (ascending, locked by this transaction), see the top. `madeThisRun`
  // (ascending) are keys whose copies this run made earlier; a key of
  // `named` (ascending), archived differently, this run named already.
  base::Result<Copied> copyKeys(std::span<const Key> keys, std::span<const Key> madeThisRun,
                                std::span<const Key> named = {}) {
    Copied out;
    if (keys.empty()) return out;
    // Mostly no copy lies among the keys: one look along the copy table's
    // primary key over their range says so, instead of one per key. A copy
    // made after that look fails the insert on its key, and the rows it
    // refuses stay live.
    if (desc_.copyKeyIsPrimary) {
      KeyReader<Key> any;
      const client::Param range[] = {keyParam(keys.front()), keyParam(keys.back())};
      if (auto got = query(db_, sql_.anyCopyInRange, range, any); !got.ok()) return got.error();
      if (any.keys.empty()) {
        if (auto stored = insert(keys, out); !stored.ok()) return stored.error();
        std::sort(out.keys.begin(), out.keys.end());
        return out;
      }
    }
    KeyReader<Key> present;
    auto copiesOf = [&](size_t n) -> const std::string& { return listText(copiesText_, n, false, [&] { return sql_.copiesOfKeys(n); }); };
    if (auto got = queryKeys(db_, keys, {}, copiesOf, present); !got.ok()) return got.error();
    std::vector<Key> duplicates, conflicts;
    for (size_t i = 0; i < present.keys.size(); ++i) {
      const Key key = present.keys[i];
      if (!std::binary_search(keys.begin(), keys.end(), key)) continue;
      if (present.flags[i] || std::binary_search(madeThisRun.begin(), madeThisRun.end(), key)) {
        duplicates.push_back(key);
      } else {
        conflicts.push_back(key);
        if (!std::binary_search(named.begin(), named.end(), key))
          base::printLine(base::fill(msg::kKeyConflict, {{"table", desc_.name}, {"key", std::to_string(key)}}));
        ++out.left;
      }
    }
    std::sort(duplicates.begin(), duplicates.end());
    std::sort(conflicts.begin(), conflicts.end());
    if (!duplicates.empty()) {
      if (auto removed = removeKeys(db_, duplicates, false); !removed.ok()) return removed.error();
    }
    std::vector<Key> store;
    for (Key k : keys)
      if (!std::binary_search(conflicts.begin(), conflicts.end(), k)) store.push_back(k);
    if (auto stored = insert(store, out); !stored.ok()) return stored.error();
    std::sort(out.keys.begin(), out.keys.end());
    return out;
  }

  // Inside the open transaction: deletes the live rows of `copied`
  // (ascending: this run's copies) before the cutoff whose copy equals them,
  // then removes the copies of those still live. `gone` of `copied` are
  // known to have no live row (removeGone()).
  base::Result<Deleted> deleteChecked(const client::Param& cutoff, std::span<const Key> copied, uint64_t gone = 0) {
    Deleted out;
    if (copied.empty()) return out;
    // Always in the log: what left the live table.
    auto deleted = execKeys(log_, copied, cutoff, [&](size_t n, bool inRange) -> const std::string& {
      return listText(deleteText_, n, inRange, [&] { return sql_.checkedDeleteOfKeys(n, inRange); });
    });
    if (!deleted.ok()) return deleted.error();
    out.deleted = deleted.value();
    if (out.deleted + gone >= copied.size()) return out;
    // Fewer than copied: the copied keys still live keep no copy. Those
    // still before the cutoff did not compare equal: they count; those
    // moved past it are simply no longer old.
    KeyReader<Key> live;
    auto liveOf = [&](size_t n) -> const std::string& { return listText(liveText_, n, false, [&] { return sql_.liveOfKeys(n); }); };
    if (auto got = queryKeys(db_, copied, cutoff, liveOf, live); !got.ok()) return got.error();
    std::vector<Key> stale;
    for (size_t i = 0; i < live.keys.size(); ++i) {
      if (!std::binary_search(copied.begin(), copied.end(), live.keys[i])) continue;
      stale.push_back(live.keys[i]);
      if (live.flags[i]) ++out.differing;
    }
    std::sort(stale.begin(), stale.end());
    if (!stale.empty()) {
      auto removed = removeKeys(db_, stale, true);
      if (!removed.ok()) return removed.error();
      out.removed = removed.value();
    }
    return out;
  }

  // What removeGone() found.
  struct Gone {
    uint64_t keys = 0;     // keys of those given whose live row is gone
    uint64_t removed = 0;  // their copies removed
  };

  // Inside the open transaction, before deleteChecked() over the same keys:
  // removes the copies among `keys` (ascending: this run's) whose live row
  // the application deleted after it was copied. The live rows are read by
  // their keys with exclusive locks, those the checked delete takes next:
  // no live row is locked shared and then taken for the delete, which
  // deadlocks against the application's writes.
  base::Result<Gone> removeGone(const client::Param& cutoff, std::span<const Key> keys) {
    Gone out;
    std::vector<Key> gone;
    for (size_t from = 0; from < keys.size(); from += kKeysPerStatement) {
      auto part = keys.subspan(from, std::min(kKeysPerStatement, keys.size() - from));
      KeyReader<Key> live;
      if (auto got = query(db_, sql_.liveOfKeys(part.size()), keyArgs(part, cutoff), live); !got.ok())
        return got.error();
      std::sort(live.keys.begin(), live.keys.end());
      gone.clear();
      std::set_difference(part.begin(), part.end(), live.keys.begin(), live.keys.end(), std::back_inserter(gone));
      if (gone.empty()) continue;
      out.keys += gone.size();
      // A copy may be gone already (another run's purge): nothing to remove then.
      auto done = execLogged(db_, sql_.removeCopies(gone.size()), keyArgs(gone, std::nullopt));
      if (!done.ok()) return done.error();
      out.removed += done.value();
    }
    return out;
  }

  // Inside the open transaction: the live table's columns, as a statement
  // on it sees them now, to `names` (onColumns; no row is read).
  base::Status columnsNow(client::RowReader& names) {
    // Prepared each time: a statement prepared once would keep the columns
    // it was prepared with. Preparing it describes them; it is not run.
    const auto started = Stopwatch::now();
    auto stmt = conn() ? db_.runner().prepare(*conn(), sql_.noRows)
                      : base::Result<client::Prepared>(base::Error{std::string(msg::kMoverUnconnected)});
    base::Status got = stmt.ok() ? stmt->columns(names) : base::Status(stmt.error());
    logStatement(db_, started, std::source_location::current(), sql_.noRows, {}, 0,
                 got.ok() ? nullptr : &got.message());
    if (!got.ok()) return got.error();
    return {};
  }

  // Inside the open transaction: the pair is still as it was described at
  // the start (a column added since would not be copied nor compared).
  base::Status columnsHold(const ::config::TableSetting& setting) {
    auto now = readTableDesc(
        [&](std::string_view sql, std::span<const client::Param> params, client::RowReader& reader) {
          return conn() ? db_.runner().query(*conn(), sql, params, reader)
                       : base::Result<uint64_t>(base::Error{std::string(msg::kMoverUnconnected)});
        },
        setting);
    if (!now.ok()) return base::quoting(now.error(), now.message(), base::Code::Refused);
    if (now->copied != desc_.copied) return base::Error{std::string(msg::kColumnsChangedDuringRun), base::Code::Refused};
    return {};
  }

  // In transactions of their own: removes the copies of `keys` whose live
  // row is still there (this run's copies of rows that stay live), each
  // transaction running `alsoInTxn` (when given) over its keys before its
  // commit. Returns the copies removed.
  using InTransaction = std::function<base::Status(std::span<const Key>)>;
  base::Result<uint64_t> removeCopiesOfLive(std::span<const Key> keys, const InTransaction& alsoInTxn = nullptr) {
    auto removeOfLive = [&](std::span<const Key> part) -> base::Result<uint64_t> {
      auto done = removeKeys(log_, part, true);
      if (done.ok() && alsoInTxn) {
        if (auto also = alsoInTxn(part); !also.ok()) return also.error();
      }
      return done;
    };
    return inTransactions(desc_.name, keys, kKeysPerStatement, removeOfLive);
  }

 private:
  static constexpr size_t kKeysPerStatement = 1000;

  // The text of a statement over a list of keys, kept for the last count
  // and form: a table's chunks list the same number of keys nearly every
  // time.
  struct ListText {
    size_t keys = 0;
    bool inRange = false;
    std::string sql;
  };
  // `make` makes the text when the one kept is for another count or form.
  template <class Make>
  static const std::string& listText(ListText& text, size_t keys, bool inRange, Make make) {
    if (text.sql.empty() || text.keys != keys || text.inRange != inRange) {
      text.sql = make();
      text.keys = keys;
      text.inRange = inRange;
    }
    return text.sql;
  }

  // The lowest and the highest of `keys` (not empty) when the range between
  // them holds fewer than twice as many key values as the list: reading it
  // then passes at most one other row per listed key.
  static std::optional<std::pair<Key, Key>> filledRange(std::span<const Key> keys) {
    const auto [low, high] = std::minmax_element(keys.begin(), keys.end());
    if (static_cast<uint64_t>(*high) - static_cast<uint64_t>(*low) >= 2 * keys.size()) return std::nullopt;
    return std::pair{*low, *high};
  }

  // Stores the copies of `keys`, halving a set the server refuses until the
  // rows it refuses are found; those are named and left.
  base::Status insert(std::span<const Key> keys, Copied& out) {
    for (size_t from = 0; from < keys.size(); from += kKeysPerStatement) {
      auto part = keys.subspan(from, std::min(kKeysPerStatement, keys.size() - from));
      if (auto s = insertPart(part, out); !s.ok()) return s;
    }
    return {};
  }
  base::Status insertPart(std::span<const Key> keys, Copied& out) {
    if (keys.empty()) return {};
    auto stored = execKeys(db_, keys, std::nullopt, [&](size_t n, bool inRange) -> const std::string& {
      return listText(insertText_, n, inRange, [&] { return sql_.insertSelect(n, inRange); });
    });
    if (stored.ok()) {
      if (stored.value() != keys.size())
        return base::Error{base::fill(msg::kInsertShort, {{"stored", std::to_string(stored.value())},
                                                          {"rows", std::to_string(keys.size())}}),
                           base::Code::Refused};
      out.keys.insert(out.keys.end(), keys.begin(), keys.end());
      return {};
    }
    if (!refusesRows(stored.error())) return stored.error();
    if (keys.size() == 1) {
      base::printLine(base::fill(msg::kRowNotArchived, {{"table", desc_.name},
                                                         {"key", std::to_string(keys.front())},
                                                         {"why", stored.message()}}));
      ++out.left;
      return {};
    }
    const size_t half = keys.size() / 2;
    if (auto s = insertPart(keys.first(half), out); !s.ok()) return s;
    return insertPart(keys.subspan(half), out);
  }

  // `range`, when given, goes before the list.
  static std::vector<client::Param> keyArgs(std::span<const Key> keys, std::optional<client::Param> first,
                                            std::optional<std::pair<Key, Key>> range = std::nullopt) {
    std::vector<client::Param> args;
    args.reserve(keys.size() + 3);
    if (first) args.push_back(*first);
    if (range) {
      args.push_back(keyParam(range->first));
      args.push_back(keyParam(range->second));
    }
    for (Key k : keys) args.push_back(keyParam(k));
    return args;
  }

  // A read of listed keys, kKeysPerStatement at a time, each statement made
  // by `sqlFor` for its number of keys, after `first` when it is given.
  template <class SqlFor>
  base::Result<uint64_t> queryKeys(const DbHandle& logAt, std::span<const Key> keys,
                                   std::optional<client::Param> first, SqlFor sqlFor, client::RowReader& reader) {
    uint64_t rows = 0;
    for (size_t from = 0; from < keys.size(); from += kKeysPerStatement) {
      auto part = keys.subspan(from, std::min(kKeysPerStatement, keys.size() - from));
      auto got = query(logAt, sqlFor(part.size()), keyArgs(part, first), reader);
      if (!got.ok()) return got.error();
      rows += got.value();
    }
    return rows;
  }
  // The same for a write, made by `sqlFor` for its number of keys and
  // whether it reads their range (MoverSql::insertSelect): it does when
  // they fill it; returns the rows it changed.
  template <class SqlFor>
  base::Result<uint64_t> execKeys(const DbHandle& logAt, std::span<const Key> keys, std::optional<client::Param> first,
                                  SqlFor sqlFor) {
    uint64_t rows = 0;
    for (size_t from = 0; from < keys.size(); from += kKeysPerStatement) {
      auto part = keys.subspan(from, std::min(kKeysPerStatement, keys.size() - from));
      const auto range = filledRange(part);
      auto done = execLogged(logAt, sqlFor(part.size(), range.has_value()), keyArgs(part, first, range));
      if (!done.ok()) return done.error();
      rows += done.value();
    }
    return rows;
  }

  // Deletes the copies of `keys` (only while live with `ofLive`); every
  // copy asked for must go unless `ofLive`.
  base::Result<uint64_t> removeKeys(const DbHandle& logAt, std::span<const Key> keys, bool ofLive) {
    uint64_t removed = 0;
    for (size_t from = 0; from < keys.size(); from += kKeysPerStatement) {
      auto part = keys.subspan(from, std::min(kKeysPerStatement, keys.size() - from));
      std::vector<client::Param> args;
      for (int twice = 0; twice < (ofLive ? 2 : 1); ++twice)
        for (Key k : part) args.push_back(keyParam(k));
      const std::string sql = ofLive ? sql_.removeCopiesOfLive(part.size()) : sql_.removeCopies(part.size());
      auto done = execLogged(logAt, sql, args);
      if (!done.ok()) return done.error();
      if (!ofLive && done.value() != part.size())
        return base::Error{base::fill(msg::kDuplicatesNotRemoved, {{"removed", std::to_string(done.value())},
                                                                    {"of", std::to_string(part.size())}}),
                           base::Code::Refused};
      removed += done.value();
    }
    return removed;
  }

  const DbHandle& log_;
  TableDesc desc_;
  MoverSql sql_;
  bool readCommitted_ = true;  // false on a primary that logs statements
  std::string isolation_;      // the session's level variable, set to READ COMMITTED; empty: not set
  ListText insertText_, deleteText_, copiesText_, liveText_;
};

}  // namespace mover
