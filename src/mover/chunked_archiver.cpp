#include "mover/chunked_archiver.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "mover/conflict_retry.h"
#include "mover/copy_data.h"
#include "mover/copy_ledger.h"
#include "mover/desc_start.h"
#include "mover/live_columns.h"
#include "mover/messages.h"
#include "mover/server_mover.h"
#include "mover/table_archive.h"
#include "mover/traced.h"
#include "base/message.h"
#include "base/output.h"
#include "client/statement.h"

namespace mover {
namespace {

using Clock = std::chrono::steady_clock;

// Keys of one batch: as many as one statement lists.
constexpr int kMaxBatchRows = 1000;

template <class Key>
class ChunkedArchiver {
  using Mover = ServerMover<Key>;

  // One worker's part of the key range, (after, upTo], and what it keeps
  // between its chunks.
  struct Worker {
    std::optional<Key> after;  // none: from the first key
    Key upTo{};
    std::optional<Mover> mover;
    std::vector<std::string> columns;  // of the live table, as the first chunk saw them
    // The last key read; none before the first row.
    std::optional<Key> last;
    uint64_t pendingLeft = 0;
    bool stoppedAtGate = false;  // told to stop before a chunk: whoever told it says why
  };

 public:
  ChunkedArchiver(const DbHandle& db, TableDesc desc, const ::config::TableSetting& setting, const ChunkPlan& plan)
      : db_(db), log_(db.debug()), desc_(std::move(desc)), setting_(setting), traits_(traitsOf(desc_)),
        sql_(descSql(desc_)), plan_(plan) {}

  TableOutcome archive(base::SysTime timeNow) {
    const std::string& table = desc_.name;
    cutoff_ = cutoffText(timeNow);
    compared_ = comparedCutoff(desc_, timeNow);
    label_ = db_.name().empty() ? table : base::fill(msg::kTableLabel, {{"database", db_.name()}, {"table", table}});
    const auto began = Clock::now();
    outcome_.table = table;
    // The copies an earlier paged run left unsettled first: its chunks
    // would find them beside their rows.
    const bool settled = settleEarlier();
    auto started = settled ? startDescTable(db_, desc_, sql_, traits_, compared_, outcome_)
                           : base::Result<DescStarted>(base::Error{std::string(msg::kNoDataError)});
    // A key named there is live and archived: the table counts as left.
    if (!named_.empty()) outcome_.left = true;
    if (!started.ok()) {
      outcome_.elapsed = Clock::now() - began;
      return outcome_;
    }
    totalCount_ = countFrom(log_, sql_, started.value());
    if (plan_.clock) progressFrom_ = lastProgress_ = plan_.clock->now();
    if (auto done = copyParts(); !done.ok()) {
      if (!reported_) say(done.message());
      outcome_.left = true;
    }
    if (left_ > 0) outcome_.left = true;
    if (cut_) noteStop();
    outcome_.elapsed = Clock::now() - began;
    return outcome_;
  }

 private:
  // A stop asked of the run ended the chunks (each chunk in flight
  // committed whole): the rows before the cutoff that stay live, counted
  // for the run's stop line. A lost hold is no asked stop.
  void noteStop() {
    if (!stopAsked(db_)) return;
    outcome_.stopped = true;
    Mover counter(db_, log_, desc_);
    if (!counter.open().ok()) return;
    auto stayed = counter.oldCount(compared_.param(), std::numeric_limits<Key>::max());
    if (stayed.ok()) outcome_.stayed = static_cast<uint64_t>(std::max<int64_t>(0, stayed.value()));
  }

  // The entries an earlier paged run left in the database's ledger,
  // settled (copy_ledger.h); false when that failed: the table stops.
  bool settleEarlier() {
    if (!db_.ledger()) return true;
    auto last = lastLedgerRun(db_, desc_.name);
    if (!last.ok()) return startUnsettled(db_, desc_.name, last.message(), outcome_);
    if (last.value() == 0) return true;
    Mover mover(db_, log_, desc_);
    CopyLedger<Key> ledger(desc_.name, ledgerSql(sql_, desc_.copied, std::is_unsigned_v<Key>));
    return settleAtStart(db_, desc_.name, ledger, mover, named_, outcome_);
  }

