// SIGKILL of db-archiver-once in chunked mode at many moments of its run,
// then a clean run: every row is live or archived exactly once, and the
// clean run copies only what the killed one left.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <random>
#include <thread>

#include "faults/fault_env.h"
#include "support/output.h"

namespace {

using namespace std::chrono;
using faults::FaultDatabase;
using testsupport::Child;
using testsupport::Expect;
using testsupport::Flavour;
using testsupport::TempDir;

constexpr int kRows = 2200;       // per table
constexpr int kChunkRows = 300;   // 8 chunks per table
// Every point gets its own database and temp directory, and all of a case's slots exist at the
// same time, so raising this raises the load on the server as well as the run time.
constexpr int kPoints = 8;        // per flavour and number of workers

using faults::KillPoint;

// Statement boundaries inside and between chunks of every table: a chunk's
// locking read of its keys, its delete of the live rows.
std::vector<std::string> markers(int) {
  // The worker count is ignored, so every case draws from the same list. These strings must match
  // the program's output text; if its wording changes, the marker does not show and the test
  // fails.
  std::vector<std::string> m = {"chunked archive, ", "copy orders from: "};
  for (const auto& t : testsupport::archivedTables()) {
    for (int i : {0, 3, 6})
      m.push_back("index: " + std::to_string(i) + ", timeNow: " + faults::kCutoffText + " ," + t.live + " count:");
    m.push_back("SELECT `" + t.live + "`.`" + t.key + "` FROM `" + t.live + "` FORCE INDEX (PRIMARY)");
    m.push_back("DELETE `" + t.live + "` FROM `" + t.live + "`");
  }
  return m;
}

// A flavour and the workers per table.
struct KillCase {
  Flavour flavour;
  int workers;
};

std::vector<KillPoint> pointsFor(const KillCase& c) {
  // The same fault seed repeats the same points. Multiplying the flavour by 31 keeps the cases
  // apart, since the worker term adds only 0 or 3.
  std::mt19937 rng(faults::faultSeed() * 104729u + static_cast<unsigned>(c.flavour) * 31u +
                   static_cast<unsigned>(c.workers - 1));
  const auto all = markers(c.workers);
  std::vector<KillPoint> points;
  for (int i = 0; i < kPoints * faults::faultRounds(); ++i) {
    // Every fourth point (i = 3 and 7 in the first eight) takes a delay of 0 to 9000 ms instead of
    // a marker from the list, so kills also land away from the listed statements.
    if (i % 4 == 3) points.push_back({"", milliseconds(std::uniform_int_distribution<int>(0, 9000)(rng))});
    else
      points.push_back({all[std::uniform_int_distribution<size_t>(0, all.size() - 1)(rng)],
                        milliseconds(std::uniform_int_distribution<int>(0, 15)(rng))});
  }
  return points;
}

std::string chunkedConfig(const FaultDatabase& db, int workers) {
  // This is appended as plain text, so the base config must end where a key indented by two spaces
  // fits. With one worker the key is left out, which tests the program without it.
  return db.config() + "  archive:\n    mode: chunked\n    chunk_rows: " + std::to_string(kChunkRows) + "\n" +
         (workers > 1 ? "    workers: " + std::to_string(workers) + "\n" : "");
}

// The live rows before the cutoff, per table.
std::map<std::string, long> oldLive(FaultDatabase& db) {
  std::map<std::string, long> n;
  for (const auto& t : testsupport::archivedTables())
    n[t.live] = std::stol(db.admin().scalar("SELECT COUNT(*) FROM `" + t.live + "` WHERE `" + t.time + "` < '" +
                                            faults::kCutoffText + "'"));
  return n;
}

// The rows the page lines of `table` report, summed.
long pagedRows(const std::string& out, const std::string& table) {
  long sum = 0;
  const std::string marker = " ," + table + " count: ";
  for (const std::string& item : testsupport::outputItems(out)) {
    size_t at = item.find(marker);
    // Only items that start with "index: " count. The marker's leading comma and trailing " count:
    // " stop a table whose name is part of another's from matching; an item ending in " count:
    // 300" adds 300.
    if (item.rfind("index: ", 0) == 0 && at != std::string::npos) sum += std::stol(item.substr(at + marker.size()));
  }
  return sum;
}

// Members are destroyed in reverse order, so the child process object goes before the directory
// and database it uses. The setup loop leaves run null; it is used only after startAndKill.
struct Slot {
  KillPoint point;
  std::unique_ptr<FaultDatabase> db;
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<testsupport::Snapshot> before;
  std::unique_ptr<Child> run;
  bool killed = false;
};

// "mariadb", or "mariadb_4_workers".
std::string caseName(const KillCase& c) {
  return testsupport::flavourName(c.flavour) + (c.workers > 1 ? "_" + std::to_string(c.workers) + "_workers" : "");
}
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// KillCase.
void PrintTo(const KillCase& c, std::ostream* os) { *os << caseName(c); }

class ChunkedKill : public ::testing::TestWithParam<KillCase> {};

TEST_P(ChunkedKill, EveryRowOnceAndTheCleanRunCopiesOnlyWhatWasLeft) {
  const KillCase& c = GetParam();
  const auto& server = testsupport::server(c.flavour);
  std::vector<Slot> slots;
  for (const KillPoint& p : pointsFor(c)) {
    Slot s;
    s.point = p;
    s.db = std::make_unique<FaultDatabase>(server, "ckill");
    s.db->seed(kRows);
    // Taken after seeding and before any run, so the partial and the settled check compare against
    // the same rows.
    s.before = std::make_unique<testsupport::Snapshot>(s.db->snapshot());
    s.dir = std::make_unique<TempDir>();
    s.dir->write("db_config.yml", chunkedConfig(*s.db, c.workers));
    slots.push_back(std::move(s));
  }
  const std::vector<faults::KillShot> shots = faults::startAndKill(slots);
  for (size_t i = 0; i < slots.size(); ++i) slots[i].killed = shots[i].killed;

  faults::Figures figures;
  std::vector<std::map<std::string, long>> left(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    Slot& s = slots[i];
    SCOPED_TRACE("kill " + std::to_string(s.point.after.count()) + " ms after \"" + s.point.marker + "\"");
    // A failed assertion leaves the whole test, so the remaining slots go unchecked and no figures
    // are published.
    ASSERT_TRUE(s.killed) << "the run ended before its marker showed\n" << s.run->out() << s.run->err();
    EXPECT_EQ(testsupport::exitCode(s.run->wait(seconds(10))), 128 + SIGKILL);
    ++figures.cases;
    figures.faults += 1;
    auto partial = testsupport::checkInvariant(s.db->admin(), *s.before, Expect::Partial);
    EXPECT_TRUE(partial.holds()) << partial.summary() << "\n" << testsupport::stripColours(s.run->out());
    figures.add(partial);
    // Must be counted after the killed process has exited and before the clean run starts, because
    // that run moves these very rows.
    left[i] = oldLive(*s.db);
    // Replaces the killed child, so its output has to be read before this point. The clean runs
    // are started here and awaited in the next loop, which lets them overlap.
    s.run = faults::startOnce(*s.dir);
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    Slot& s = slots[i];
    SCOPED_TRACE("clean run after a kill " + std::to_string(s.point.after.count()) + " ms after \"" +
                 s.point.marker + "\"");
    EXPECT_EQ(testsupport::exitCode(s.run->wait(seconds(200))), 0) << s.run->err();
    // Holds the clean run's output alone, so the page sums below leave out whatever the killed run
    // reported.
    const std::string out = s.run->out();
    EXPECT_NE(out.find("Disconnect to DB success"), std::string::npos);
    // Nothing a committed chunk moved is moved again.
    for (const auto& t : testsupport::archivedTables()) EXPECT_EQ(pagedRows(out, t.live), left[i][t.live]) << t.live;
    auto settled = testsupport::checkInvariant(s.db->admin(), *s.before, Expect::Settled);
    EXPECT_TRUE(settled.holds()) << settled.summary() << "\n" << testsupport::stripColours(out);
    // The total covers both runs: rows archived before the kill plus those the clean run moved
    // must equal all the old rows of the snapshot.
    EXPECT_EQ(settled.archived, static_cast<long>(s.before->oldRows()));
    figures.add(settled);
  }
  faults::publishFigures("chunked-kill/" + caseName(c), figures);
}

// GoogleTest needs a unique name for each parameter, made of letters, digits and underscores,
// which caseName provides.
INSTANTIATE_TEST_SUITE_P(Flavours, ChunkedKill,
                         ::testing::Values(KillCase{Flavour::MariaDB, 1}, KillCase{Flavour::MySQL, 1},
                                           KillCase{Flavour::MariaDB, 4}, KillCase{Flavour::MySQL, 4}),
                         [](const auto& info) { return caseName(info.param); });

}  // namespace
