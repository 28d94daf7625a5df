#include "mover/chunked_archiver.h"

#include <algorithm>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "mover/archived_tables.h"
#include "mover/key_range_mover.h"
#include "mover/time_cutoff.h"
#include "mover/copy_data.h"
#include "mover/schema_check.h"
#include "mover/messages.h"
#include "mover/table_start.h"
#include "mover/traced.h"
#include "base/fatal.h"
#include "base/message.h"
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

namespace mover {
namespace {

using Clock = std::chrono::steady_clock;

// Rows of one insert: as many as fit the most values a statement carries.
template <class Table>
constexpr int maxInsertRows() {
  return static_cast<int>(rows::kMaxParams / Table::Copy::Fields::fields().size());
}

template <class Table>
class ChunkedArchiver {
  using Source = typename Table::Source;
  using Mover = KeyRangeMover<Table>;
  using Key = typename Mover::Key;

 public:
  ChunkedArchiver(const DbHandle& db, ArchiverTraits traits, const ChunkPlan& plan)
      : db_(db), log_(db.debug()), traits_(traits), plan_(plan) {}

  TableOutcome archive(base::SysTime timeNow) {
    const std::string_view table = Source::TableName();
    cutoff_ = cutoffText(timeNow);
    compared_ = comparedCutoff<Table>(db_, timeNow);
    const auto began = Clock::now();
    outcome_.table = std::string(table);
    auto started = startTable<Table>(db_, traits_, compared_, outcome_);
    if (!started.ok()) {
      outcome_.elapsed = Clock::now() - began;
      return outcome_;
    }
    totalCount_ = countFrom<Table>(log_, started->deleteDigits);
    mover_.emplace(db_, log_, started->shared, false);
    if (auto done = copyChunks(); !done.ok()) {
      if (!reported_)
        base::printLine(base::fill(msg::kChunksStopped, {{"table", table}, {"why", done.message()}}));
      outcome_.left = true;
    }
    if (left_ > 0) outcome_.left = true;
    outcome_.elapsed = Clock::now() - began;
    return outcome_;
  }

 private:
  // Every chunk until a read finds no row; an error when one is rolled back
  // or its outcome is unknown.
  base::Status copyChunks() {
    if (auto opened = mover_->open(); !opened.ok()) return base::Error{base::fill(msg::kNoChunkConnection, {{"error", opened.message()}})};
    // Every locking read ends at the last old key: the application's newer
    // rows are never locked.
    auto bound = mover_->maxOldKey(client::Param::str(compared_));
    if (!bound.ok()) return base::Error{base::fill(msg::kLastOldKeyUnread, {{"error", bound.message()}})};
    upTo_ = bound->value_or(Key{});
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
      auto held = mayGoOn(db_);
      time(&ChunkTimings::goOnCheck, checked);
      if (!held.ok()) {
        reported_ = true;  // whoever told it to stop says why
        return held.error();
      }
      auto moved = chunk(index);
      if (!moved.ok()) return moved.error();
      if (moved.value() == 0) return {};
    }
  }

  void time(std::chrono::steady_clock::duration ChunkTimings::*phase, Clock::time_point since) {
    if (plan_.timings) plan_.timings->*phase += Clock::now() - since;
  }

