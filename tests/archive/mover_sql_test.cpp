// The texts the server compares copies with: every shared column but the
// key, NULL-safe, character columns as their bytes, names quoted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mover/mover_sql.h"

namespace {

TEST(MoverSql, ComparesEverySharedColumnButTheKey) {
  struct Case {
    const char* name;
    // True in a pair asks for the comparison as bytes. The key is left out whatever its case: "ID"
    // is skipped though the key is given as "id". With no other column, TRUE keeps the text after
    // AND valid.
    std::vector<mover::SharedColumn> shared;
    std::string equal;  // the comparison the checked delete joins on
  } cases[] = {
      {"numbers and times", {{"id", false}, {"money", false}, {"create_at", false}},
       "`t`.`money` <=> `t_copy1`.`money` AND `t`.`create_at` <=> `t_copy1`.`create_at`"},
      {"texts as their bytes", {{"ID", false}, {"name", true}},
       "CAST(`t`.`name` AS BINARY) <=> CAST(`t_copy1`.`name` AS BINARY)"},
      {"a backtick in a name", {{"id", false}, {"we`ird", false}}, "`t`.`we``ird` <=> `t_copy1`.`we``ird`"},
      {"only the key", {{"id", false}}, "TRUE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const mover::MoverSql sql = mover::moverSql({"t", "t_copy1", "id", "create_at"}, c.shared);
    // The comparison is part of the join, so a row whose copy differs is not deleted. Both ends of
    // the key range are included, but a row timed exactly at the cutoff stays.
    EXPECT_EQ(sql.checkedDelete, "DELETE `t` FROM `t` JOIN `t_copy1` ON `t_copy1`.`id` = `t`.`id` AND " + c.equal +
                                     " WHERE `t`.`id` >= ? AND `t`.`id` <= ? AND `t`.create_at < ?");
    // Here the comparison is a selected value, so differing copies are returned too, marked as
    // such.
    EXPECT_EQ(sql.copiesInRange, "SELECT `t_copy1`.`id`, " + c.equal +
                                     " FROM `t_copy1` JOIN `t` ON `t`.`id` = `t_copy1`.`id` WHERE `t_copy1`.`id` >= ? "
                                     "AND `t_copy1`.`id` <= ? FOR UPDATE");
  }
}

TEST(MoverSql, KeyListsHaveOnePlaceholderPerKey) {
  const mover::MoverSql sql = mover::moverSql({"t", "t_copy1", "id", "create_at"}, {});
  EXPECT_EQ(sql.removeCopies(3), "DELETE FROM `t_copy1` WHERE `id` IN (?,?,?)");
  // The key list appears twice, so two keys need four bound values.
  EXPECT_EQ(sql.removeCopiesOfLive(2),
            "DELETE FROM `t_copy1` WHERE `id` IN (?,?) AND `id` IN (SELECT `id` FROM `t` WHERE `id` IN (?,?))");
}

}  // namespace
