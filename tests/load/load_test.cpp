// An archive run over many orders rows while the application keeps writing
// new rows and updating recent ones: nothing archived is lost or altered,
// nothing the application wrote is touched, and the application never waits
// for the archiver's row locks longer than one page's transaction. In the
// cases with old-row writes a second session also deletes and updates rows
// before the cutoff during the run; after a clean follow-up run every old
// row is archived exactly once with its latest values, or gone if it was
// deleted before its page was read.
//
// ARCHIVER_LOAD_ROWS sets the number of rows before the cutoff (default
// 200000; the page reads with growing offsets make 1000000 take minutes).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/copy_data.h"
#include "load/concurrent_writer.h"
#include "load/lock_waits.h"
#include "load/timed_output.h"
#include "support/orders_rows.h"
#include "support/output.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono;
using testsupport::Flavour;
using testsupport::TestDatabase;

constexpr int kRecentRows = 2000;
constexpr int64_t kFirstWriterId = 10'000'000'000;

int64_t loadRows() {
  const char* text = std::getenv("ARCHIVER_LOAD_ROWS");
  if (text == nullptr || *text == '\0') return 200'000;
  return std::max<int64_t>(1, std::strtoll(text, nullptr, 10));
}

// `n` rows with the keys firstId, firstId + 1, ... and diamond 0 (the writer
// counts its updates in it): before `from`, one a second back from one
// second before it, or after it, one a minute apart.
void seedOrders(TestDatabase& db, int64_t n, int64_t firstId, const std::string& from, bool before) {
  const std::string time = before ? "'" + from + "' - INTERVAL seq SECOND" : "'" + from + "' + INTERVAL seq MINUTE";
  db.admin().exec(testsupport::insertFullOrders("orders", std::to_string(firstId - 1) + " + seq", time,
                                                "seq_1_to_" + std::to_string(n), "0"));
}

bool rolledBack(const std::vector<loadtest::TimedLine>& lines) {
  for (const auto& line : lines)
    if (line.text.find("orders: source delete rolled back") != std::string::npos) return true;
  return false;
}

std::vector<std::string> columnsOf(TestDatabase& db, const std::string& table) {
  std::vector<std::string> names;
  for (const auto& column : db.admin().columns(table)) names.push_back(column.name);
  return names;
}

// What the statement log says about the run's timing.
struct RunTiming {
  int pages = 0;  // non-empty pages
  duration<double, std::milli> longestPage{0};  // page line to the next read
  duration<double, std::milli> sourceDelete{0};
};

// The statement-log entry's duration from its "[12.345ms] [rows:..." line.
std::optional<double> entryMillis(const std::string& line) {
  if (line.empty() || line[0] != '[') return std::nullopt;
  size_t ms = line.find("ms] [rows:");
  if (ms == std::string::npos) return std::nullopt;
  return std::strtod(line.c_str() + 1, nullptr);
}

// A page's transaction lies between its page line and the start of the next
// page read (its entry's arrival less its duration); the span also holds the
// conversion of the page, so it bounds the transaction from above.
RunTiming readTiming(const std::vector<loadtest::TimedLine>& lines) {
  RunTiming t;
  loadtest::Clock::time_point pageDone{};
  bool inPage = false;  // a non-empty page's line came, its insert follows
  for (const auto& line : lines) {
    if (line.text.rfind("index: ", 0) == 0) {
      const bool empty = line.text.find(" ,orders count: 0,") != std::string::npos;
      inPage = !empty;
      pageDone = line.at;
      if (!empty) ++t.pages;
      continue;
    }
    auto millis = entryMillis(line.text);
    if (!millis) continue;
    if (line.text.find("] SELECT * FROM `orders` WHERE create_time < ") != std::string::npos && inPage) {
      auto span = line.at - duration<double, std::milli>(*millis) - pageDone;
      t.longestPage = std::max(t.longestPage, duration<double, std::milli>(span));
      inPage = false;
    }
    if (line.text.find("] DELETE `orders` FROM `orders` JOIN") != std::string::npos)
      t.sourceDelete = duration<double, std::milli>(*millis);
  }
  return t;
}

