#include "archive/chunked_archiver.h"

#include <algorithm>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "archive/archived_tables.h"
#include "archive/copy_check.h"
#include "archive/copy_data.h"
#include "archive/db_lock.h"
#include "archive/schema_check.h"
#include "archive/messages.h"
#include "archive/table_start.h"
#include "archive/time_cutoff.h"
#include "archive/traced.h"
#include "base/fatal.h"
#include "base/output.h"
#include "client/statement.h"
#include "records/cash_out.h"
#include "records/disc_spinning_record.h"
#include "records/orders.h"
#include "records/pay_details.h"
#include "records/user_money_details.h"
#include "rows/insert_builder.h"
#include "rows/page_reader.h"
#include "stmtlog/statement_log.h"

namespace archive {
namespace {

using Clock = std::chrono::steady_clock;

// The statement texts of one table pair in chunked mode, built once.
struct ChunkStatements {
  std::string oldest, count, firstRead, nextRead, copyDelete, liveDelete;
};

template <class Table>
const ChunkStatements& chunkStatementsFor() {
  static const ChunkStatements s = [] {
    const std::string src = "`" + std::string(Table::Source::TableName()) + "`";
    const std::string copy = "`" + std::string(Table::Copy::TableName()) + "`";
    const std::string key = "`" + std::string(Table::keyColumn) + "`";
    const std::string c(Table::timeColumn);
    ChunkStatements st;
    st.oldest = oldestRowSql<Table>();
    st.count = countSql<Table>();
    // Key order from the last key on: each read starts where the last one
    // ended, whatever the size of the backlog, and locks what it read.
    st.firstRead = "SELECT * FROM " + src + " WHERE " + c + " < ? ORDER BY " + src + "." + key + " LIMIT ? FOR UPDATE";
    st.nextRead = "SELECT * FROM " + src + " WHERE " + c + " < ? AND " + src + "." + key + " > ? ORDER BY " + src +
                  "." + key + " LIMIT ? FOR UPDATE";
    // The chunk is every live row before the cutoff whose key lies between
    // its first and last key; the copies deleted are those of exactly these
    // keys (the outer range keeps the server to a few copy rows).
    st.copyDelete = "DELETE FROM " + copy + " WHERE " + key + " >= ? AND " + key + " <= ? AND " + key + " IN (SELECT " +
                    key + " FROM " + src + " WHERE " + key + " >= ? AND " + key + " <= ? AND " + c + " < ?)";
    st.liveDelete = "DELETE FROM " + src + " WHERE " + key + " >= ? AND " + key + " <= ? AND " + c + " < ?";
    return st;
  }();
  return s;
}

// Rows of one insert: as many as fit the most values a statement carries.
template <class Table>
constexpr int maxInsertRows() {
  return static_cast<int>(rows::kMaxParams / Table::Copy::Fields::fields().size());
}


template <class Table>
class ChunkedArchiver {
  using Source = typename Table::Source;
  using Copy = typename Table::Copy;

 public:
  ChunkedArchiver(const DbHandle& db, ArchiverTraits traits, const ChunkPlan& plan)
      : db_(db), log_(db.debug()), traits_(traits), plan_(plan) {}

  TableOutcome archive(base::SysTime timeNow) {
    const ChunkStatements& st = chunkStatementsFor<Table>();
    const std::string_view table = Source::TableName();
    cutoff_ = cutoffText(timeNow);
    compared_ = comparedCutoff<Table>(db_, timeNow);
    const auto began = Clock::now();
    outcome_.table = std::string(table);

    // The oldest row before the cutoff; none (or a failed read) ends the table.
    auto started = Clock::now();
    rows::PageReader<Source> oldest;
    client::Param oldestArgs[] = {client::Param::str(compared_), client::Param::int64(1)};
    auto found = tracedFirst(traits_.debugOldest ? log_ : db_, started, st.oldest, oldestArgs, oldest);
    if (!found.ok() || oldest.rows().empty()) {
      base::printLine(msg::format(msg::kNoData, std::string(table).c_str()));
      outcome_.left = !found.ok() && found.code() != base::Code::NotFound;
      outcome_.elapsed = Clock::now() - began;
      return outcome_;
    }
    if (!columnsAllowArchive<Table>(db_)) {
      outcome_.left = true;
      outcome_.elapsed = Clock::now() - began;
      return outcome_;
    }
    const std::string deleteTime = records::timeText<Table>(oldest.rows().front());
    if (traits_.announceStart) base::printLine(msg::format(msg::kCopyFrom, deleteTime.c_str()));
    const std::string deleteDigits = oldest.serverText(Table::timeColumn, deleteTime);

    started = Clock::now();
    CountReader counter;
    client::Param countArgs[] = {client::Param::str(deleteDigits)};
    auto counted = tracedQuery(log_, started, st.count, countArgs, counter);
    totalCount_ = counted.ok() ? counter.value : 0;

    if (auto done = copyChunks(); !done.ok()) {
      if (!reported_)
        base::printLine(msg::format(msg::kChunksStopped, std::string(table).c_str(), done.message().c_str()));
      outcome_.left = true;
    }
    outcome_.elapsed = Clock::now() - began;
    return outcome_;
  }