  void say(const std::string& why) {
    base::printLine(base::fill(msg::kChunksStopped, {{"table", desc_.name}, {"why", why}}));
  }

  // The table's old key range, moved by one worker or cut into parts; an
  // error when the first worker's connection or the bounds cannot be had
  // (the workers that fail later say why themselves).
  base::Status copyParts() {
    const int workers = std::max(1, plan_.workers);
    std::vector<std::unique_ptr<Worker>> parts;
    parts.push_back(std::make_unique<Worker>());
    Worker& first = *parts.front();
    first.mover.emplace(db_, log_, desc_);
    if (auto opened = first.mover->open(); !opened.ok())
      return base::Error{base::fill(msg::kNoChunkConnection, {{"error", opened.message()}})};
    // Every locking read ends at the last old key: the application's newer
    // rows are never locked.
    const client::Param cutoff = compared_.param();
    auto bound = first.mover->maxOldKey(cutoff);
    if (!bound.ok()) return base::Error{base::fill(msg::kLastOldKeyUnread, {{"error", bound.message()}})};
    const Key upTo = bound->value_or(Key{});
    first.upTo = upTo;
    if (workers == 1 || !bound->has_value()) return copyChunks(first);

    // Parts of even row counts, of one chunk at least: a part ends before
    // every n-th old key. That key is left to no worker: the row after a
    // part's end is the one its last read may touch, so no two workers ever
    // touch the same row (only should the application delete a boundary row
    // could a read reach the next part's first row, and wait for that
    // worker's chunk at most: the waits go one way, never in a circle). The
    // boundary rows go last, in a chunk of their own.
    auto rows = first.mover->oldCount(cutoff, upTo);
    if (!rows.ok()) return base::Error{base::fill(msg::kLastOldKeyUnread, {{"error", rows.message()}})};
    oldRows_ = static_cast<uint64_t>(std::max<int64_t>(0, rows.value()));
    const int64_t every = std::max<int64_t>({1, plan_.chunkRows, (rows.value() + workers - 1) / workers});
    auto keys = first.mover->partKeys(cutoff, upTo, every, workers);
    if (!keys.ok()) return base::Error{base::fill(msg::kLastOldKeyUnread, {{"error", keys.message()}})};
    const std::vector<Key>& ends = keys.value();
    if (!ends.empty()) lowest_ = ends.front();
    for (size_t i = 1; i < ends.size(); ++i) {
      const Key end = ends[i];
      if (end >= upTo || static_cast<int>(parts.size()) >= workers) break;
      parts.back()->upTo = end - 1;
      boundaries_.push_back(end);
      auto next = std::make_unique<Worker>();
      next->after = end;
      next->upTo = upTo;
      parts.push_back(std::move(next));
    }
    if (parts.size() == 1) return copyChunks(first);  // too few rows for a second part
    for (auto& part : parts) {
      if (!part->mover) part->mover.emplace(db_, log_, desc_);
    }
    base::Output& output = base::currentOutput();
    std::vector<std::thread> threads;
    for (size_t i = 1; i < parts.size(); ++i) {
      threads.emplace_back([this, &output, worker = parts[i].get()] {
        base::ScopedOutput keep(output);
        runWorker(*worker);
      });
    }
    runWorker(first);
    for (std::thread& t : threads) t.join();
    if (!failed_ && !stop_ && first.mover->hasConnection()) {
      if (auto swept = sweepBoundaries(first); !swept.ok()) fail(swept.message(), first.stoppedAtGate);
    }
    if (failed_) reported_ = true;  // each failing worker said why
    return failed_ ? base::Status(base::Error{std::string(msg::kWorkerFailed)}) : base::Status();
  }

