#include "archive/copy_data.h"

#include <cstdio>
#include <ctime>
#include <future>
#include <optional>
#include <source_location>
#include <string_view>
#include <vector>

#include "base/output.h"
#include "records/cash_out.h"
#include "records/disc_spinning_record.h"
#include "rows/insert_builder.h"
#include "records/orders.h"
#include "rows/page_reader.h"
#include "records/pay_details.h"
#include "records/user_money_details.h"
#include "archive/schema_check.h"
#include "archive/copy_check.h"
#include "archive/db_lock.h"
#include "archive/messages.h"
#include "archive/table_start.h"
#include "archive/time_cutoff.h"
#include "archive/traced.h"

namespace archive {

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
// Live rows locked and compared with their copies per statement of the
// source delete's check; three chunks of records are held at once.
constexpr int64_t kCheckChunk = 2000;

// The statement texts of one table pair, built once.
struct Statements {
  std::string oldest, purge, count, firstPage, nextPage, sourceDelete;
  // The source delete's check and the removal of stale copies.
  std::string lockFirst, lockNext, copyRange, staleCopy;
};

template <class Table>
const Statements& statementsFor() {
  static const Statements s = [] {
    const std::string src = "`" + std::string(Table::Source::TableName()) + "`";
    const std::string copy = "`" + std::string(Table::Copy::TableName()) + "`";
    const std::string key = "`" + std::string(Table::keyColumn) + "`";
    const std::string c(Table::timeColumn);
    Statements st;
    st.oldest = oldestRowSql<Table>();
    // Only copies whose live row is still there are duplicates of rows the
    // pages are about to copy again; any other copy row is the only one left.
    st.purge = "DELETE FROM " + copy + " WHERE " + c + " >= ? AND " + key + " IN (SELECT " + key +
               " FROM " + src + ")";
    st.count = countSql<Table>();
    // Every page reads after the last key of the page before: a row the
    // application deletes or moves during the run cannot shift a later one
    // out of the pages, as an offset would.
    const std::string order = " ORDER BY " + src + "." + key + " LIMIT ?";
    st.firstPage = "SELECT * FROM " + src + " WHERE " + c + " < ?" + order;
    st.nextPage = "SELECT * FROM " + src + " WHERE " + c + " < ? AND " + src + "." + key + " > ?" + order;
    st.sourceDelete = "DELETE FROM " + src + " WHERE " + c + " < ?";
    // Up to the last key copied only: the rows after it (the application's
    // new ones) stay free, and the delete's own count covers any old row
    // among them.
    const std::string upTo = " AND " + src + "." + key + " <= ?";
    st.lockFirst = "SELECT * FROM " + src + " WHERE " + c + " < ?" + upTo + order + " FOR UPDATE";
    st.lockNext = "SELECT * FROM " + src + " WHERE " + c + " < ? AND " + src + "." + key + " > ?" + upTo + order +
                  " FOR UPDATE";
    // Shared locks keep the copies checked as they are until the delete
    // commits, whatever else purges the copy table meanwhile.
    st.copyRange = "SELECT * FROM " + copy + " WHERE " + key + " >= ? AND " + key + " <= ? ORDER BY " + key +
                   " LOCK IN SHARE MODE";
    st.staleCopy = "DELETE FROM " + copy + " WHERE " + key + " = ? AND " + key + " IN (SELECT " + key +
                   " FROM " + src + ")";
    return st;
  }();
  return s;
}


template <class Table>
class TableArchiver {
  using Source = typename Table::Source;
  using Copy = typename Table::Copy;
  using Key = typename KeyOf<Table>::Key;

 public:
  TableArchiver(const DbHandle& db, ArchiverTraits traits) : db_(db), traits_(traits) {}

