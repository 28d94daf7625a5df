// Copies on servers set up in ways the shared servers must not be: a server
// whose zone has daylight-saving time, and one with a small packet limit.
#include <gtest/gtest.h>

#include <string>

#include "mover/chunked_archiver.h"

#include "fidelity_env.h"
#include "support/invariant.h"
#include "support/orders_rows.h"
#include "support/private_server.h"

namespace {

using namespace fidelity;
using testsupport::Expect;
using testsupport::Flavour;
using testsupport::PrivateServer;
using testsupport::TestDatabase;

class PrivateServerCopy : public testing::TestWithParam<Flavour> {};

// A text that a 64 KiB server sends whole in a row but whose insert does
// not fit.
constexpr int kLongText = 65400;

// On 2025-11-02 New York's clocks went from 01:59:59 EDT back to 01:00:00
// EST: 05:30 and 06:30 UTC both read 01:30 there. A TIMESTAMP copy must hold
// the same instant as its source; DATETIME values keep their digits.
TEST_P(PrivateServerCopy, TimestampsInTheRepeatedHourKeepTheirInstant) {
  PrivateServer server(GetParam(), "dst-zone", "TZ=America/New_York");
  TestDatabase db(server.server(), "dst");
  ASSERT_EQ(db.admin().scalar("SELECT @@system_time_zone"), "EST");
  db.admin().exec("ALTER TABLE orders MODIFY pay_time timestamp NULL DEFAULT NULL");
  db.admin().exec("ALTER TABLE orders_copy1 MODIFY pay_time timestamp NULL DEFAULT NULL");
  db.admin().exec(testsupport::insertFullOrders("orders", "seq", "'2025-11-02 01:30:00'", "seq_1_to_4"));
  struct {
    int key;
    const char* utc;  // pay_time
  } const rows[] = {
      {1, "2025-11-02 05:30:00"},  // 01:30 EDT, the first of the two
      {2, "2025-11-02 06:30:00"},  // 01:30 EST, the second
      {3, "2025-11-02 06:59:59"},
      {4, "2025-07-01 12:00:00"},  // summer, no ambiguity
  };
  db.admin().exec("SET time_zone = '+00:00'");
  for (const auto& r : rows) {
    db.admin().exec("UPDATE orders SET pay_time = '" + std::string(r.utc) + "' WHERE orders_id = " + std::to_string(r.key));
  }
  db.admin().exec("SET time_zone = DEFAULT");
  const auto before = testsupport::Snapshot::take(db.admin(), kCutoffText);

  const ArchiveRun run = archiveOrders(db);
  EXPECT_EQ(run.outcome.copied, 4u) << run.out;

  // Read back as UTC, each copy shows the instant its source held.
  db.admin().exec("SET time_zone = '+00:00'");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.utc);
    const std::string key = std::to_string(r.key);
    EXPECT_EQ(db.admin().scalar("SELECT pay_time FROM orders_copy1 WHERE orders_id = " + key), r.utc);
    // The DATETIME column kept its digits.
    EXPECT_EQ(db.admin().scalar("SELECT create_time FROM orders_copy1 WHERE orders_id = " + key), "2025-11-02 01:30:00");
  }
  db.admin().exec("SET time_zone = DEFAULT");
  auto report = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
  EXPECT_TRUE(report.holds()) << report.summary();
  EXPECT_EQ(report.archived, 4);
}