  // The rows at the parts' boundaries, once every worker is done: one
  // chunk, each boundary key read on its own.
  base::Status sweepBoundaries(Worker& w) {
    if (boundaries_.empty()) return {};
    if (auto open = gate(); !open.ok()) {
      w.stoppedAtGate = true;
      return open;
    }
    auto done = runChunk(w, [&](Moved& moved) {
      for (Key key : boundaries_) {
        w.after = key - 1;
        w.upTo = key;
        w.last.reset();
        if (!moved.low) moved.lastBefore = w.after;
        if (!addBatch(w, 1, moved)) break;
      }
    });
    if (!done.ok()) return done.error();
    return {};
  }

  // One worker's part: chunk after chunk until its read finds no row, or
  // it or another worker fails. Says why it failed.
  void runWorker(Worker& w) {
    if (!w.mover->hasConnection()) {
      if (auto opened = w.mover->open(); !opened.ok()) {
        fail(base::fill(msg::kNoChunkConnection, {{"error", opened.message()}}), false);
        return;
      }
    }
    auto done = copyChunks(w);
    if (!done.ok()) fail(done.message(), w.stoppedAtGate);
  }

  void fail(const std::string& why, bool said) {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    stop_ = true;
    if (!said) say(why);
  }

  // Every chunk of a worker until a read finds no row; an error when one
  // is rolled back or its outcome is unknown.
  base::Status copyChunks(Worker& w) {
    for (;;) {
      if (auto open = gate(); !open.ok()) {
        w.stoppedAtGate = true;
        return open;
      }
      auto moved = chunk(w);
      if (!moved.ok()) return moved.error();
      if (moved.value() == 0) return {};
    }
  }

  // Before each chunk, one worker at a time: the replicas, the primary's
  // load, the cluster's queues and whoever may stop the writes.
  base::Status gate() {
    std::lock_guard<std::mutex> lock(gateMutex_);
    if (stop_) return base::Error{std::string(msg::kOtherWorkerFailed)};
    if (plan_.replicas) {
      const auto waited = Clock::now();
      auto caughtUp = plan_.replicas->waitForReplicas(label_);
      const auto spent = Clock::now() - waited;
      time(&ChunkTimings::replicaWait, spent);
      outcome_.replicaWait += spent;
      if (!caughtUp.ok()) return gateStopped(caughtUp.error(), toldToStop(db_));  // the watch printed why
    }
    if (plan_.load) {
      const auto waited = Clock::now();
      auto calm = plan_.load->waitForLoad(label_);
      outcome_.loadWait += Clock::now() - waited;
      if (!calm.ok()) return gateStopped(calm.error(), toldToStop(db_));  // the throttle printed why
    }
    if (plan_.cluster) {
      const auto waited = Clock::now();
      auto keptUp = plan_.cluster->waitForCluster(label_);
      outcome_.loadWait += Clock::now() - waited;
      if (!keptUp.ok()) return gateStopped(keptUp.error(), toldToStop(db_));  // the throttle printed why
    }
    const auto checked = Clock::now();
    auto held = mayGoOn(db_);
    time(&ChunkTimings::goOnCheck, Clock::now() - checked);
    if (!held.ok()) return gateStopped(held.error(), true);  // whoever told it to stop says why
    return {};
  }
  // `told`: the GoOn said stop (a wait it ended counts too).
  base::Status gateStopped(base::Error error, bool told) {
    reported_ = true;
    stop_ = true;
    if (told) cut_ = true;
    return error;
  }

  void time(std::chrono::steady_clock::duration ChunkTimings::*phase, std::chrono::steady_clock::duration spent) {
    if (!plan_.timings) return;
    std::lock_guard<std::mutex> lock(mutex_);
    plan_.timings->*phase += spent;
  }
  void time(std::chrono::steady_clock::duration ChunkTimings::*phase, Clock::time_point since) {
    time(phase, Clock::now() - since);
  }

