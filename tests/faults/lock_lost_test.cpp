// The database lock's connection killed mid-run (what an operator's KILL,
// or a server's wait_timeout, does to it) while a second run starts: the
// second takes the lock and archives; the first finds its lock lost before
// its next write, stops that database with one line and exits 1. Every row
// is live or archived exactly once, and a clean follow-up run settles.
#include <gtest/gtest.h>

#include <thread>

#include "faults/fault_env.h"
#include "support/output.h"

namespace {

using namespace std::chrono;
using faults::FaultDatabase;
using testsupport::Expect;
using testsupport::Flavour;
using testsupport::TempDir;

struct LockCase {
  const char* name;
  const char* archiveLines;  // the section's archive: entries
  const char* killAfter;     // the first run's output after which its lock is killed
  // Killed in the pause after a table: the first run writes nothing after
  // the kill, so the second archives everything. Killed between two pages
  // or chunks, the first run's write in flight when the kill lands still
  // commits (it passed its check), and the second may find it in its way
  // and leave that table for the next run.
  bool betweenTables;
};

struct Param {
  Flavour flavour;
  LockCase mode;
};
void PrintTo(const Param& p, std::ostream* os) { *os << testsupport::flavourName(p.flavour) << "_" << p.mode.name; }

const char kChunked[] = "  archive:\n    mode: chunked\n    chunk_rows: 200\n";
const LockCase kModes[] = {
    // Between two pages of orders: the next page's insert checks the lock.
    {"PagedBetweenPages", "", ",orders count: 1000, totalCount: ", false},
    // After the orders source delete, in the pause: pay_details checks it.
    {"PagedBetweenTables", "", "DELETE FROM `orders` WHERE create_time", true},
    // Between two chunks of orders.
    {"ChunkedBetweenChunks", kChunked, ",orders count: 200, totalCount: ", false},
    // After the last chunk of orders, in the pause.
    {"ChunkedBetweenTables", kChunked, ",orders count: 0, totalCount: ", true},
};

class LockLost : public ::testing::TestWithParam<Param> {};

TEST_P(LockLost, TheFirstRunStopsTheSecondArchivesNothingIsLost) {
  FaultDatabase db(testsupport::server(GetParam().flavour), "lost");
  db.seed(3000);
  const auto before = db.snapshot();
  TempDir first, second;
  const std::string config = db.config() + GetParam().mode.archiveLines;
  first.write("db_config.yml", config);
  second.write("db_config.yml", config);

  auto a = faults::startOnce(first);
  ASSERT_TRUE(a->waitForStdout(GetParam().mode.killAfter, seconds(60))) << a->out() << a->err();
  // The connection that holds the lock, as the server names it.
  const std::string holder = db.admin().scalar("SELECT IS_USED_LOCK('db-archiver:" + db.name() + "')");
  ASSERT_FALSE(holder.empty()) << "the first run holds no lock";
  db.admin().exec("KILL " + holder);
  auto b = faults::startOnce(second);

  const int statusA = a->wait(seconds(120)), statusB = b->wait(seconds(120));
  const std::string outA = testsupport::stripColours(a->out()), outB = testsupport::stripColours(b->out());
  const std::string lost = db.name() + ": the archive lock was lost; stopped\n";
  EXPECT_EQ(testsupport::exitCode(statusA), 1) << outA << a->err();
  if (GetParam().mode.betweenTables) {
    EXPECT_EQ(testsupport::exitCode(statusB), 0) << outB << b->err();
  }
  const size_t at = outA.find(lost);
  ASSERT_NE(at, std::string::npos) << outA;
  EXPECT_EQ(outA.find(lost, at + 1), std::string::npos) << "said once\n" << outA;
  // Nothing more was sent to the tables after the lock was found lost, and
  // no other reason was given.
  EXPECT_EQ(outA.find("index: ", at), std::string::npos) << outA;
  EXPECT_EQ(outA.find("stay for the next run"), std::string::npos) << outA;
  EXPECT_EQ(outA.find("no cash_out data"), std::string::npos) << outA;
  // The second run was not kept out, and found what the first left.
  EXPECT_EQ(outB.find("another archive run holds this database"), std::string::npos) << outB;
  EXPECT_EQ(outB.find(lost), std::string::npos) << outB;

  auto afterBoth = testsupport::checkInvariant(db.admin(), before,
                                               GetParam().mode.betweenTables ? Expect::Settled : Expect::Partial);
  EXPECT_TRUE(afterBoth.holds()) << afterBoth.summary();

  auto followUp = faults::startOnce(first);
  EXPECT_EQ(testsupport::exitCode(followUp->wait(seconds(120))), 0) << followUp->out() << followUp->err();
  auto settled = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
  EXPECT_TRUE(settled.holds()) << settled.summary();
  EXPECT_EQ(settled.archived, static_cast<long>(before.oldRows()));
}

std::vector<Param> params() {
  std::vector<Param> all;
  for (Flavour f : testsupport::allFlavours())
    for (const LockCase& m : kModes) all.push_back({f, m});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Cases, LockLost, ::testing::ValuesIn(params()), [](const auto& info) {
  return testsupport::flavourName(info.param.flavour) + "_" + info.param.mode.name;
});

}  // namespace
