// archive-bench: one table archive of `orders` through the real archiver,
// for the benchmark driver. No schedule, no configuration file and none of
// the archive run's pauses: it opens a pool, archives, and exits.
//
//   archive-bench CONNECTION-STRING 'YYYY-MM-DD HH:MM:SS' [--chunked ROWS]
//   archive-bench --config FILE 'YYYY-MM-DD HH:MM:SS'
//
// The cutoff is read in UTC, the zone in which the archiver writes it back.
// --chunked archives in chunked mode, ROWS rows per transaction, and prints
// where the chunks spent their time on standard error.
//
// --config runs one whole archive run as the daemon's daily run does, from
// FILE read as its db_config.yml: every database of the selected section,
// each under its lock, in the section's `archive:` mode and settings (chunk
// rows, workers, databases at once), but with no pause after a table and a
// clock that puts the run's cutoff at the one given. The run's lines go to
// standard output; the exit status is the one-shot tool's.
//
// On exit it writes to standard error how long the source delete and its
// check took: "check_s <seconds>", from the start of the checked delete (the
// server compares every row with its copy in that statement) to the end of
// the transaction's last read, timed through a statement runner around the
// real one.
#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "mover/chunked_archiver.h"
#include "archive/db_lock.h"
#include "archive/db_manager.h"
#include "archive/run_report.h"
#include "mover/copy_data.h"
#include "mover/copy_ledger.h"
#include "mover/db_handle.h"
#include "client/pool.h"

namespace {

// Times the source delete with its check, which the server makes in the
// same statement: from the start of the checked delete to the end of the
// last statement of its transaction before COMMIT (the copies of rows that
// stay live removed, the columns read again).
class CheckTimer final : public mover::StatementRunner {
 public:
  using Clock = std::chrono::steady_clock;
  using mover::StatementRunner::exec;
  using mover::StatementRunner::query;
  base::Result<uint64_t> exec(client::Prepared& stmt, std::span<const client::Param> params) override {
    const auto began = Clock::now();
    auto rows = mover::StatementRunner::exec(stmt, params);
    if (stmt.sql().starts_with("DELETE `orders` FROM `orders` JOIN")) mark(began);
    return rows;
  }
  base::Result<uint64_t> query(client::Prepared& stmt, std::span<const client::Param> params,
                               client::RowReader& reader) override {
    const auto began = Clock::now();
    auto rows = mover::StatementRunner::query(stmt, params, reader);
    if (first_) mark(began);
    return rows;
  }
  base::Result<uint64_t> query(client::Conn& conn, std::string_view sql, std::span<const client::Param> params,
                               client::RowReader& reader) override {
    const auto began = Clock::now();
    auto rows = mover::StatementRunner::query(conn, sql, params, reader);
    if (first_) mark(began);
    return rows;
  }
  Clock::duration spent() const { return first_ ? last_ - *first_ : Clock::duration{}; }

 private:
  void mark(Clock::time_point began) {
    if (!first_) first_ = began;
    last_ = std::max(last_, Clock::now());
  }
  std::optional<Clock::time_point> first_;
  Clock::time_point last_{};
};

bool parseCutoff(const char* text, base::SysTime& out) {
  std::tm tm{};
  char rest = 0;
  if (std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &rest) != 6)
    return false;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  out = std::chrono::system_clock::from_time_t(timegm(&tm));
  return true;
}

// The real clock, but read as the time a run must start at for its cutoff
// (five days back, at local midnight) to be `cutoff`: half a day after the
// five days, so that any zone of at most 12 hours from UTC gives the same
// date. run.sh runs the tool in UTC.
class CutoffClock final : public base::Clock {
 public:
  explicit CutoffClock(base::SysTime cutoff) : runStart_(cutoff + std::chrono::hours(120 + 12)) {}
  base::SysTime now() override { return runStart_ + (base::realClock().now() - began_); }
  void sleepFor(std::chrono::milliseconds d) override { base::realClock().sleepFor(d); }

 private:
  base::SysTime runStart_;
  base::SysTime began_ = base::realClock().now();
};