  TableOutcome archive(base::SysTime timeNow) {
    const Statements& st = statementsFor<Table>();
    const std::string cutoff = cutoffText(timeNow);
    compared_ = comparedCutoff<Table>(db_, timeNow);
    const std::string table(Source::TableName());
    const auto began = Stopwatch::now();
    TableOutcome outcome;
    outcome.table = table;
    auto done = [&]() -> TableOutcome {
      outcome.elapsed = Stopwatch::now() - began;
      return outcome;
    };

    // The oldest row before the cutoff; none (or a failed read) ends the table.
    auto started = Stopwatch::now();
    rows::PageReader<Source> oldest;
    client::Param oldestArgs[] = {client::Param::str(compared_), client::Param::int64(1)};
    auto found = tracedFirst(traits_.debugOldest ? db_.debug() : db_, started, st.oldest, oldestArgs, oldest);
    if (!found.ok() || oldest.rows().empty()) {
      base::printLine(msg::format(msg::kNoData, table.c_str()));
      // A failed read may hide rows: only "no row" is nothing to do.
      outcome.left = !found.ok() && found.code() != base::Code::NotFound;
      return done();
    }
    if (!columnsAllowArchive<Table>(db_)) {
      outcome.left = true;
      return done();
    }
    const std::string deleteTime = records::timeText<Table>(oldest.rows().front());
    if (traits_.announceStart) base::printLine(msg::format(msg::kCopyFrom, deleteTime.c_str()));
    // The server compares the digits that were read; the offset in the held
    // text would be dropped by MariaDB and shifted by MySQL 8.
    const std::string deleteDigits = oldest.serverText(Table::timeColumn, deleteTime);

    started = Stopwatch::now();
    client::Param purgeArgs[] = {client::Param::str(deleteDigits)};
    (void)tracedWrite(db_.debug(), started, st.purge, purgeArgs);

    started = Stopwatch::now();
    CountReader counter;
    client::Param countArgs[] = {client::Param::str(deleteDigits)};
    auto counted = tracedQuery(db_.debug(), started, st.count, countArgs, counter);
    const int64_t totalCount = counted.ok() ? counter.value : 0;

    PagesOutcome pages = copyPages(cutoff, 0, totalCount);
    outcome.copied = pages.copied;
    if (pages.stopped) {
      outcome.left = true;
      return done();
    }
    auto deleted = deleteSource(compared_, pages);
    outcome.deleted = deleted.ok() ? deleted.value() : 0;
    outcome.left = !deleted.ok();
    removeStaleCopies();
    return done();
  }

  PagesOutcome copyPages(const std::string& timeNow, int64_t index, int64_t totalCount) {
    const std::string table(Source::TableName());
    PagesOutcome outcome;
    rows::PageReader<Source> page;
    std::vector<Copy> copyList;
    rows::InsertBuilder<Table> insert;
    std::optional<Key> lastKey;
    for (;; ++index) {
      auto started = Stopwatch::now();
      page.clear();
      auto read = readPage(started, compared_.empty() ? timeNow : compared_, lastKey, page);
      base::printRaw(msg::format(msg::kPageLine, static_cast<long long>(index), timeNow.c_str(), table.c_str(),
                                 page.rows().size(), static_cast<long long>(totalCount)));
      if (!read.ok()) {
        // A page that could not be read leaves a gap: nothing may be deleted.
        outcome.complete = false;
        return outcome;
      }
      if (page.rows().empty()) return outcome;
      lastKey = KeyOf<Table>::of(page.rows().back());

      copyList.resize(page.rows().size());
      for (size_t i = 0; i < copyList.size(); ++i) records::CopyStruct(page.rows()[i], copyList[i]);

      started = Stopwatch::now();
      auto limit = db_.pool().packetLimit();
      auto built = limit.ok() ? insert.build(copyList, page.provenance(), db_.returning(), limit.value())
                              : base::Status(limit.error());
      if (!built.ok()) {
        // Nothing was sent: the page stays in the live table.
        base::printLine(msg::format(msg::kPageNotInserted, table.c_str(), static_cast<long long>(index),
                                    built.message().c_str()));
        outcome.complete = false;
        continue;
      }
      if (!checkLock(db_).ok()) {
        outcome.complete = false;
        outcome.stopped = true;
        return outcome;
      }
      // A page too large for one packet goes as several inserts, all in
      // the page's one transaction.
      std::vector<WriteStep> steps;
      for (const auto& part : insert.statements()) {
        steps.push_back({part.sql, part.params, [expected = part.rows](uint64_t affected) {
                           if (affected == expected) return base::Status();
                           return base::Status(base::Error{
                               msg::format(msg::kInsertShort, static_cast<unsigned long long>(affected),
                                           static_cast<unsigned long long>(expected)),
                               base::Code::Refused});
                         }});
      }
      auto stored = tracedWrites(db_, started, steps, insertSession(insert.zeroKey(), insert.zeroDate()));
      if (!stored.ok()) {
        outcome.complete = false;
        continue;
      }
      outcome.copied += stored.value();
      for (const Copy& rec : copyList) copied_.push_back(KeyOf<Table>::of(rec));
    }
  }

