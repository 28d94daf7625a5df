// Two db-archiver-once processes started together on one database: one
// archives it, the other says that another run holds it and archives
// nothing there; no row is lost, and a follow-up run archives the rest.
#include <gtest/gtest.h>

#include "faults/fault_env.h"
#include "support/output.h"

namespace {

using namespace std::chrono;
using faults::FaultDatabase;
using testsupport::Expect;
using testsupport::Flavour;
using testsupport::TempDir;

constexpr int kRows = 4000;  // per table: 20,000 old rows in all

class TwoRuns : public ::testing::TestWithParam<Flavour> {};

TEST_P(TwoRuns, OneArchivesTheOtherSkipsAndNothingIsLost) {
  FaultDatabase db(testsupport::server(GetParam()), "two");
  db.seed(kRows);
  const auto before = db.snapshot();
  ASSERT_EQ(before.oldRows(), 5u * kRows);
  TempDir first, second;
  first.write("db_config.yml", db.config());
  second.write("db_config.yml", db.config());

  auto a = faults::startOnce(first);
  auto b = faults::startOnce(second);
  a->wait(seconds(120));
  b->wait(seconds(120));
  const std::string outA = testsupport::stripColours(a->out()), outB = testsupport::stripColours(b->out());
  const std::string skipped = db.name() + ": another archive run holds this database; skipped\n";
  const bool aSkipped = outA.find(skipped) != std::string::npos;
  const bool bSkipped = outB.find(skipped) != std::string::npos;
  EXPECT_NE(aSkipped, bSkipped) << "exactly one run skips\n--- first\n" << outA << "\n--- second\n" << outB;
  // The run that skipped sent nothing to the tables.
  const std::string& skipper = aSkipped ? outA : outB;
  EXPECT_EQ(skipper.find("index: "), std::string::npos) << skipper;
  EXPECT_EQ(skipper.find("no orders data"), std::string::npos) << skipper;

  auto afterBoth = testsupport::checkInvariant(db.admin(), before, Expect::Partial);
  EXPECT_TRUE(afterBoth.holds()) << afterBoth.summary();

  auto followUp = faults::startOnce(first);
  followUp->wait(seconds(120));
  EXPECT_EQ(testsupport::stripColours(followUp->out()).find(skipped), std::string::npos) << followUp->out();
  auto settled = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
  EXPECT_TRUE(settled.holds()) << settled.summary();
  EXPECT_EQ(settled.archived, static_cast<long>(before.oldRows()));
}

INSTANTIATE_TEST_SUITE_P(Flavours, TwoRuns, ::testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

}  // namespace