  // What a chunk's batches did so far.
  struct Moved {
    uint64_t rows = 0, archived = 0, copied = 0;
    std::optional<Key> low, lastBefore;  // the chunk's first key read; the key the worker went on from
    Key high{};                          // where its read would have ended
    std::optional<base::Error> failure;
  };

  // One chunk in its transaction; returns the rows it read.
  base::Result<uint64_t> chunk(Worker& w) {
    return runChunk(w, [&](Moved& moved) {
      moved.lastBefore = w.last ? w.last : w.after;
      // A chunk larger than one insert carries goes in several batches, in
      // the same transaction.
      const int batchRows = std::min(plan_.chunkRows, kMaxBatchRows);
      while (moved.rows < static_cast<uint64_t>(plan_.chunkRows)) {
        const int want = static_cast<int>(std::min<uint64_t>(batchRows, plan_.chunkRows - moved.rows));
        const uint64_t before = moved.rows;
        if (!addBatch(w, want, moved) || moved.rows - before < static_cast<uint64_t>(want)) break;
      }
    });
  }

  // How a chunk's try ended, for the line of one that failed.
  enum class Ended { NotStarted, RolledBack, NotCommitted };

  // A chunk whose batches `body` adds, in one transaction, tried again whole
  // (from the same place) when a conflict rolled it back; returns the rows
  // it read.
  template <class Body>
  base::Result<uint64_t> runChunk(Worker& w, Body body) {
    const Worker from{w.after, w.upTo, std::nullopt, {}, w.last, w.pendingLeft, false};
    Moved moved;
    Ended ended = Ended::NotStarted;
    auto done = withRetries(db_, desc_.name, base::fill(msg::kUnitChunk, {{"index", peekIndex()}}), false,
                            [&]() -> base::Result<uint64_t> {
      w.after = from.after;
      w.upTo = from.upTo;
      w.last = from.last;
      w.pendingLeft = from.pendingLeft;
      moved = Moved{};
      ended = Ended::NotStarted;
      if (!w.mover->hasConnection()) {
        if (auto opened = w.mover->open(); !opened.ok()) return opened.error();
      }
      auto started = Clock::now();
      if (auto begun = w.mover->begin(); !begun.ok()) return begun.error();
      time(&ChunkTimings::begin, started);
      body(moved);
      return finish(w, moved, ended);
    });
    if (done.ok()) return done;
    switch (ended) {
      case Ended::NotStarted:
        return base::Error{base::fill(msg::kChunkNotStarted, {{"index", nextIndex()}, {"error", done.message()}})};
      case Ended::NotCommitted:
        return base::Error{base::fill(msg::kChunkNotCommitted, {{"index", nextIndex()}, {"error", done.message()}})};
      case Ended::RolledBack:
        break;
    }
    if (plan_.workers <= 1)
      return base::Error{base::fill(msg::kChunkRolledBack, {{"index", nextIndex()}, {"error", done.message()}})};
    // From the chunk's first key read to its last, or where its read
    // would have gone.
    const Key low = moved.low.value_or(moved.lastBefore ? *moved.lastBefore + 1 : lowest_.value_or(Key{}));
    const Key high = moved.low && w.last ? *w.last : moved.high;
    return base::Error{base::fill(msg::kChunkRangeRolledBack, {{"index", nextIndex()},
                                                                {"low", std::to_string(low)},
                                                                {"high", std::to_string(high)},
                                                                {"error", done.message()}})};
  }

  // One batch of `want` rows into `moved`; false when it failed.
  bool addBatch(Worker& w, int want, Moved& moved) {
    moved.high = w.upTo;
    auto batched = batch(w, want, moved.low);
    if (!batched.ok()) {
      moved.failure = batched.error();
      return false;
    }
    moved.rows += batched->read;
    moved.archived += batched->deleted;
    moved.copied += batched->copied;
    return true;
  }

