// archive-bench: one table archive of `orders` through the real archiver,
// for the benchmark driver. No schedule, no configuration file and none of
// the archive run's pauses: it opens a pool, archives, and exits.
//
//   archive-bench CONNECTION-STRING 'YYYY-MM-DD HH:MM:SS' [--chunked ROWS]
//
// The cutoff is read in UTC, the zone in which the archiver writes it back.
// --chunked archives in chunked mode, ROWS rows per transaction, and prints
// where the chunks spent their time on standard error.
//
// On exit it writes to standard error how long the source delete's check
// took: "check_s <seconds>", from the first to the end of the last read
// inside the delete's transactions (locking the live rows and reading their
// copies), timed through a statement runner around the real one.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "archive/chunked_archiver.h"
#include "archive/db_lock.h"
#include "archive/copy_data.h"
#include "archive/db_handle.h"
#include "client/pool.h"

namespace {

// Times the source delete's check: from the first read made on a
// transaction's connection (only the check makes such reads, on two
// connections at once) to the end of the last.
class CheckTimer final : public archive::StatementRunner {
 public:
  using Clock = std::chrono::steady_clock;
  using archive::StatementRunner::query;
  base::Result<uint64_t> query(client::Conn& conn, std::string_view sql, std::span<const client::Param> params,
                               client::RowReader& reader) override {
    const auto began = Clock::now();
    auto rows = archive::StatementRunner::query(conn, sql, params, reader);
    std::lock_guard lock(mu_);
    if (!first_) first_ = began;
    last_ = std::max(last_, Clock::now());
    return rows;
  }
  Clock::duration spent() {
    std::lock_guard lock(mu_);
    return first_ ? last_ - *first_ : Clock::duration{};
  }

 private:
  std::mutex mu_;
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

}  // namespace

int main(int argc, char** argv) {
  base::SysTime cutoff;
  const bool chunked = argc == 5 && std::string(argv[3]) == "--chunked" && std::atoi(argv[4]) > 0;
  if ((argc != 3 && !chunked) || !parseCutoff(argv[2], cutoff)) {
    std::fprintf(stderr, "usage: %s CONNECTION-STRING 'YYYY-MM-DD HH:MM:SS' [--chunked ROWS]\n", argv[0]);
    return 64;
  }
  auto pool = client::Pool::open(argv[1]);
  if (!pool.ok()) {
    std::fprintf(stderr, "archive-bench: %s\n", pool.message().c_str());
    return 1;
  }
  if (chunked) {
    archive::ChunkTimings timings;
    archive::ChunkPlan plan;
    plan.chunkRows = std::atoi(argv[4]);
    plan.timings = &timings;
    // As a run does: the database lock held and checked before each chunk.
    const archive::DbHandle handle(pool.value());
    auto lock = archive::DatabaseLock::tryTake(handle);
    if (!lock.ok() || !lock.value()) {
      std::fprintf(stderr, "archive-bench: the database lock: %s\n", lock.ok() ? "held by another run" : lock.message().c_str());
      return 1;
    }
    archive::chunkOrders(handle.withLock(*lock.value()), cutoff, plan);
    auto ms = [](std::chrono::steady_clock::duration d) {
      return std::chrono::duration<double, std::milli>(d).count();
    };
    std::fprintf(stderr,
                 "chunks %llu; ms in all: lock check %.0f, begin %.0f, read %.0f, convert %.0f, copy delete %.0f, "
                 "insert %.0f, live delete %.0f, commit %.0f\n",
                 static_cast<unsigned long long>(timings.chunks), ms(timings.lockCheck), ms(timings.begin), ms(timings.read),
                 ms(timings.convert), ms(timings.copyDelete), ms(timings.insert), ms(timings.liveDelete),
                 ms(timings.commit));
    pool.value()->close();
    return 0;
  }
  CheckTimer timer;
  archive::copyOrders(archive::DbHandle(pool.value()).withRunner(timer), cutoff);
  pool.value()->close();
  std::fprintf(stderr, "check_s %.3f\n", std::chrono::duration<double>(timer.spent()).count());
  return 0;
}
