// SIGKILL of the archiver at chosen moments of a run over several thousand
// rows in all five tables, then a clean run: no row lost or altered.
#include <gtest/gtest.h>
#include <signal.h>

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

// 2200 rows give page indexes 0 to 3, the last one empty. The loop over four indexes in markers()
// depends on this, so change both together.
constexpr int kRows = 2200;  // per table: pages of 1000, 1000, 200 and 0
constexpr int kShards = 6;   // ctest runs them side by side
constexpr int kPointsPerShard = 10;

using faults::KillPoint;

// Output texts that a kill can wait for: three from the start of the run, then seven for each
// table. A text the run never prints would leave its kill unfired and fail the test's ASSERT on
// killed.
std::vector<std::string> markers() {
  std::vector<std::string> m = {"Connect to DB success", "Copy data from", "copy orders from: "};
  for (const auto& t : testsupport::archivedTables()) {
    m.push_back("DELETE `" + t.copy + "` FROM `" + t.copy + "`");
    m.push_back("SELECT count(*) FROM `" + t.live + "`");
    for (int i = 0; i < 4; ++i)
      m.push_back("index: " + std::to_string(i) + ", timeNow: " + faults::kCutoffText + " ," + t.live + " count:");
    m.push_back("DELETE `" + t.live + "` FROM `" + t.live + "`");
  }
  return m;
}

// The points depend only on the seed and the shard, so a failing shard can be repeated with the
// same seed. The multiplier keeps the generator seeds of nearby fault seeds apart: shards add only
// 0 to 5.
std::vector<KillPoint> pointsFor(int shard, int count) {
  std::mt19937 rng(faults::faultSeed() * 7919u + static_cast<unsigned>(shard));
  const auto all = markers();
  std::vector<KillPoint> points;
  for (int i = 0; i < count; ++i) {
    // Of ten points, those at i = 4 and 9 have an empty marker and only a delay; the other eight
    // follow a marker.
    if (i % 5 == 4) {
      // Anywhere in the first 12 s: in a statement or in a pause.
      points.push_back({"", milliseconds(std::uniform_int_distribution<int>(0, 12000)(rng))});
    } else {
      // Shortly after a statement boundary, into the statement that follows.
      points.push_back({all[std::uniform_int_distribution<size_t>(0, all.size() - 1)(rng)],
                        milliseconds(std::uniform_int_distribution<int>(0, 120)(rng))});
    }
  }
  return points;
}

// One kill point with all it needs. Members are destroyed in reverse order, so the child handle
// goes before the directory and the database its run uses.
struct Slot {
  KillPoint point;
  std::unique_ptr<FaultDatabase> db;
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<testsupport::Snapshot> before;
  std::unique_ptr<Child> run;
  bool killed = false, landed = false;
};

class KillDuringRun : public ::testing::TestWithParam<int> {};

TEST_P(KillDuringRun, NothingIsLostAndACleanRunCompletes) {
  const int shard = GetParam();
  // Even shards use MariaDB and odd ones MySQL, three of each with six shards.
  const Flavour flavour = shard % 2 == 0 ? Flavour::MariaDB : Flavour::MySQL;
  const auto& server = testsupport::server(flavour);
  std::vector<Slot> slots;
  for (const KillPoint& p : pointsFor(shard, kPointsPerShard * faults::faultRounds())) {
    Slot s;
    s.point = p;
    s.db = std::make_unique<FaultDatabase>(server, "kill");
    s.db->seed(kRows);
    // Taken before the archiver starts; the checks after the kill and after the clean run both
    // compare with this one state.
    s.before = std::make_unique<testsupport::Snapshot>(s.db->snapshot());
    s.dir = std::make_unique<TempDir>();
    s.dir->write("db_config.yml", s.db->config());
    slots.push_back(std::move(s));
  }
  // Fills in each slot's run, which the loops below read. The shots come back in slot order, so
  // they are matched by index.
  const std::vector<faults::KillShot> shots = faults::startAndKill(slots);
  for (size_t i = 0; i < slots.size(); ++i) {
    slots[i].killed = shots[i].killed;
    slots[i].landed = shots[i].landed;
  }

  faults::Figures figures;
  for (Slot& s : slots) {
    const std::string where = "kill " + std::to_string(s.point.after.count()) + " ms after \"" + s.point.marker + "\"";
    SCOPED_TRACE(where);
    ASSERT_TRUE(s.killed) << "the run ended before its marker showed\n" << s.run->out() << s.run->err();
    EXPECT_TRUE(s.landed) << "the run had ended before its kill\n" << s.run->out();
    // A death by signal is reported as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(testsupport::exitCode(s.run->wait(seconds(10))), 128 + SIGKILL);
    ++figures.cases;
    figures.faults += s.landed;
    auto partial = testsupport::checkInvariant(s.db->admin(), *s.before, Expect::Partial);
    EXPECT_TRUE(partial.holds()) << partial.summary() << "\n" << testsupport::stripColours(s.run->out());
    figures.add(partial);
    // Replaces the killed child, so its output must be read before this. The clean run uses the
    // same directory, hence the same config and database, and is not waited for here: the clean
    // runs overlap while the remaining slots are checked.
    s.run = faults::startOnce(*s.dir);
  }
  for (Slot& s : slots) {
    SCOPED_TRACE("clean run after a kill " + std::to_string(s.point.after.count()) + " ms after \"" +
                 s.point.marker + "\"");
    // Generous: the suite's watchdog, not this wait, catches a hang.
    EXPECT_EQ(testsupport::exitCode(s.run->wait(seconds(200))), 0) << s.run->err();
    EXPECT_NE(s.run->out().find("Disconnect to DB success"), std::string::npos);
    auto settled = testsupport::checkInvariant(s.db->admin(), *s.before, Expect::Settled);
    EXPECT_TRUE(settled.holds()) << settled.summary() << "\n" << testsupport::stripColours(s.run->out());
    // Counts old rows wherever they were moved, by the killed run or by the clean one.
    EXPECT_EQ(settled.archived, static_cast<long>(s.before->oldRows()));
    figures.add(settled);
  }
  faults::publishFigures("kill/" + std::to_string(shard), figures);
}

// Range leaves out its end, so the shards are 0 to 5, each a test of its own that ctest can run in
// parallel.
INSTANTIATE_TEST_SUITE_P(Shards, KillDuringRun, ::testing::Range(0, kShards));

}  // namespace