  // Commits a chunk, or rolls it back when a batch failed; the error is
  // the server's, `ended` says where it came.
  base::Result<uint64_t> finish(Worker& w, const Moved& moved, Ended& ended) {
    if (moved.failure) {
      ended = Ended::RolledBack;
      return w.mover->rolledBack(*moved.failure);
    }
    const auto started = Clock::now();
    if (auto committed = w.mover->commitWithLease(); !committed.ok()) {
      ended = Ended::NotCommitted;
      return committed.error();
    }
    time(&ChunkTimings::commit, started);
    committed(w, moved.rows, moved.archived, moved.copied);
    return moved.rows;
  }

  // A committed chunk's figures and its page line, in commit order, one
  // index sequence over the table; and, now and then, the progress line.
  void committed(Worker& w, uint64_t rows, uint64_t archived, uint64_t copied) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (plan_.timings && rows > 0) ++plan_.timings->chunks;
    outcome_.copied += copied;
    outcome_.deleted += archived;
    left_ += w.pendingLeft;
    w.pendingLeft = 0;
    done_ += rows;
    base::printRaw(base::fill(msg::kPageLine, {{"index", std::to_string(index_++)},
                                                 {"cutoff", cutoff_},
                                                 {"table", desc_.name},
                                                 {"count", std::to_string(rows)},
                                                 {"total", std::to_string(totalCount_)}}));
    if (rows > 0) progress(w);
  }

  void progress(Worker& w) {
    if (!plan_.clock) return;
    const base::SysTime now = plan_.clock->now();
    if (now - lastProgress_ < kProgressInterval) return;
    lastProgress_ = now;
    if (!oldRows_) {
      // One worker: counted when first due, the rows still old and those
      // done since the start.
      auto left = w.mover->oldCount(compared_.param(), w.upTo);
      oldRows_ = done_ + static_cast<uint64_t>(std::max<int64_t>(0, left.ok() ? left.value() : 0));
    }
    const double seconds = std::chrono::duration<double>(now - progressFrom_).count();
    const uint64_t rate = seconds > 0 ? static_cast<uint64_t>(static_cast<double>(done_) / seconds) : 0;
    const uint64_t total = std::max(*oldRows_, done_);
    const uint64_t left = rate > 0 ? (total - done_ + rate - 1) / rate : 0;
    base::printLine(base::fill(msg::kProgress, {{"label", label_},
                                                {"done", withCommas(done_)},
                                                {"total", withCommas(total)},
                                                {"rate", withCommas(rate)},
                                                {"left", withCommas(left)}}));
  }

  // The index the next chunk line will have, not taken.
  std::string peekIndex() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::to_string(index_);
  }

