// A TIMESTAMP time column is cut at the same local instant as a DATETIME
// one: the connections compare TIMESTAMP values in +00:00, so the cutoff
// they are compared with is the UTC reading of local midnight.
#include <gtest/gtest.h>

#include <string>

#include "archive/chunked_archiver.h"
#include "archive/time_cutoff.h"
#include "fidelity_env.h"
#include "rows/local_zone.h"
#include "support/invariant.h"
#include "support/orders_rows.h"
#include "support/private_server.h"

namespace {

using namespace fidelity;
using testsupport::Expect;
using testsupport::Flavour;
using testsupport::PrivateServer;
using testsupport::TestDatabase;

struct ZoneCase {
  const char* tz;
  base::SysTime cutoff;  // the local date, as archiveCutoff gives it
  const char* want;      // the UTC reading of that local midnight
};
void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.tz << " " << c.want; }

class TimestampCutoff : public testing::TestWithParam<ZoneCase> {};

TEST_P(TimestampCutoff, IsTheUtcReadingOfLocalMidnight) {
  datatest::LocalZone zone(GetParam().tz);
  EXPECT_EQ(archive::timestampCutoffText(GetParam().cutoff), GetParam().want);
  // The DATETIME text stays the local date's.
  EXPECT_EQ(archive::cutoffText(GetParam().cutoff).substr(11), "00:00:00");
}

INSTANTIATE_TEST_SUITE_P(
    Zones, TimestampCutoff,
    testing::Values(ZoneCase{"UTC", kCutoff, "2026-12-15 00:00:00"},
                    ZoneCase{"America/New_York", kCutoff, "2026-12-15 05:00:00"},
                    ZoneCase{"America/New_York", sys_days(year(2026) / 7 / 1), "2026-07-01 04:00:00"},
                    ZoneCase{"Asia/Shanghai", kCutoff, "2026-12-14 16:00:00"},
                    // Clocks went from 23:59:59 to 01:00 on 2018-11-04: the
                    // day began at the first instant after the gap.
                    ZoneCase{"America/Sao_Paulo", sys_days(year(2018) / 11 / 4), "2018-11-04 03:00:00"}),
    [](const auto& info) { return std::to_string(info.index); });

struct ModeCase {
  const char* name;
  archive::TableOutcome (*archive)(const archive::DbHandle&, base::SysTime);
};
struct Param {
  Flavour flavour;
  ModeCase mode;
};
void PrintTo(const Param& p, std::ostream* os) { *os << testsupport::flavourName(p.flavour) << "_" << p.mode.name; }

archive::TableOutcome chunked(const archive::DbHandle& db, base::SysTime cutoff) {
  archive::ChunkPlan plan;
  return archive::chunkOrders(db, cutoff, plan);
}
const ModeCase kModes[] = {{"Paged", archive::copyOrders}, {"Chunked", chunked}};

class TimestampColumn : public testing::TestWithParam<Param> {};

// A server and an archiver in New York, five hours behind UTC in December:
// local 20:00 and 23:59:59 on the 14th are before the local cutoff, though
// their UTC readings (01:00 and 04:59:59 on the 15th) are not before the
// DATETIME text.
TEST_P(TimestampColumn, IsCutAtTheLocalCutoffInstant) {
  PrivateServer server(GetParam().flavour, std::string("ts-cutoff-") + GetParam().mode.name, "TZ=America/New_York");
  datatest::LocalZone zone("America/New_York");
  TestDatabase db(server.server(), "tscut");
  for (const char* table : {"orders", "orders_copy1"})
    db.admin().exec("ALTER TABLE " + std::string(table) + " MODIFY create_time timestamp NULL DEFAULT NULL");
  db.admin().exec(testsupport::insertFullOrders("orders", "seq", "'2026-12-01 00:00:00'", "seq_1_to_5"));
  // In the admin session's zone, the server's own: New York.
  const char* local[] = {"2026-12-14 12:00:00", "2026-12-14 20:00:00", "2026-12-14 23:59:59", "2026-12-15 00:00:00",
                         "2026-12-15 03:00:00"};
  for (int key = 1; key <= 5; ++key)
    db.admin().exec("UPDATE orders SET create_time = '" + std::string(local[key - 1]) +
                    "' WHERE orders_id = " + std::to_string(key));
  // The server decides, in the local zone, which rows lie before the cutoff.
  const auto before = testsupport::Snapshot::take(db.admin(), kCutoffText);
  ASSERT_EQ(before.oldRows(), 3u);

  auto pool = client::Pool::open(db.connectionString());
  ASSERT_TRUE(pool.ok()) << pool.message();
  archive::DbHandle handle(pool.value(), db.name(), stmtlog::Level::Info);
  for (int run = 0; run < 2; ++run) {  // the archive, then a clean follow-up
    SCOPED_TRACE(run);
    testsupport::StdoutCapture capture;
    archive::TableOutcome outcome = GetParam().mode.archive(handle, kCutoff);
    const std::string out = capture.take();
    EXPECT_EQ(outcome.copied, run == 0 ? 3u : 0u) << out;
    EXPECT_FALSE(outcome.left) << out;
    // The lines show the local cutoff; the statements bind the UTC reading.
    if (run == 0) {
      EXPECT_TRUE(contains(out, "timeNow: " + kCutoffText + " ,orders count: 3,")) << out;
      EXPECT_TRUE(contains(out, "create_time < '2026-12-15 05:00:00'")) << out;
    }
  }
  pool.value()->close();
  EXPECT_EQ(db.admin().scalar("SELECT GROUP_CONCAT(orders_id ORDER BY orders_id) FROM orders"), "4,5");
  auto report = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
  EXPECT_TRUE(report.holds()) << report.summary();
  EXPECT_EQ(report.archived, 3);
}

std::vector<Param> params() {
  std::vector<Param> all;
  for (Flavour f : testsupport::allFlavours())
    for (const ModeCase& m : kModes) all.push_back({f, m});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Cases, TimestampColumn, testing::ValuesIn(params()), [](const auto& info) {
  return testsupport::flavourName(info.param.flavour) + "_" + info.param.mode.name;
});

}  // namespace
