// A chunked archive of many orders rows while the application keeps writing
// new rows and updating recent ones: every old row is archived exactly once
// and equal, every row the application wrote is live with what it wrote
// last, and the application never waits for the archiver's locks longer
// than one chunk's transaction.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include "mover/chunked_archiver.h"
#include "mover/copy_data.h"
#include "load/concurrent_writer.h"
#include "load/lock_waits.h"
#include "load/timed_output.h"
#include "support/orders_rows.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono;
using testsupport::Flavour;
using testsupport::TestDatabase;

constexpr int64_t kOldRows = 30'000;
constexpr int64_t kRecentRows = 2000;
constexpr int kChunkRows = 1000;
constexpr int64_t kFirstWriterId = 10'000'000'000;

// The longest chunk transaction: from the start of a chunk's first read
// (its entry's arrival less its duration) to its page line, which follows
// its COMMIT.
duration<double, std::milli> longestChunk(const std::vector<loadtest::TimedLine>& lines, int* chunks) {
  duration<double, std::milli> longest{0};
  loadtest::Clock::time_point began{};
  bool inChunk = false;
  for (const auto& line : lines) {
    if (line.text.rfind("index: ", 0) == 0 && inChunk) {
      longest = std::max(longest, duration<double, std::milli>(line.at - began));
      inChunk = false;
      ++*chunks;
      continue;
    }
    size_t ms = line.text.find("ms] [rows:");
    if (!inChunk && !line.text.empty() && line.text[0] == '[' && ms != std::string::npos &&
        line.text.find(" FOR UPDATE") != std::string::npos) {
      began = line.at - duration_cast<loadtest::Clock::duration>(
                            duration<double, std::milli>(std::strtod(line.text.c_str() + 1, nullptr)));
      inChunk = true;
    }
  }
  return longest;
}

class ChunkedLoad : public ::testing::TestWithParam<Flavour> {};

TEST_P(ChunkedLoad, ArchiveInChunksWhileTheApplicationWrites) {
  const base::SysTime cutoff = floor<days>(system_clock::now()) - days(5);
  const std::string cutoffText = mover::cutoffText(cutoff);
  TestDatabase db(GetParam(), "cload");
  db.admin().exec(testsupport::insertFullOrders("orders", "seq", "'" + cutoffText + "' - INTERVAL seq SECOND",
                                                "seq_1_to_" + std::to_string(kOldRows), "0"));
  db.admin().exec(testsupport::insertFullOrders("orders", std::to_string(kOldRows) + " + seq",
                                                "'" + cutoffText + "' + INTERVAL seq MINUTE",
                                                "seq_1_to_" + std::to_string(kRecentRows), "0"));
  db.admin().exec("CREATE TABLE expected_old LIKE orders");
  db.admin().exec("INSERT INTO expected_old SELECT * FROM orders WHERE create_time < '" + cutoffText + "'");
  std::vector<int64_t> recentIds;
  for (int64_t id = kOldRows + 1; id <= kOldRows + kRecentRows; ++id) recentIds.push_back(id);

  auto pool = client::Pool::open(db.connectionString());
  ASSERT_TRUE(pool.ok()) << pool.message();
  mover::DbHandle handle(pool.value());
  mover::ChunkPlan plan;
  plan.chunkRows = kChunkRows;

  std::vector<loadtest::TimedLine> lines;
  loadtest::WriterReport writer;
  loadtest::LockWaitWatch::Report waits;
  mover::TableOutcome outcome;
  {
    loadtest::TimedOutput output;
    loadtest::ConcurrentWriter application(db.server(), db.name(), recentIds, kFirstWriterId);
    loadtest::LockWaitWatch watch(db.server(), application.connectionId());
    std::this_thread::sleep_for(milliseconds(50));
    std::thread archiver([&] { outcome = mover::chunkOrders(handle, cutoff, plan); });
    archiver.join();
    std::this_thread::sleep_for(milliseconds(50));
    waits = watch.stop();
    writer = application.stop();
    lines = output.take();
  }
  pool.value()->close();

  int chunks = 0;
  const auto longest = longestChunk(lines, &chunks);
  std::cout << "chunked load: " << kOldRows << " rows, " << chunks << " chunks, longest chunk " << longest.count()
            << " ms; writer " << writer.inserts << " inserts, " << writer.updates << " updates, slowest "
            << duration<double, std::milli>(writer.longest).count() << " ms; " << waits.waits
            << " lock waits, longest " << duration<double, std::milli>(waits.longest).count() << " ms\n";

  // Every old row archived exactly once (the copy's key is unique) and equal.
  EXPECT_EQ(outcome.copied, static_cast<uint64_t>(kOldRows));
  EXPECT_EQ(outcome.deleted, static_cast<uint64_t>(kOldRows));
  EXPECT_FALSE(outcome.left);
  EXPECT_EQ(db.admin().scalar("SELECT COUNT(*) FROM orders WHERE create_time < '" + cutoffText + "'"), "0");
  EXPECT_EQ(db.admin().count("orders_copy1"), kOldRows);
  std::string same;
  for (const auto& c : db.admin().columns("orders")) {
    if (!same.empty()) same += " AND ";
    same += "e.`" + c.name + "` <=> c.`" + c.name + "`";
  }
  EXPECT_EQ(db.admin().scalar("SELECT COUNT(*) FROM expected_old e JOIN orders_copy1 c USING (orders_id) WHERE " + same),
            std::to_string(kOldRows));

  // Every row the application wrote is live and holds what it wrote last.
  EXPECT_TRUE(writer.errors.empty()) << (writer.errors.empty() ? "" : writer.errors.front());
  EXPECT_GT(writer.inserts, 0);
  std::map<int64_t, int64_t> live;
  for (const auto& row : db.admin().rows("SELECT orders_id, diamond FROM orders"))
    live[std::stoll(*row[0])] = std::stoll(*row[1]);
  EXPECT_EQ(live, writer.diamonds);

  // One page line per chunk and the final empty read; no wait of the
  // application outlasts one chunk's transaction.
  EXPECT_EQ(chunks, kOldRows / kChunkRows + 1);
  EXPECT_EQ(waits.error, "");
  const duration<double, std::milli> longestWait = waits.longest;
  EXPECT_LE(longestWait, longest) << waits.waits << " lock waits of the writer";
}

INSTANTIATE_TEST_SUITE_P(Flavours, ChunkedLoad, ::testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

}  // namespace