  // One chunk in its transaction; returns the rows it read.
  base::Result<uint64_t> chunk(int64_t index) {
    auto started = Clock::now();
    if (auto begun = mover_->begin(); !begun.ok())
      return base::Error{base::fill(msg::kChunkNotStarted, {{"index", std::to_string(index)}, {"error", begun.message()}})};
    time(&ChunkTimings::begin, started);
    uint64_t rows = 0, archived = 0, copied = 0;
    std::string failure;
    // A chunk larger than one insert carries goes in several batches, in
    // the same transaction.
    const int batchRows = std::min(plan_.chunkRows, maxInsertRows<Table>());
    while (rows < static_cast<uint64_t>(plan_.chunkRows)) {
      const int want = static_cast<int>(std::min<uint64_t>(batchRows, plan_.chunkRows - rows));
      auto moved = batch(want);
      if (!moved.ok()) {
        failure = moved.message();
        break;
      }
      rows += moved->read;
      archived += moved->deleted;
      copied += moved->copied;
      if (moved->read < static_cast<uint64_t>(want)) break;
    }
    if (!failure.empty()) {
      base::Error error = mover_->rolledBack(base::Error{failure});
      return base::Error{base::fill(msg::kChunkRolledBack, {{"index", std::to_string(index)}, {"error", error.text}})};
    }
    started = Clock::now();
    if (auto committed = mover_->commit(); !committed.ok())
      return base::Error{
          base::fill(msg::kChunkNotCommitted, {{"index", std::to_string(index)}, {"error", committed.message()}})};
    time(&ChunkTimings::commit, started);
    if (plan_.timings && rows > 0) ++plan_.timings->chunks;
    outcome_.copied += copied;
    outcome_.deleted += archived;
    left_ += pendingLeft_;
    pendingLeft_ = 0;
    base::printRaw(base::fill(msg::kPageLine, {{"index", std::to_string(index)},
                                                 {"cutoff", cutoff_},
                                                 {"table", Source::TableName()},
                                                 {"count", std::to_string(rows)},
                                                 {"total", std::to_string(totalCount_)}}));
    return rows;
  }

  struct Batch {
    uint64_t read = 0, deleted = 0, copied = 0;
  };

  // Up to `want` rows of the chunk: read and locked, duplicates out, copies
  // in, the live rows that equal their copies deleted.
  base::Result<Batch> batch(int want) {
    auto started = Clock::now();
    page_.clear();
    const client::Param cutoff = client::Param::str(compared_);
    std::vector<std::string> columns;
    auto got = mover_->lockRows(cutoff, last_, upTo_, want, page_, &columns);
    time(&ChunkTimings::read, started);
    if (!got.ok()) return base::Error{base::fill(msg::kChunkReadFailed, {{"error", got.message()}})};
    Batch out;
    out.read = got.value();
    if (out.read == 0) return out;
    // A column added since the table started: the copies would not be
    // compared over it.
    if (columns_.empty()) columns_ = columns;
    if (columns != columns_) {
      if (auto held = mover_->columnsHold(); !held.ok()) return base::Error{held.message()};
      columns_ = columns;
    }

    started = Clock::now();
    auto copied = mover_->copyRows(page_, log_, {});
    time(&ChunkTimings::insert, started);
    if (!copied.ok()) return base::Error{base::fill(msg::kCopiesNotInserted, {{"error", copied.message()}})};

    started = Clock::now();
    const Key high = *Mover::lastKey(page_);
    const Key low = firstKey();
    auto deleted = mover_->deleteChecked(low, high, cutoff, copied->keys);
    time(&ChunkTimings::liveDelete, started);
    if (!deleted.ok()) return base::Error{base::fill(msg::kLiveRowsNotDeleted, {{"error", deleted.message()}})};
    if (deleted->differing > 0)
      base::printLine(base::fill(msg::kDeleteChanged, {{"table", Source::TableName()},
                                                       {"changed", std::to_string(deleted->differing)}}));
    pendingLeft_ += copied->left + deleted->differing;
    out.deleted = deleted->deleted;
    out.copied = copied->keys.size() - std::min<uint64_t>(copied->keys.size(), deleted->removed);
    // A rolled-back chunk ends the table, so the key read last is the one
    // to go on from.
    last_ = high;
    return out;
  }

  // The lowest key of the batch read, refused rows included.
  Key firstKey() const {
    std::optional<Key> first;
    if (!page_.rows().empty()) first = KeyOf<Table>::of(page_.rows().front());
    for (const auto& r : page_.refused()) {
      if (auto k = KeyOf<Table>::parse(r.key); k && (!first || *k < *first)) first = k;
    }
    return first.value_or(Key{});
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
  std::optional<Mover> mover_;
  Key upTo_{};
  std::vector<std::string> columns_;  // of the first chunk's read
  uint64_t left_ = 0, pendingLeft_ = 0;
  rows::PageReader<Source> page_;
  // The last key read; none before the first row.
  std::optional<Key> last_;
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

}  // namespace mover