 private:
  // Runs one statement of a chunk and writes its entry at `level`'s level.
  template <class Run>
  base::Result<uint64_t> logged(const DbHandle& level, std::string_view sql, std::span<const client::Param> params,
                                Clock::time_point started, Run run,
                                std::source_location where = std::source_location::current()) {
    base::Result<uint64_t> rows = run();
    if (rows.ok()) logStatement(level, started, where, sql, params, rows.value(), nullptr);
    else logStatement(level, started, where, sql, params, 0, &rows.message());
    return rows;
  }

  // Prepares `sql` into `slot` unless the slot holds that statement already.
  base::Status prepare(client::Conn& conn, std::optional<client::Prepared>& slot, std::string_view sql) {
    if (slot && slot->sql() == sql) return {};
    slot.reset();
    auto prepared = conn.prepare(sql);
    if (!prepared.ok()) return base::Error{"cannot prepare " + std::string(sql.substr(0, 40)) + "...: " +
                                           prepared.message()};
    slot.emplace(std::move(prepared.value()));
    return {};
  }

  // Every chunk until a read finds no row; an error when one is rolled back
  // or its outcome is unknown.
  base::Status copyChunks() {
    const ChunkStatements& st = chunkStatementsFor<Table>();
    auto acquired = db_.pool().acquire();
    if (!acquired.ok()) return base::Error{"no connection for the chunks: " + acquired.message()};
    client::Conn& conn = acquired.value();
    // Closed before the connection goes back to the pool, where another
    // thread may take it.
    Prepared prepared;
    prepared_ = &prepared;
    const std::pair<std::optional<client::Prepared>*, const std::string*> statements[] = {
        {&prepared.firstRead, &st.firstRead}, {&prepared.nextRead, &st.nextRead},
        {&prepared.copyDelete, &st.copyDelete}, {&prepared.liveDelete, &st.liveDelete}};
    for (auto [slot, sql] : statements)
      if (auto s = prepare(conn, *slot, *sql); !s.ok()) return s;
    const std::string label = (db_.name().empty() ? "" : db_.name() + ".") + std::string(Source::TableName());
    for (int64_t index = 0;; ++index) {
      if (plan_.replicas) {
        const auto waited = Clock::now();
        auto caughtUp = plan_.replicas->waitForReplicas(label);
        time(&ChunkTimings::replicaWait, waited);
        if (!caughtUp.ok()) {
          reported_ = true;  // the watch printed why
          return caughtUp.error();
        }
      }
      const auto checked = Clock::now();
      auto held = checkLock(db_);
      time(&ChunkTimings::lockCheck, checked);
      if (!held.ok()) {
        reported_ = true;  // the run says the lock was lost
        return held.error();
      }
      auto moved = chunk(conn, index);
      if (!moved.ok()) return moved.error();
      if (moved.value() == 0) return {};
    }
  }

  void time(std::chrono::steady_clock::duration ChunkTimings::*phase, Clock::time_point since) {
    if (plan_.timings) plan_.timings->*phase += Clock::now() - since;
  }

  // One chunk in its transaction; returns the rows it archived.
  base::Result<uint64_t> chunk(client::Conn& conn, int64_t index) {
    auto started = Clock::now();
    if (auto begun = conn.text("START TRANSACTION"); !begun.ok())
      return base::Error{"chunk " + std::to_string(index) + " not started: " + begun.message()};
    time(&ChunkTimings::begin, started);
    uint64_t rows = 0;
    std::string failure;
    // A chunk larger than one insert carries goes in several batches, in
    // the same transaction.
    const int batchRows = std::min(plan_.chunkRows, maxInsertRows<Table>());
    while (rows < static_cast<uint64_t>(plan_.chunkRows)) {
      const int want = static_cast<int>(std::min<uint64_t>(batchRows, plan_.chunkRows - rows));
      auto moved = batch(conn, want);
      if (!moved.ok()) {
        failure = moved.message();
        break;
      }
      rows += moved.value();
      if (moved.value() < static_cast<uint64_t>(want)) break;
    }
    if (!failure.empty()) {
      auto undone = conn.text("ROLLBACK");
      if (!undone.ok()) failure = stmtlog::joinErrors(failure, undone.message());
      return base::Error{"chunk " + std::to_string(index) + " rolled back: " + failure};
    }
    started = Clock::now();
    if (auto committed = conn.text("COMMIT"); !committed.ok())
      return base::Error{"chunk " + std::to_string(index) + " not committed: " + committed.message()};
    time(&ChunkTimings::commit, started);
    if (plan_.timings && rows > 0) ++plan_.timings->chunks;
    outcome_.copied += rows;
    outcome_.deleted += rows;
    base::printRaw(msg::format(msg::kPageLine, static_cast<long long>(index), cutoff_.c_str(),
                               std::string(Source::TableName()).c_str(), static_cast<size_t>(rows),
                               static_cast<long long>(totalCount_)));
    return rows;
  }