  // The index a failed chunk is named by (the next of the sequence).
  std::string nextIndex() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::to_string(index_++);
  }

  struct Batch {
    uint64_t read = 0, deleted = 0, copied = 0;
  };

  // Up to `want` rows of the chunk: their keys read and locked, duplicates
  // out, copies in, the live rows that equal their copies deleted. `low`
  // receives the chunk's first key read.
  base::Result<Batch> batch(Worker& w, int want, std::optional<Key>& low) {
    auto started = Clock::now();
    const client::Param cutoff = compared_.param();
    auto keys = w.mover->lockKeys(cutoff, w.last ? w.last : w.after, w.upTo, want);
    time(&ChunkTimings::read, started);
    if (!keys.ok()) return base::quoting(keys.error(), base::fill(msg::kChunkReadFailed, {{"error", keys.message()}}));
    Batch out;
    out.read = keys->size();
    if (out.read == 0) return out;
    if (!low) low = keys->front();
    // A rolled-back chunk ends the table, so the key read last is the one
    // to go on from.
    w.last = keys->back();
    // A column added since the table started would not be copied: the
    // transaction holds the table's definition from its first read on.
    if (auto held = liveColumnsHold(*w.mover, setting_, w.columns); !held.ok())
      return base::quoting(held.error(), held.message());

    started = Clock::now();
    auto copied = w.mover->copyKeys(keys.value(), {}, named_);
    time(&ChunkTimings::insert, started);
    if (!copied.ok())
      return base::quoting(copied.error(), base::fill(msg::kCopiesNotInserted, {{"error", copied.message()}}));

    started = Clock::now();
    auto deleted = w.mover->deleteChecked(cutoff, copied->keys);
    time(&ChunkTimings::liveDelete, started);
    if (!deleted.ok())
      return base::quoting(deleted.error(), base::fill(msg::kLiveRowsNotDeleted, {{"error", deleted.message()}}));
    if (deleted->differing > 0)
      base::printLine(base::fill(msg::kDeleteChanged, {{"table", desc_.name},
                                                       {"changed", std::to_string(deleted->differing)}}));
    w.pendingLeft += copied->left + deleted->differing;
    out.deleted = deleted->deleted;
    out.copied = copied->keys.size() - std::min<uint64_t>(copied->keys.size(), deleted->removed);
    return out;
  }

  const DbHandle& db_;
  DbHandle log_;  // the handle at the debug level: the locking reads always leave an entry
  TableDesc desc_;
  const ::config::TableSetting& setting_;
  ArchiverTraits traits_;
  MoverSql sql_;
  const ChunkPlan& plan_;
  TableOutcome outcome_;
  std::vector<Key> named_;  // ascending: keys an earlier run left, archived differently since, named
  std::string cutoff_;    // as the page lines show it
  ComparedCutoff compared_;  // as the time column is compared with it
  std::string label_;     // "database.table"
  int64_t totalCount_ = 0;
  std::optional<Key> lowest_;  // the lowest old key, when the range was cut
  std::vector<Key> boundaries_;  // the keys between the parts, ascending

  std::mutex gateMutex_;   // one worker at a time asks the replicas, the load, the cluster and the GoOn
  std::mutex mutex_;       // the figures below, the plan's timings and the order of the page lines
  bool reported_ = false;  // why the chunks stopped was said already, or is the run's to say
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_{false};  // told to stop before the table's end
  bool failed_ = false;
  uint64_t left_ = 0;
  int64_t index_ = 0;
  uint64_t done_ = 0;                  // rows of committed chunks
  std::optional<uint64_t> oldRows_;    // the old rows at the start
  base::SysTime progressFrom_{}, lastProgress_{};
};

}  // namespace

std::string withCommas(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

TableOutcome chunkTable(const DbHandle& db, TableDesc desc, const ::config::TableSetting& setting,
                        base::SysTime cutoff, const ChunkPlan& plan) {
  if (desc.keyUnsigned) return ChunkedArchiver<uint64_t>(db, std::move(desc), setting, plan).archive(cutoff);
  return ChunkedArchiver<int64_t>(db, std::move(desc), setting, plan).archive(cutoff);
}

TableOutcome chunkOrders(const DbHandle& db, base::SysTime timeNow, const ChunkPlan& plan) {
  return archiveTable(db, builtInTable("orders"), timeNow, &plan);
}
TableOutcome chunkPayDetails(const DbHandle& db, base::SysTime timeNow, const ChunkPlan& plan) {
  return archiveTable(db, builtInTable("pay_details"), timeNow, &plan);
}
TableOutcome chunkUserMoneyDetails(const DbHandle& db, base::SysTime timeNow, const ChunkPlan& plan) {
  return archiveTable(db, builtInTable("user_money_details"), timeNow, &plan);
}
TableOutcome chunkDiscSpinningRecord(const DbHandle& db, base::SysTime timeNow, const ChunkPlan& plan) {
  return archiveTable(db, builtInTable("disc_spinning_record"), timeNow, &plan);
}
TableOutcome chunkCashOut(const DbHandle& db, base::SysTime timeNow, const ChunkPlan& plan) {
  return archiveTable(db, builtInTable("cash_out"), timeNow, &plan);
}

}  // namespace mover
