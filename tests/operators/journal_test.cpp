// Lines fit for the journal: a value the servers send (the dry run's oldest
// time, a table's error) is shown escaped, so that it can neither end its
// line nor send a control sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "archive/dry_run.h"

namespace {

TEST(DryRunTable, ServerTextsAreEscaped) {
  archive::DryRunDatabase db;
  db.name = "shop";
  archive::DryRunTable orders;
  orders.table = "orders";
  orders.beforeCutoff = 3;
  orders.oldest = "2026-01-01\x1b[2J\nforged line\r\x07";
  orders.deleted = 3;
  archive::DryRunTable pay;
  pay.table = "pay_details";
  pay.error = "Error 1146 (42S02): no\x1b]0;title\x07 table\nforged";
  db.tables = {orders, pay};
  const std::string text = archive::formatDryRun(db, "2026-12-15 00:00:00");
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
  EXPECT_EQ(text.find("\nforged"), std::string::npos) << text;
  EXPECT_NE(text.find("2026-01-01\\x1b[2J\\nforged line\\r\\x07"), std::string::npos) << text;
  EXPECT_NE(text.find("error: Error 1146 (42S02): no\\x1b]0;title\\x07 table\\nforged\n"), std::string::npos) << text;
  // The heading, the header and one line per table.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
}

}  // namespace
