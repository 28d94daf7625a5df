/*
 * Sends reads and transactional writes through the handle's pool and records each outcome in the
 * statement log. Single reads and writes share logOutcome, which takes the elapsed time when
 * called, so it has to run after the work it times. tracedWrites measures each step itself and
 * holds the entries back until the transaction's fate is known. In both write functions one
 * refusal text decides the end: empty leads to COMMIT, anything else to ROLLBACK.
 */
#include "archive/traced.h"

#include <string>
#include <vector>

namespace archive {
namespace {

// A null `error` means success; otherwise its text is copied into the entry.
void logOutcome(const DbHandle& db, Stopwatch::time_point started, const std::source_location& where,
                std::string_view sql, std::span<const client::Param> params, uint64_t rows,
                const std::string* error) {
  stmtlog::Outcome outcome;
  outcome.elapsed = Stopwatch::now() - started;
  outcome.rows = static_cast<int64_t>(rows);
  outcome.failed = error != nullptr;
  if (error) outcome.error = *error;
  stmtlog::record(db.level(), where, outcome, sql, params);
}

// Writes the entry of a finished read; a failed read reports 0 rows.
base::Result<uint64_t> loggedRead(const DbHandle& db, Stopwatch::time_point started,
                                  const std::source_location& where, std::string_view sql,
                                  std::span<const client::Param> params, base::Result<uint64_t> rows) {
  if (rows.ok()) logOutcome(db, started, where, sql, params, rows.value(), nullptr);
  else logOutcome(db, started, where, sql, params, 0, &rows.message());
  return rows;
}

}  // namespace

base::Result<uint64_t> tracedQuery(const DbHandle& db, Stopwatch::time_point started,
                                   std::string_view sql, std::span<const client::Param> params,
                                   client::RowReader& reader, std::source_location where) {
  // The query is an argument, so it has finished before loggedRead starts and its time is counted.
  return loggedRead(db, started, where, sql, params, db.pool().query(sql, params, reader));
}

base::Result<uint64_t> tracedFirst(const DbHandle& db, Stopwatch::time_point started,
                                   std::string_view sql, std::span<const client::Param> params,
                                   client::RowReader& reader, std::source_location where) {
  auto rows = db.pool().query(sql, params, reader);
  // Replaced before logging, so that the entry too shows a failure with 0 rows.
  if (rows.ok() && rows.value() == 0) rows = base::Error{std::string(stmtlog::kRecordNotFound), base::Code::NotFound};
  return loggedRead(db, started, where, sql, params, std::move(rows));
}

base::Result<uint64_t> tracedWrite(const DbHandle& db, Stopwatch::time_point started,
                                   std::string_view sql, std::span<const client::Param> params,
                                   const KeepCheck& keep, std::source_location where) {
  // Every failing exit goes through here, so the entry and the returned error carry the same text.
  auto fail = [&](uint64_t rows, std::string text) -> base::Result<uint64_t> {
    logOutcome(db, started, where, sql, params, rows, &text);
    return base::Error{std::move(text)};
  };
  auto conn = db.pool().acquire();
  if (!conn.ok()) return fail(0, conn.message());
  if (auto begun = conn->text("START TRANSACTION"); !begun.ok()) return fail(0, begun.message());

  auto affected = conn->exec(sql, params);
  std::string refusal;
  if (!affected.ok()) refusal = affected.message();
  else if (keep) refusal = keep(affected.value());
  // A count that `keep` rejected still goes into the entry: a delete of 3 rows that is rolled back
  // is logged as 3 rows with the error.
  uint64_t rows = affected.ok() ? affected.value() : 0;

  if (!refusal.empty()) {
    // A failing ROLLBACK adds its text to the first reason instead of replacing it.
    if (auto undone = conn->text("ROLLBACK"); !undone.ok())
      refusal = stmtlog::joinErrors(refusal, undone.message());
    return fail(rows, std::move(refusal));
  }
  if (auto committed = conn->text("COMMIT"); !committed.ok()) return fail(rows, committed.message());
  // Logged after COMMIT, so the elapsed time includes it.
  logOutcome(db, started, where, sql, params, rows, nullptr);
  return rows;
}

base::Result<uint64_t> tracedWrites(const DbHandle& db, Stopwatch::time_point started,
                                    std::span<const WriteStep> steps, const SessionChange& session,
                                    std::source_location where) {
  // Entries are written once the outcome is known, in step order.
  struct Done {
    Stopwatch::time_point started;
    Stopwatch::duration elapsed{};
    uint64_t rows = 0;
    std::string error;
  };
  // done[i] belongs to steps[i]. It ends up shorter than `steps` when a step was refused, and the
  // steps never sent get no entry.
  std::vector<Done> done;
  done.reserve(steps.size());
  auto writeEntries = [&] {
    for (size_t i = 0; i < done.size(); ++i) {
      stmtlog::Outcome outcome;
      outcome.elapsed = done[i].elapsed;
      outcome.rows = static_cast<int64_t>(done[i].rows);
      outcome.failed = !done[i].error.empty();
      outcome.error = done[i].error;
      stmtlog::record(db.level(), where, outcome, steps[i].sql, steps[i].params);
    }
  };
  // A failure before any step ran is charged to the first step, with the time since `started`. An
  // error or a duration already recorded on the last entry is kept.
  auto failAll = [&](std::string text) -> base::Result<uint64_t> {
    if (done.empty()) done.push_back({started, {}, 0, {}});
    if (done.back().error.empty()) done.back().error = text;
    if (done.back().elapsed == Stopwatch::duration{}) done.back().elapsed = Stopwatch::now() - done.back().started;
    writeEntries();
    return base::Error{std::move(text)};
  };
  // Has to come before any failAll, whose entry for a failure without steps run would otherwise
  // read steps[0] of an empty span.
  if (steps.empty()) return uint64_t{0};

  auto conn = db.pool().acquire();
  if (!conn.ok()) return failAll(conn.message());
  if (auto begun = conn->text("START TRANSACTION"); !begun.ok()) return failAll(begun.message());
  std::string refusal;
  if (!session.set.empty()) {
    // A failure here keeps the loop below from sending any step, but the restore and the ROLLBACK
    // still follow.
    if (auto set = conn->text(session.set); !set.ok()) refusal = set.message();
  }

  uint64_t total = 0;
  Stopwatch::time_point stepStart = started;
  for (size_t i = 0; i < steps.size() && refusal.empty(); ++i) {
    auto affected = conn->exec(steps[i].sql, steps[i].params);
    if (!affected.ok()) refusal = affected.message();
    else if (steps[i].keep) refusal = steps[i].keep(affected.value());
    const uint64_t rows = affected.ok() ? affected.value() : 0;
    const auto now = Stopwatch::now();
    // `refusal` is empty unless this very step was refused, since the loop stops at the first
    // refusal.
    done.push_back({stepStart, now - stepStart, rows, refusal});
    stepStart = now;
    total += rows;
  }

  // Sent after a refusal as well, because ROLLBACK does not undo a session variable. If only the
  // restore fails, that alone turns the commit into a rollback.
  if (!session.restore.empty()) {
    if (auto restored = conn->text(session.restore); !restored.ok())
      refusal = refusal.empty() ? restored.message() : stmtlog::joinErrors(refusal, restored.message());
  }
  if (!refusal.empty()) {
    if (auto undone = conn->text("ROLLBACK"); !undone.ok()) refusal = stmtlog::joinErrors(refusal, undone.message());
    // Puts the full text, with any restore or ROLLBACK error, on the last step sent, even if that
    // step itself succeeded.
    if (!done.empty()) done.back().error = refusal;
    return failAll(std::move(refusal));
  }
  if (auto committed = conn->text("COMMIT"); !committed.ok()) {
    // `done` cannot be empty here: `steps` is not, and without a refusal each of them ran.
    done.back().error = committed.message();
    return failAll(committed.message());
  }
  writeEntries();
  // Steps that affected 2 and 3 rows return 5.
  return total;
}

}  // namespace archive
