// The load throttle against a private server of its own (the shared ones'
// Threads_running moves with the other tests): sessions sleeping in a query
// hold Threads_running up; the chunks wait, one line per wait, and go on once
// they end; a table that waited the most allowed in all stops and leaves its
// rows.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/db_manager.h"
#include "archive/run_context.h"
#include "config/db_config.h"
#include "faults/fault_env.h"
#include "support/invariant.h"
#include "support/output.h"
#include "support/private_server.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono;
using testsupport::Expect;
using testsupport::Flavour;

// Real pauses, or none: the waits then add up without time passing.
class PauseClock final : public base::Clock {
 public:
  explicit PauseClock(bool pauses) : pauses_(pauses) {}
  base::SysTime now() override { return base::realClock().now(); }
  void sleepFor(milliseconds d) override {
    if (pauses_) base::realClock().sleepFor(d);
  }

 private:
  bool pauses_;
};

// `n` sessions each in SELECT SLEEP(seconds) on `server`.
class Sleepers {
 public:
  Sleepers(const testsupport::Server& server, int n, int seconds) {
    for (int i = 0; i < n; ++i)
      threads_.emplace_back([&server, seconds] {
        testsupport::AdminConn c(server);
        try {
          c.rows("SELECT SLEEP(" + std::to_string(seconds) + ")");
        } catch (const std::exception&) {
          // MariaDB answers a killed sleep with an error.
        }
      });
    testsupport::AdminConn admin(server);
    while (std::stoll(admin.rows("SHOW GLOBAL STATUS LIKE 'Threads_running'").at(0).at(1).value()) <= n)
      std::this_thread::sleep_for(milliseconds(20));
  }
  ~Sleepers() {
    for (auto& t : threads_) t.join();
  }

 private:
  std::vector<std::thread> threads_;
};

struct ThrottleCase {
  std::string name;
  int sleepSeconds;
  int maxWait;  // max_replica_wait
  bool pauses;
  bool stops;  // every table stops at the bound
};

class Throttle : public ::testing::TestWithParam<Flavour> {};

TEST_P(Throttle, ChunksWaitForTheBusyPrimaryAndStopAtTheBound) {
  const ThrottleCase cases[] = {
      {"the sleepers end within the bound", 3, 600, true, false},
      {"the sleepers outlast the bound", 20, 3, false, true},
  };
  testsupport::PrivateServer server(GetParam(), "throttle");
  for (const ThrottleCase& c : cases) {
    SCOPED_TRACE(c.name);
    faults::FaultDatabase db(server.server(), "thr");
    db.seed(300);
    const testsupport::Snapshot before = db.snapshot();
    auto pool = client::Pool::open(db.connectionString());
    ASSERT_TRUE(pool.ok()) << pool.message();
    config::ArchiveSettings settings;
    settings.mode = config::ArchiveMode::Chunked;
    settings.chunkRows = 100;
    settings.workers = 2;
    settings.maxThreadsRunning = 4;
    settings.maxReplicaWait = c.maxWait;
    PauseClock clock(c.pauses);
    archive::RunContext env;
    env.clock = &clock;
    env.tablePause = milliseconds(0);
    std::vector<mover::TableOutcome> tables;
    std::string out;
    {
      Sleepers busy(server.server(), 6, c.sleepSeconds);
      testsupport::StdoutCapture capture;
      tables = archive::archiveDatabaseChunked(mover::DbHandle(pool.value(), db.name()),
                                               sys_days(year(2026) / 12 / 20) + hours(4), settings, env);
      out = testsupport::stripColours(capture.take());
      if (c.stops) {
        testsupport::AdminConn admin(server.server());
        for (const auto& row : admin.rows("SELECT id FROM information_schema.PROCESSLIST WHERE INFO LIKE 'SELECT SLEEP%'"))
          admin.exec("KILL QUERY " + row.at(0).value());
      }
    }
    pool.value()->close();
    ASSERT_EQ(tables.size(), 5u) << out;
    const std::string waiting = db.name() + ".orders: waiting for the primary (Threads_running ";
    const size_t wait = out.find(waiting);
    ASSERT_NE(wait, std::string::npos) << out;
    long running = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + wait + waiting.size(), "%ld > 4)\n", &running), 1) << out;
    EXPECT_GT(running, 4);
    for (const mover::TableOutcome& t : tables) {
      SCOPED_TRACE(t.table);
      EXPECT_EQ(t.left, c.stops) << out;
      EXPECT_EQ(t.deleted, c.stops ? 0u : 300u);
      if (c.stops) {
        const std::string stop = db.name() + "." + t.table + ": primary still busy after 3 s (Threads_running ";
        EXPECT_NE(out.find(stop), std::string::npos) << out;
      }
    }
    // One line per wait: the first table's chunks of both workers at most.
    size_t lines = 0;
    for (size_t at = out.find(waiting); at != std::string::npos; at = out.find(waiting, at + 1)) ++lines;
    EXPECT_LE(lines, 2u) << out;
    if (!c.stops) {
      EXPECT_GT(tables[0].loadWait, nanoseconds(0));
    }
    auto report = testsupport::checkInvariant(db.admin(), before, c.stops ? Expect::Partial : Expect::Settled);
    EXPECT_TRUE(report.holds()) << report.summary();
    if (c.stops) {
      EXPECT_EQ(report.archived, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Flavours, Throttle, ::testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

}  // namespace
