// The checker's reads: a read that the server breaks off must fail loudly.
// Taken as an empty result, it made every archived row of a copy table look
// lost.
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/sandbox.h"

namespace {

TEST(AdminReads, AReadBrokenOffMidResultThrowsInsteadOfLookingEmpty) {
  testsupport::TestDatabase db(testsupport::Flavour::MariaDB, "adminread");
  // The statement is accepted and its columns sent; the error of row 500
  // (two rows from the subquery) comes only while the rows are read.
  const std::string broken =
      "SELECT s.seq, (SELECT t.seq FROM seq_1_to_2 t WHERE t.seq + 498 <= s.seq) FROM seq_1_to_1000 s";
  try {
    auto rows = db.admin().rows(broken);
    FAIL() << "read " << rows.size() << " rows";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Subquery returns more than 1 row"), std::string::npos) << e.what();
  }
  // The connection stays usable, and an empty table still reads as empty.
  EXPECT_EQ(db.admin().rows("SELECT * FROM orders_copy1").size(), 0u);
  EXPECT_EQ(db.admin().rows("SELECT seq FROM seq_1_to_3").size(), 3u);
}

}  // namespace