  // Up to `want` rows of the chunk: read, stale copies deleted, copies
  // inserted, live rows deleted, each checked against the rows read.
  base::Result<uint64_t> batch(client::Conn& conn, int want) {
    const ChunkStatements& st = chunkStatementsFor<Table>();
    auto started = Clock::now();
    page_.clear();
    const bool first = !last_;
    client::Param readArgs[] = {client::Param::str(compared_), last_.value_or(client::Param::null()),
                                client::Param::int64(want)};
    client::Param firstArgs[] = {client::Param::str(compared_), client::Param::int64(want)};
    std::span<const client::Param> args = first ? std::span<const client::Param>(firstArgs)
                                                : std::span<const client::Param>(readArgs);
    client::Prepared& read = first ? *prepared_->firstRead : *prepared_->nextRead;
    auto got = logged(log_, read.sql(), args, started, [&] { return read.query(args, page_); });
    time(&ChunkTimings::read, started);
    if (!got.ok()) return base::Error{"read failed: " + got.message()};
    const size_t n = page_.rows().size();
    if (n == 0) return uint64_t{0};

    started = Clock::now();
    const client::Param low = keyParam(KeyOf<Table>::of(page_.rows().front()));
    const client::Param high = keyParam(KeyOf<Table>::of(page_.rows().back()));
    copies_.resize(n);
    for (size_t i = 0; i < n; ++i) records::CopyStruct(page_.rows()[i], copies_[i]);
    auto limit = db_.pool().packetLimit();
    auto built = limit.ok() ? insert_.build(copies_, page_.provenance(), false, limit.value())
                            : base::Status(limit.error());
    time(&ChunkTimings::convert, started);
    if (!built.ok()) return base::Error{"copies not built: " + built.message()};

    started = Clock::now();
    client::Param rangeArgs[] = {low, high, low, high, client::Param::str(compared_)};
    auto stale = logged(log_, st.copyDelete, rangeArgs, started, [&] { return prepared_->copyDelete->exec(rangeArgs); });
    time(&ChunkTimings::copyDelete, started);
    if (!stale.ok()) return base::Error{"stale copies not deleted: " + stale.message()};
    if (stale.value() > n)
      return base::Error{"the copy delete matched " + std::to_string(stale.value()) + " rows for " +
                         std::to_string(n) + " keys"};

    started = Clock::now();
    const auto inserting = started;
    // A key 0 stays 0 and a zero date is stored in the copy, for this
    // transaction's inserts only.
    const SessionChange session = insertSession(insert_.zeroKey(), insert_.zeroDate());
    if (!session.set.empty()) {
      if (auto set = conn.text(session.set); !set.ok()) return base::Error{"copies not inserted: " + set.message()};
    }
    // A batch too large for one packet goes as several inserts.
    for (const auto& part : insert_.statements()) {
      auto stored = logged(db_, part.sql, part.params, started, [&] { return insertCopies(conn, part); });
      if (!stored.ok()) return base::Error{"copies not inserted: " + stored.message()};
      if (stored.value() != part.rows)
        return base::Error{"the insert stored " + std::to_string(stored.value()) + " of " + std::to_string(part.rows) +
                           " rows"};
      started = Clock::now();
    }
    if (!session.set.empty()) {
      if (auto restore = conn.text(session.restore); !restore.ok())
        return base::Error{"copies not inserted: " + restore.message()};
    }
    time(&ChunkTimings::insert, inserting);

    started = Clock::now();
    client::Param liveArgs[] = {low, high, client::Param::str(compared_)};
    auto deleted = logged(log_, st.liveDelete, liveArgs, started, [&] { return prepared_->liveDelete->exec(liveArgs); });
    time(&ChunkTimings::liveDelete, started);
    if (!deleted.ok()) return base::Error{"live rows not deleted: " + deleted.message()};
    if (deleted.value() != n)
      return base::Error{"the live delete matched " + std::to_string(deleted.value()) + " rows, " +
                         std::to_string(n) + " were copied"};

    // A rolled-back chunk ends the table, so the key read last is the one
    // to go on from.
    last_ = high;
    return static_cast<uint64_t>(n);
  }