// One run over the databases of the configuration `path`.
int runFromConfig(const char* path, base::SysTime cutoff) {
  auto loaded = config::readConfigFile(path);
  if (!loaded.ok()) {
    std::fprintf(stderr, "archive-bench: %s\n", loaded.message().c_str());
    return 1;
  }
  CutoffClock clock(cutoff);
  archive::RunContext run;
  // As the run loads its configuration: the settings derived from it with it.
  archive::_useConfig(run, std::move(loaded.value()));
  run.clock = &clock;
  run.tablePause = std::chrono::milliseconds(0);
  archive::_goConnectDB(run);
  if (archive::archiveCutoff(clock.now()) != cutoff) {
    std::fprintf(stderr, "archive-bench: the run's cutoff is not the one given; run in UTC\n");
    return 64;
  }
  const archive::RunOutcome outcome = archive::copyDataWith(run);
  archive::DisconnectDB(run);
  if (const std::string left = archive::leftRowsSummary(outcome); !left.empty())
    std::fprintf(stderr, "archive-bench: %s\n", left.c_str());
  return archive::exitStatus(outcome);
}

}  // namespace

int main(int argc, char** argv) {
  base::SysTime cutoff;
  if (argc == 4 && std::string(argv[1]) == "--config") {
    if (!parseCutoff(argv[3], cutoff)) {
      std::fprintf(stderr, "usage: %s --config FILE 'YYYY-MM-DD HH:MM:SS'\n", argv[0]);
      return 64;
    }
    return runFromConfig(argv[2], cutoff);
  }
  const bool chunked = argc == 5 && std::string(argv[3]) == "--chunked" && std::atoi(argv[4]) > 0;
  if ((argc != 3 && !chunked) || !parseCutoff(argv[2], cutoff)) {
    std::fprintf(stderr,
                 "usage: %s CONNECTION-STRING 'YYYY-MM-DD HH:MM:SS' [--chunked ROWS]\n"
                 "       %s --config FILE 'YYYY-MM-DD HH:MM:SS'\n",
                 argv[0], argv[0]);
    return 64;
  }
  auto pool = client::Pool::open(argv[1]);
  if (!pool.ok()) {
    std::fprintf(stderr, "archive-bench: %s\n", pool.message().c_str());
    return 1;
  }
  if (chunked) {
    mover::ChunkTimings timings;
    mover::ChunkPlan plan;
    plan.chunkRows = std::atoi(argv[4]);
    plan.timings = &timings;
    // As a run does: the database lock held and checked before each chunk.
    const mover::DbHandle handle(pool.value());
    auto lock = archive::DatabaseLock::tryTake(handle);
    if (!lock.ok() || !lock.value()) {
      std::fprintf(stderr, "archive-bench: the database lock: %s\n", lock.ok() ? "held by another run" : lock.message().c_str());
      return 1;
    }
    mover::chunkOrders(handle.withGoOn(*lock.value()), cutoff, plan);
    auto ms = [](std::chrono::steady_clock::duration d) {
      return std::chrono::duration<double, std::milli>(d).count();
    };
    // The chunks no longer convert rows nor delete copies apart (the server
    // makes the copies): the line keeps those two figures, at 0, so that it
    // reads as it always did.
    std::fprintf(stderr,
                 "chunks %llu; ms in all: lock check %.0f, begin %.0f, read %.0f, convert 0, copy delete 0, "
                 "insert %.0f, live delete %.0f, commit %.0f\n",
                 static_cast<unsigned long long>(timings.chunks), ms(timings.goOnCheck), ms(timings.begin), ms(timings.read),
                 ms(timings.insert), ms(timings.liveDelete), ms(timings.commit));
    pool.value()->close();
    return 0;
  }
  CheckTimer timer;
  // As a run does: the database's ledger of unsettled copies made when
  // missing, and written with every page.
  const mover::DbHandle paged = mover::DbHandle(pool.value()).withRunner(timer);
  if (auto ledger = mover::prepareLedger(paged, true); !ledger.ok()) {
    std::fprintf(stderr, "archive-bench: the ledger: %s\n", ledger.message().c_str());
    return 1;
  }
  mover::copyOrders(paged.withLedger(), cutoff);
  pool.value()->close();
  std::fprintf(stderr, "check_s %.3f\n", std::chrono::duration<double>(timer.spent()).count());
  return 0;
}
