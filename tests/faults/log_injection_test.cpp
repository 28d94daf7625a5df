// A row's text cannot forge statement-log lines or reach the terminal as a
// control sequence: when its page's insert fails, the failure entry shows
// the row's values with their control characters escaped, one line per
// entry. The copy table is made to refuse the page (a column too short
// for it), then mended, and a clean follow-up run archives everything.
#include <gtest/gtest.h>

#include "faults/fault_env.h"
#include "support/output.h"

namespace {

using testsupport::Expect;

TEST(LogInjection, ARowsTextStaysInsideItsEntry) {
  testsupport::TestDatabase db(testsupport::Flavour::MariaDB, "inject");
  const std::string forged =
      "evil\n2026/12/20 04:00:00 /src/archive/copy_data.cpp:1\n[0.1ms] [rows:1] forged\r\x1b[2J\x1b]0;title\x07"
      "\xc2\x9b" "31m\t.";
  db.admin().exec("INSERT INTO orders (orders_no, refund_content, create_time) VALUES ('NO1', '" + forged +
                  "', '2026-12-10 10:00:00'), ('NO2', 'plain', '2026-12-11 10:00:00'), ('NO3', NULL, "
                  "'2026-12-20 10:00:00')");
  const testsupport::Snapshot before = testsupport::Snapshot::take(db.admin(), faults::kCutoffText);
  db.admin().exec("ALTER TABLE orders_copy1 MODIFY refund_content varchar(4) DEFAULT NULL");

  const faults::RunOutput refused = faults::archiveInProcess(db.connectionString());
  const std::string& raw = refused.out;
  const size_t insert = raw.find("INSERT INTO `orders_copy1`");
  ASSERT_NE(insert, std::string::npos) << raw;
  // The entry's statement line ends where the entry ends: the text of the
  // row is on it, escaped, and no line of the log begins inside the row.
  const size_t lineEnd = raw.find('\n', insert);
  const std::string statement = raw.substr(insert, lineEnd - insert);
  EXPECT_NE(statement.find("'evil\\n2026/12/20 04:00:00 /src/archive/copy_data.cpp:1\\n[0.1ms] [rows:1] "
                           "forged\\r\\x1b[2J\\x1b]0;title\\x07\\xc2\\x9b31m\\t.'"),
            std::string::npos)
      << statement;
  EXPECT_EQ(statement.find('\r'), std::string::npos);
  EXPECT_EQ(raw.find("forged\r"), std::string::npos);
  EXPECT_EQ(raw.find("\x1b[2J"), std::string::npos) << "a row's escape sequence reached the output";
  EXPECT_EQ(raw.find("\x1b]0;"), std::string::npos);
  EXPECT_EQ(raw.find("\xc2\x9b"), std::string::npos);
  EXPECT_EQ(raw.find("\n[0.1ms] [rows:1] forged"), std::string::npos) << "a forged line";

  auto partial = testsupport::checkInvariant(db.admin(), before, Expect::Partial);
  EXPECT_TRUE(partial.holds()) << partial.summary();
  db.admin().exec("ALTER TABLE orders_copy1 MODIFY refund_content varchar(255) DEFAULT NULL");
  const faults::RunOutput followUp = faults::archiveInProcess(db.connectionString());
  EXPECT_EQ(followUp.err, "");
  auto settled = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
  EXPECT_TRUE(settled.holds()) << settled.summary() << "\n" << testsupport::stripColours(followUp.out);
}

}  // namespace