  // Stores one of the inserts insert_ was built into. Where the server
  // offers bulk execution, a one-row insert runs once per copy in one round
  // trip (the server does much less per row than for one statement of
  // 26,000 values); else the built multi-row insert. Both bind the same
  // values.
  template <class Part>
  base::Result<uint64_t> insertCopies(client::Conn& conn, const Part& part) {
    constexpr size_t kColumns = Copy::Fields::fields().size();
    if (bulk_ && part.params.size() == part.rows * kColumns) {
      const size_t values = part.sql.find(" VALUES (");
      const size_t end = values == std::string::npos ? values : part.sql.find(')', values);
      if (end != std::string::npos) {
        if (auto s = prepare(conn, prepared_->insertRow, std::string_view(part.sql).substr(0, end + 1)); !s.ok())
          return s.error();
        auto stored = prepared_->insertRow->execRows(part.params, kColumns);
        if (stored.ok() || stored.code() != base::Code::Refused) return stored;
        bulk_ = false;  // nothing was sent: the multi-row insert from now on
      }
    }
    // The text changes only with the number of rows (the last chunk, a
    // split for the packet limit): prepared again only then.
    if (auto s = prepare(conn, prepared_->insert, part.sql); !s.ok()) return s.error();
    return prepared_->insert->exec(part.params);
  }

  const DbHandle& db_;
  DbHandle log_;  // the handle at the debug level: reads and deletes always leave an entry
  ArchiverTraits traits_;
  const ChunkPlan& plan_;
  TableOutcome outcome_;
  std::string cutoff_;    // as the page lines show it
  std::string compared_;  // as the time column is compared with it (time_cutoff.h)
  int64_t totalCount_ = 0;
  bool reported_ = false;  // why the chunks stopped was said already, or is the run's to say

  // The statements of the table's chunks, prepared once on its connection.
  struct Prepared {
    std::optional<client::Prepared> firstRead, nextRead, copyDelete, liveDelete, insert, insertRow;
  };
  Prepared* prepared_ = nullptr;  // valid during copyChunks
  bool bulk_ = true;              // the server may offer bulk execution
  rows::PageReader<Source> page_;
  std::vector<Copy> copies_;
  rows::InsertBuilder<Table> insert_;
  // The last key read; none before the first row.
  std::optional<client::Param> last_;
};

}  // namespace

TableOutcome chunkOrders(const DbHandle& db, base::SysTime timeNow, const ChunkPlan& plan) {
  return ChunkedArchiver<records::OrdersTable>(db, kOrdersTraits, plan).archive(timeNow);
}
TableOutcome chunkPayDetails(const DbHandle& db, base::SysTime timeNow, const ChunkPlan& plan) {
  return ChunkedArchiver<records::PayDetailsTable>(db, kOtherTraits, plan).archive(timeNow);
}
TableOutcome chunkUserMoneyDetails(const DbHandle& db, base::SysTime timeNow, const ChunkPlan& plan) {
  return ChunkedArchiver<records::UserMoneyDetailsTable>(db, kOtherTraits, plan).archive(timeNow);
}
TableOutcome chunkDiscSpinningRecord(const DbHandle& db, base::SysTime timeNow, const ChunkPlan& plan) {
  return ChunkedArchiver<records::DiscSpinningRecordTable>(db, kOtherTraits, plan).archive(timeNow);
}
TableOutcome chunkCashOut(const DbHandle& db, base::SysTime timeNow, const ChunkPlan& plan) {
  return ChunkedArchiver<records::CashOutTable>(db, kOtherTraits, plan).archive(timeNow);
}

std::vector<TableOutcome> archiveDatabaseChunked(const DbHandle& db, base::SysTime cutoff,
                                                 const config::ArchiveSettings& settings, const RunEnv& env) {
  base::printLine(msg::format(msg::kChunkedStart, db.name().c_str(), static_cast<long long>(settings.chunkRows)));
  auto watch = watchReplicas(settings, *env.clock);
  if (!watch.ok()) {
    base::printLine(msg::format(msg::kReplicasUnwatched, db.name().c_str(), watch.message().c_str()));
    std::vector<TableOutcome> none;
    leaveTheRest(none);
    return none;
  }
  ChunkPlan plan;
  plan.chunkRows = settings.chunkRows;
  plan.replicas = watch.value().get();

  using Archiver = TableOutcome (*)(const DbHandle&, base::SysTime, const ChunkPlan&);
  static constexpr Archiver archivers[] = {chunkOrders, chunkPayDetails, chunkUserMoneyDetails,
                                           chunkDiscSpinningRecord, chunkCashOut};
  std::vector<TableOutcome> tables;
  for (Archiver archive : archivers) {
    if (!checkLock(db).ok()) break;
    tables.push_back(archive(db, cutoff, plan));
    if (lockLost(db)) break;
    env.clock->sleepFor(env.tablePause);
  }
  return tables;
}

}  // namespace archive