 private:
  // A page: the first (`after` empty) or the one after a key.
  base::Result<uint64_t> readPage(Stopwatch::time_point started, const std::string& cutoff, std::optional<Key> after,
                                  rows::PageReader<Source>& page) {
    const Statements& st = statementsFor<Table>();
    client::Param args[] = {client::Param::str(cutoff), after ? keyParam(*after) : client::Param::null(),
                            client::Param::int64(kPageSize)};
    if (!after) args[1] = args[2];
    return tracedQuery(db_.debug(), started, after ? st.nextPage : st.firstPage,
                       std::span<const client::Param>(args, after ? 3 : 2), page);
  }

  // A chunk of locked live rows up to `upTo`: the first or the one after a key.
  base::Result<uint64_t> lockChunk(Transaction& txn, const std::string& cutoff, std::optional<Key> after, Key upTo,
                                   rows::PageReader<Source>& chunk) {
    const Statements& st = statementsFor<Table>();
    client::Param args[] = {client::Param::str(cutoff), after ? keyParam(*after) : keyParam(upTo), keyParam(upTo),
                            client::Param::int64(kCheckChunk)};
    if (!after) args[2] = args[3];
    return txn.query(db_, Stopwatch::now(), after ? st.lockNext : st.lockFirst,
                     std::span<const client::Param>(args, after ? 4 : 3), chunk);
  }

  struct CheckOutcome {
    uint64_t differing = 0;  // live rows without an equal copy
    uint64_t equal = 0;      // live rows locked with an equal copy
  };

  // Locks every live row before the cutoff up to the last key copied, chunk
  // by chunk in key order on `txn`, and compares it with its copy. The
  // copies are read, under shared locks, in `copyTxn` on a second
  // connection while the next chunk is locked on the first: both reads cost
  // about the same, and each waits mostly for its server.
  base::Result<CheckOutcome> checkCopies(Transaction& txn, Transaction& copyTxn, const std::string& cutoff) {
    const Statements& st = statementsFor<Table>();
    CopyCheck<Table> check(copied_);
    rows::PageReader<Source> live[2];
    rows::PageReader<Copy> copies;
    size_t cur = 0;
    if (!copied_.empty()) {
      auto locked = lockChunk(txn, cutoff, std::nullopt, copied_.back(), live[cur]);
      if (!locked.ok()) return locked.error();
    }
    while (!live[cur].rows().empty()) {
      const Key from = KeyOf<Table>::of(live[cur].rows().front());
      const Key last = KeyOf<Table>::of(live[cur].rows().back());
      const bool more = live[cur].rows().size() == static_cast<size_t>(kCheckChunk);
      copies.clear();
      client::Param range[] = {keyParam(from), keyParam(last)};
      auto copyRead = std::async(std::launch::async, [&] {
        return copyTxn.query(db_, Stopwatch::now(), st.copyRange, range, copies);
      });
      live[1 - cur].clear();
      base::Result<uint64_t> locked = uint64_t{0};
      if (more) locked = lockChunk(txn, cutoff, last, copied_.back(), live[1 - cur]);
      auto read = copyRead.get();
      if (!read.ok()) return read.error();
      if (!locked.ok()) return locked.error();
      check.compare(live[cur], copies);
      cur = 1 - cur;
    }
    check.finish();
    stale_ = check.stale();
    if (check.differing() > 0) return CheckOutcome{check.differing(), 0};
    return CheckOutcome{0, check.checked()};
  }