// A page of long texts against a 64 KiB packet limit: stored whole, in one
// transaction, as several inserts that each leave an entry.
TEST_P(PrivateServerCopy, APageOverThePacketLimitGoesAsSeveralInserts) {
  PrivateServer server(GetParam(), "small-packet", "SANDBOX_SERVER_OPTIONS=--max-allowed-packet=65536");
  TestDatabase db(server.server(), "packet");
  ASSERT_EQ(db.admin().scalar("SELECT @@GLOBAL.max_allowed_packet"), "65536");
  constexpr int kRows = 40;
  db.admin().exec("ALTER TABLE orders MODIFY refund_content text DEFAULT NULL");
  db.admin().exec("ALTER TABLE orders_copy1 MODIFY refund_content text DEFAULT NULL");
  db.admin().exec(testsupport::insertFullOrders("orders", "seq", "'2026-12-14 23:00:00' - INTERVAL seq MINUTE",
                                                "seq_1_to_" + std::to_string(kRows)));
  // About 8 KB per row, 320 KB for the page.
  db.admin().exec("UPDATE orders SET refund_content = CONCAT(REPEAT('long text ', 800), orders_id)");
  db.admin().exec("INSERT INTO orders (orders_no, create_time) VALUES ('kept', '2026-12-16 08:00:00')");
  const auto before = testsupport::Snapshot::take(db.admin(), kCutoffText);

  const ArchiveRun run = archiveOrders(db, true);
  EXPECT_FALSE(run.outcome.left) << run.out;
  EXPECT_EQ(run.outcome.copied, static_cast<uint64_t>(kRows)) << run.out;
  EXPECT_EQ(run.outcome.deleted, static_cast<uint64_t>(kRows)) << run.out;
  long inserts = 0, insertedRows = 0;
  for (const std::string& item : testsupport::outputItems(run.out)) {
    const auto at = item.find("] INSERT INTO `orders_copy1` ");
    if (item.rfind("[rows:", 0) != 0 || at == std::string::npos) continue;
    ++inserts;
    insertedRows += std::stol(item.substr(6, at - 6));
  }
  EXPECT_GE(inserts, 5) << run.out.substr(0, 2000);
  EXPECT_EQ(insertedRows, kRows);

  auto report = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
  EXPECT_TRUE(report.holds()) << report.summary();
  EXPECT_EQ(report.archived, kRows);
}

// One row whose copy alone would not fit a packet, though the server could
// send it: in paged mode it stays live and is named, the rest of its page,
// and of the table, archived in the same run; in chunked mode the server
// copies it with the others.
TEST_P(PrivateServerCopy, ARowOverThePacketLimitStaysAndTheOthersGo) {
  PrivateServer server(GetParam(), "small-packet-row", "SANDBOX_SERVER_OPTIONS=--max-allowed-packet=65536");
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "paged");
    TestDatabase db(server.server(), "oversize");
    constexpr int kRows = 1500;
    db.admin().exec("ALTER TABLE orders MODIFY refund_content text DEFAULT NULL");
    db.admin().exec("ALTER TABLE orders_copy1 MODIFY refund_content text DEFAULT NULL");
    db.admin().exec(testsupport::insertFullOrders("orders", "seq", "'2026-12-14 23:00:00' - INTERVAL seq MINUTE",
                                                  "seq_1_to_" + std::to_string(kRows)));
    // Read in one packet of under 64 KiB, but the insert of its copy (the
    // values and every parameter's type) would need more.
    db.admin().exec("UPDATE orders SET refund_content = REPEAT('x', " + std::to_string(kLongText) +
                    ") WHERE orders_id = 700");
    const auto before = testsupport::Snapshot::take(db.admin(), kCutoffText);

    ArchiveRun run;
    auto pool = client::Pool::open(db.connectionString());
    ASSERT_TRUE(pool.ok()) << pool.message();
    {
      const mover::DbHandle handle(pool.value(), db.name());
      testsupport::StdoutCapture capture;
      mover::ChunkPlan plan;
      run.outcome = chunked ? mover::chunkOrders(handle, kCutoff, plan) : mover::copyOrders(handle, kCutoff);
      run.out = capture.take();
    }
    pool.value()->close();
    if (chunked) {
      // The server copies the row itself: no packet carries it.
      EXPECT_FALSE(contains(run.out, "not archived")) << run.out.substr(0, 3000);
      EXPECT_FALSE(run.outcome.left);
      EXPECT_EQ(run.outcome.deleted, static_cast<uint64_t>(kRows)) << run.out.substr(0, 3000);
      EXPECT_EQ(db.admin().count("orders_copy1"), kRows);
      auto report = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
      EXPECT_TRUE(report.holds()) << report.summary();
      continue;
    }
    EXPECT_TRUE(contains(run.out, "orders: row 700 not archived: record 1 of the page for `orders_copy1` needs "))
        << run.out.substr(0, 3000);
    EXPECT_TRUE(run.outcome.left);
    EXPECT_EQ(run.outcome.deleted, static_cast<uint64_t>(kRows - 1)) << run.out.substr(0, 3000);
    EXPECT_EQ(db.admin().scalar("SELECT GROUP_CONCAT(orders_id) FROM orders"), "700");
    EXPECT_EQ(db.admin().count("orders_copy1"), kRows - 1);
    auto report = testsupport::checkInvariant(db.admin(), before, Expect::Partial);
    EXPECT_TRUE(report.holds()) << report.summary();
    EXPECT_EQ(report.archived, kRows - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Flavours, PrivateServerCopy, testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& p) { return testsupport::flavourName(p.param); });

}  // namespace