// The first few keys whose `diamond` differs between the live table and
// what the writer expects, "" when none.
std::string differences(const std::map<int64_t, int64_t>& live, const std::map<int64_t, int64_t>& expected) {
  std::string out;
  int shown = 0;
  auto note = [&](int64_t id, const std::string& what) {
    if (shown++ < 5) out += "orders_id " + std::to_string(id) + ": " + what + "\n";
  };
  for (const auto& [id, diamond] : expected) {
    auto found = live.find(id);
    if (found == live.end()) note(id, "gone from the live table");
    else if (found->second != diamond)
      note(id, "diamond " + std::to_string(found->second) + ", written " + std::to_string(diamond));
  }
  for (const auto& [id, diamond] : live) {
    if (!expected.count(id)) note(id, "live but neither seeded after the cutoff nor written");
  }
  return out;
}

struct LoadCase {
  Flavour flavour;
  // The copy table already holds every old row, as after a run whose source
  // delete was rolled back: the purge runs over them all under the load.
  bool earlierCopy;
  std::string name;
  // A second session deletes and updates old rows during the run.
  bool oldWrites = false;
};
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class Load : public ::testing::TestWithParam<LoadCase> {};

TEST_P(Load, ArchiveWhileTheApplicationWrites) {
  // With old-row writes the run is made twice (the first one rolls back):
  // a quarter of the rows shows the same.
  const int64_t n = GetParam().oldWrites ? std::max<int64_t>(1, loadRows() / 4) : loadRows();
  // Midnight five days back, as the runs make it; the writer's rows carry
  // the time they are written.
  const base::SysTime cutoff = floor<days>(system_clock::now()) - days(5);
  const std::string cutoffText = archive::cutoffText(cutoff);

  TestDatabase db(GetParam().flavour, "load");
  seedOrders(db, n, 1, cutoffText, true);
  seedOrders(db, kRecentRows, n + 1, cutoffText, false);
  db.admin().exec("CREATE TABLE expected_old LIKE orders");
  db.admin().exec("INSERT INTO expected_old SELECT * FROM orders WHERE create_time < '" + cutoffText + "'");
  ASSERT_EQ(db.admin().count("expected_old"), n);
  if (GetParam().earlierCopy) db.admin().exec("INSERT INTO orders_copy1 SELECT * FROM expected_old");
  std::vector<int64_t> recentIds;
  for (int64_t id = n + 1; id <= n + kRecentRows; ++id) recentIds.push_back(id);

  auto pool = client::Pool::open(db.connectionString());
  ASSERT_TRUE(pool.ok()) << pool.message();
  archive::DbHandle handle(pool.value());

  std::vector<loadtest::TimedLine> lines;
  loadtest::WriterReport writer, oldWriter;
  std::vector<int64_t> oldIds;
  if (GetParam().oldWrites)
    for (int64_t id = 1; id <= n; id += 7) oldIds.push_back(id);
  loadtest::LockWaitWatch::Report waits;
  const auto started = steady_clock::now();
  {
    loadtest::TimedOutput output;
    loadtest::ConcurrentWriter application(db.server(), db.name(), recentIds, kFirstWriterId);
    loadtest::LockWaitWatch watch(db.server(), application.connectionId());
    std::optional<loadtest::OldRowWriter> old;
    if (!oldIds.empty()) old.emplace(db.server(), db.name(), oldIds);
    std::thread archiver([&] { archive::copyOrders(handle, cutoff); });
    archiver.join();
    waits = watch.stop();
    writer = application.stop();
    if (old) oldWriter = old->stop();
    lines = output.take();
  }
  const auto took = duration_cast<milliseconds>(steady_clock::now() - started);
  if (GetParam().oldWrites) {
    // What the old rows must now hold, then the clean follow-up run.
    for (int64_t id : oldWriter.deleted)
      db.admin().exec("DELETE FROM expected_old WHERE orders_id = " + std::to_string(id));
    for (const auto& [id, diamond] : oldWriter.diamonds)
      db.admin().exec("UPDATE expected_old SET status = 1, diamond = " + std::to_string(diamond) +
                      " WHERE orders_id = " + std::to_string(id));
    testsupport::StdoutCapture quiet;
    archive::copyOrders(handle, cutoff);
  }
  pool.value()->close();

  const RunTiming timing = readTiming(lines);
  const auto writerLongest = duration<double, std::milli>(writer.longest);
  const auto longestWait = duration<double, std::milli>(waits.longest);
  std::cout << "load: " << n << " rows in " << took.count() << " ms, " << timing.pages
            << " pages, longest page " << timing.longestPage.count() << " ms, source delete "
            << timing.sourceDelete.count() << " ms; writer " << writer.inserts << " inserts, " << writer.updates
            << " updates, slowest " << writerLongest.count() << " ms (" << writer.longestSql << "), "
            << waits.waits << " lock waits, longest " << longestWait.count() << " ms";
  if (GetParam().oldWrites)
    std::cout << "; old rows: " << oldWriter.deleted.size() << " deleted, " << oldWriter.updates << " updated, "
              << (rolledBack(lines) ? "the source delete rolled back" : "the source delete committed");
  std::cout << "\n";

  // Every old row archived exactly once (the copy's key is unique) and equal.
  EXPECT_EQ(db.admin().scalar("SELECT COUNT(*) FROM orders WHERE create_time < '" + cutoffText + "'"), "0");
  const int64_t kept = db.admin().count("expected_old");
  EXPECT_EQ(kept, n - static_cast<int64_t>(oldWriter.deleted.size()));
  if (GetParam().oldWrites) {
    EXPECT_GT(oldWriter.updates, 0);
    EXPECT_TRUE(oldWriter.errors.empty()) << oldWriter.errors.front();
    // A deleted row's copy may stay (it was copied before the delete); any
    // other copy row is an old row's.
    std::string deleted = "0";
    for (int64_t id : oldWriter.deleted) deleted += "," + std::to_string(id);
    EXPECT_EQ(db.admin().scalar("SELECT COUNT(*) FROM orders_copy1 WHERE orders_id NOT IN (SELECT orders_id FROM "
                                "expected_old) AND orders_id NOT IN (" + deleted + ")"),
              "0");
  } else {
    EXPECT_EQ(db.admin().count("orders_copy1"), n);
  }
  std::string same;
  for (const std::string& c : columnsOf(db, "orders")) {
    if (!same.empty()) same += " AND ";
    same += "e.`" + c + "` <=> c.`" + c + "`";
  }
  EXPECT_EQ(db.admin().scalar("SELECT COUNT(*) FROM expected_old e JOIN orders_copy1 c USING (orders_id) WHERE " +
                              same),
            std::to_string(kept));

  // Every row the application wrote is live and holds what it wrote last.
  EXPECT_TRUE(writer.errors.empty()) << writer.errors.front();
  EXPECT_GT(writer.inserts, 0);
  std::map<int64_t, int64_t> live;
  for (const auto& row : db.admin().rows("SELECT orders_id, diamond FROM orders"))
    live[std::stoll(*row[0])] = std::stoll(*row[1]);
  EXPECT_EQ(live.size(), writer.diamonds.size());
  EXPECT_EQ(differences(live, writer.diamonds), "");

  // The archiver holds no lock the application waits for beyond one page.
  if (!GetParam().oldWrites) {
    EXPECT_EQ(timing.pages, (n + 999) / 1000);
  }
  EXPECT_EQ(waits.error, "");
  EXPECT_LE(longestWait, timing.longestPage) << waits.waits << " lock waits of the writer";
}

// The purge is the same statement on both flavours; the inserts differ.
INSTANTIATE_TEST_SUITE_P(Cases, Load,
                         ::testing::Values(LoadCase{Flavour::MariaDB, false, "mariadb"},
                                           LoadCase{Flavour::MySQL, false, "mysql"},
                                           LoadCase{Flavour::MariaDB, true, "mariadb_after_an_undeleted_copy"},
                                           LoadCase{Flavour::MariaDB, false, "mariadb_old_rows_written", true},
                                           LoadCase{Flavour::MySQL, false, "mysql_old_rows_written", true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