  // The rows deleted, or an error when they stay for the next run.
  base::Result<uint64_t> deleteSource(const std::string& cutoff, const PagesOutcome& pages) {
    const std::string table(Source::TableName());
    const std::string& sql = statementsFor<Table>().sourceDelete;
    if (!pages.complete) {
      base::printLine(msg::format(msg::kPagesIncomplete, table.c_str()));
      return base::Error{"not every page was copied", base::Code::Refused};
    }
    if (auto held = checkLock(db_); !held.ok()) return held.error();
    const DbHandle logAt = db_.debug();
    const auto started = Stopwatch::now();
    client::Param args[] = {client::Param::str(cutoff)};
    const auto where = std::source_location::current();
    // The statement-log entry of the delete, and the line that says why it
    // was not committed.
    auto fail = [&](uint64_t rows, base::Error error, std::string line) -> base::Result<uint64_t> {
      logStatement(logAt, started, where, sql, args, rows, &error.text);
      base::printLine(line);
      return error;
    };
    auto failed = [&](uint64_t rows, base::Error error) {
      std::string line = msg::format(msg::kDeleteFailed, table.c_str(), error.text.c_str());
      return fail(rows, std::move(error), std::move(line));
    };

    auto begun = Transaction::begin(db_);
    if (!begun.ok()) return failed(0, begun.error());
    Transaction* txn = &begun.value();
    auto copyBegun = Transaction::begin(db_);
    if (!copyBegun.ok()) return failed(0, rolledBack(*txn, copyBegun.error()));
    // Holds the copies' shared locks until the delete has ended; read only,
    // so whether it commits or rolls back changes nothing.
    struct CopyLocks {
      Transaction& t;
      ~CopyLocks() { (void)t.rollback(); }
    } copyLocks{copyBegun.value()};
    // Under the locks nothing can change between the check and the delete.
    auto checked = checkCopies(*txn, copyBegun.value(), cutoff);
    if (!checked.ok()) return failed(0, rolledBack(*txn, checked.error()));
    auto changed = [&](uint64_t rows, uint64_t differing) {
      const auto n = static_cast<unsigned long long>(differing);
      base::Error refusal{msg::format(msg::kDeleteChangedEntry, n), base::Code::Refused};
      return fail(rows, rolledBack(*txn, std::move(refusal)), msg::format(msg::kDeleteChanged, table.c_str(), n));
    };
    if (checked->differing > 0) return changed(0, checked->differing);
    auto deleted = txn->exec(sql, args);
    if (!deleted.ok()) return failed(0, rolledBack(*txn, deleted.error()));
    const uint64_t copied = pages.copied;
    // Old rows after the last key copied were not locked by the check: the
    // delete must match exactly the rows that were.
    if (deleted.value() <= copied && deleted.value() > checked->equal)
      return changed(deleted.value(), deleted.value() - checked->equal);
    if (deleted.value() > copied) {
      // Rows that reached the range after the pages were read have no copy.
      const auto matched = static_cast<unsigned long long>(deleted.value());
      const auto n = static_cast<unsigned long long>(copied);
      base::Error refusal{msg::format(msg::kDeleteTooManyEntry, matched, n), base::Code::Refused};
      return fail(deleted.value(), rolledBack(*txn, std::move(refusal)),
                  msg::format(msg::kDeleteTooMany, table.c_str(), matched, n));
    }
    if (auto committed = txn->commit(); !committed.ok()) return failed(deleted.value(), committed.error());
    logStatement(logAt, started, where, sql, args, deleted.value(), nullptr);
    return deleted;
  }

  // Rolls `txn` back; the error to report, with the rollback's own if it failed.
  static base::Error rolledBack(Transaction& txn, base::Error error) {
    if (auto undone = txn.rollback(); !undone.ok()) error.text = stmtlog::joinErrors(error.text, undone.message());
    return error;
  }

  // Removes the copies this run made that no longer hold their live row,
  // while that live row is still there: it stays the only one.
  void removeStaleCopies() {
    for (Key key : stale_) {
      client::Param args[] = {keyParam(key)};
      (void)tracedWrite(db_, Stopwatch::now(), statementsFor<Table>().staleCopy, args);
    }
    stale_.clear();
  }

  const DbHandle& db_;
  ArchiverTraits traits_;
  // The cutoff text the time column is compared with (time_cutoff.h); the
  // page lines show the local one. Empty: the page loop's own text.
  std::string compared_;
  std::vector<Key> copied_;  // keys this run stored in the copy table, ascending
  std::vector<Key> stale_;
};


}  // namespace

TableOutcome copyOrders(const DbHandle& db, base::SysTime timeNow) {
  return TableArchiver<records::OrdersTable>(db, kOrdersTraits).archive(timeNow);
}
TableOutcome copyPayDetails(const DbHandle& db, base::SysTime timeNow) {
  return TableArchiver<records::PayDetailsTable>(db, kOtherTraits).archive(timeNow);
}
TableOutcome copyUserMoneyDetails(const DbHandle& db, base::SysTime timeNow) {
  return TableArchiver<records::UserMoneyDetailsTable>(db, kOtherTraits).archive(timeNow);
}
TableOutcome copyDiscSpinningRecord(const DbHandle& db, base::SysTime timeNow) {
  return TableArchiver<records::DiscSpinningRecordTable>(db, kOtherTraits).archive(timeNow);
}
TableOutcome copyCashOut(const DbHandle& db, base::SysTime timeNow) {
  return TableArchiver<records::CashOutTable>(db, kOtherTraits).archive(timeNow);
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

}  // namespace archive
