// Copies hold exactly what their sources held: a NULL stays NULL in every
// nullable column of the five tables, and DECIMAL columns widened to
// DECIMAL(30,8) and DECIMAL(65,30) keep every digit of their extremes. Each
// case runs the whole archive of a database of its own, paged (the daily
// run) and chunked, on both server flavours, and ends with the invariant.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "fidelity_env.h"
#include "support/archive_run.h"
#include "support/invariant.h"

namespace {

using namespace fidelity;
using testsupport::Expect;
using testsupport::Flavour;
using testsupport::TestDatabase;

// Old rows lie on 2026-12-10, recent ones on 2026-12-16.
constexpr const char* kOld = "'2026-12-10 10:00:00'";
constexpr const char* kRecent = "'2026-12-16 10:00:00'";

struct ValueCase {
  const char* name;
  std::vector<std::string> setup;  // {old} and {recent} stand for the two times
  // A value that the copy table must hold, checked as the server prints
  // it: a query of one value and the text it gives ("NULL" for NULL).
  std::vector<std::pair<std::string, std::string>> copies;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

// Every DECIMAL column of a table pair widened in both of its tables.
std::vector<std::string> widen(const std::string& table, const std::string& modify) {
  return {"ALTER TABLE `" + table + "` " + modify, "ALTER TABLE `" + table + "_copy1` " + modify};
}

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const std::string kMax65 = "99999999999999999999999999999999999.999999999999999999999999999999";
const std::string kMax30 = "9999999999999999999999.99999999";

const ValueCase kCases[] = {
    {"OnlyKeyAndTimeSet",
     {"INSERT INTO `orders` (`orders_id`, `create_time`) VALUES (1, {old}), (2, {old}), (3, {recent})",
      "INSERT INTO `pay_details` (`id`, `create_time`) VALUES (1, {old}), (2, {old}), (3, {recent})",
      "INSERT INTO `user_money_details` (`id`, `create_time`) VALUES (1, {old}), (2, {old}), (3, {recent})",
      "INSERT INTO `disc_spinning_record` (`id`, `create_time`) VALUES (1, {old}), (2, {old}), (3, {recent})",
      // withdraw_type has a default of 0: NULL is set explicitly.
      "INSERT INTO `cash_out` (`id`, `create_at`, `withdraw_type`) VALUES (1, {old}, NULL), (2, {old}, NULL), "
      "(3, {recent}, NULL)"},
     {{"SELECT `pay_money` FROM `orders_copy1` WHERE `orders_id` = 1", "NULL"},
      {"SELECT `update_time` FROM `cash_out_copy1` WHERE `id` = 2", "NULL"},
      {"SELECT COUNT(*) FROM `cash_out_copy1` WHERE `withdraw_type` IS NULL AND `rate` IS NULL", "2"}}},
    // Over more than one page and chunk, every column NULL in every other
    // row and a value (zero and the empty text among them) in the others.
    {"NullsAmongValues",
     {"INSERT INTO `orders` SELECT seq, IF(seq % 2, NULL, CONCAT('NO', seq)), IF(seq % 2, NULL, ''), "
      "IF(seq % 2, NULL, 0), IF(seq % 2, NULL, seq), IF(seq % 2, NULL, 0.00), IF(seq % 2, NULL, 1), "
      "IF(seq % 2, NULL, 0), {old} - INTERVAL seq SECOND, IF(seq % 2, NULL, 'r'), IF(seq % 2, NULL, 2), "
      "IF(seq % 2, NULL, 3), IF(seq % 2, NULL, 4), IF(seq % 2, NULL, '1,2'), IF(seq % 2, NULL, 99999999.99), "
      "IF(seq % 2, NULL, 5), IF(seq % 2, NULL, -0.01), IF(seq % 2, NULL, 6), IF(seq % 2, NULL, 0.10), "
      "IF(seq % 2, NULL, 7), IF(seq % 2, NULL, {old}), IF(seq % 2, NULL, 1), IF(seq % 2, NULL, 'u'), "
      "IF(seq % 2, NULL, '3'), IF(seq % 2, NULL, 12.34), IF(seq % 2, NULL, 0) FROM seq_1_to_1300",
      "INSERT INTO `cash_out` SELECT seq, {old} - INTERVAL seq SECOND, IF(seq % 2, NULL, b'1'), "
      "IF(seq % 2, NULL, '10.50'), IF(seq % 2, NULL, ''), IF(seq % 2, NULL, 'R'), IF(seq % 2, NULL, -7), "
      "IF(seq % 2, NULL, 'z'), IF(seq % 2, NULL, 'n'), IF(seq % 2, NULL, 'b'), IF(seq % 2, NULL, 'p'), "
      "IF(seq % 2, NULL, 'c'), IF(seq % 2, NULL, 'br'), IF(seq % 2, NULL, 'ON'), IF(seq % 2, NULL, -1), "
      "IF(seq % 2, NULL, 'why'), IF(seq % 2, NULL, 0.00), IF(seq % 2, NULL, 8), IF(seq % 2, NULL, 2), "
      "IF(seq % 2, NULL, 0), IF(seq % 2, NULL, 1), IF(seq % 2, NULL, {old}) FROM seq_1_to_1300"},
     {{"SELECT COUNT(*) FROM `orders_copy1` WHERE `user_id` IS NULL", "650"},
      {"SELECT COUNT(*) FROM `cash_out_copy1` WHERE `update_time` IS NULL", "650"}}},
    {"WideDecimalExtremes",
     concat({widen("orders",
                   "MODIFY `pay_money` DECIMAL(30,8), MODIFY `qd_money` DECIMAL(65,30), "
                   "MODIFY `one_money` DECIMAL(65,30), MODIFY `two_money` DECIMAL(30,8)"),
             widen("pay_details", "MODIFY `pay_diamond` DECIMAL(65,30)"),
             widen("user_money_details", "MODIFY `money` DECIMAL(30,8)"),
             widen("cash_out", "MODIFY `rate` DECIMAL(65,30)"),
             {"INSERT INTO `orders` (`orders_id`, `create_time`, `pay_money`, `qd_money`, `one_money`, `two_money`) "
              "VALUES (1, {old}, 1234567890123456789.12345678, " + kMax65 + ", -" + kMax65 + ", " + kMax30 + "), "
              "(2, {old}, -" + kMax30 + ", 0.000000000000000000000000000001, -0.000000000000000000000000000001, "
              "0.00000000), (3, {old}, 0.00000001, 0, NULL, -0.00000001), (4, {recent}, 1.5, 2.5, 3.5, 4.5)",
              "INSERT INTO `pay_details` (`id`, `create_time`, `pay_diamond`) VALUES (1, {old}, " + kMax65 + "), "
              "(2, {old}, -0.333333333333333333333333333333), (3, {old}, 0), (4, {old}, NULL)",
              "INSERT INTO `user_money_details` (`id`, `create_time`, `money`) VALUES (1, {old}, " + kMax30 + "), "
              "(2, {old}, -" + kMax30 + "), (3, {old}, 0.00000001)",
              "INSERT INTO `cash_out` (`id`, `create_at`, `rate`) VALUES (1, {old}, " + kMax65 + "), "
              "(2, {old}, -" + kMax65 + "), (3, {old}, 0.000000000000000000000000000000)"}}),
     {{"SELECT `pay_money` FROM `orders_copy1` WHERE `orders_id` = 1", "1234567890123456789.12345678"},
      {"SELECT `qd_money` FROM `orders_copy1` WHERE `orders_id` = 1", kMax65},
      {"SELECT `one_money` FROM `orders_copy1` WHERE `orders_id` = 1", "-" + kMax65},
      {"SELECT `two_money` FROM `orders_copy1` WHERE `orders_id` = 2", "0.00000000"},
      {"SELECT `one_money` FROM `orders_copy1` WHERE `orders_id` = 3", "NULL"},
      {"SELECT `pay_diamond` FROM `pay_details_copy1` WHERE `id` = 2", "-0.333333333333333333333333333333"},
      {"SELECT `money` FROM `user_money_details_copy1` WHERE `id` = 2", "-" + kMax30},
      {"SELECT `rate` FROM `cash_out_copy1` WHERE `id` = 3", "0.000000000000000000000000000000"}}},
};

std::string withTimes(std::string sql) {
  for (auto [hole, value] : {std::pair{"{old}", kOld}, std::pair{"{recent}", kRecent}}) {
    const std::string h = hole;
    for (size_t at; (at = sql.find(h)) != std::string::npos;) sql.replace(at, h.size(), value);
  }
  return sql;
}

// One archive run over `db` in this process, every statement logged as in
// debug mode; `chunked` selects the chunked mode.
testsupport::InProcessRun archiveAll(TestDatabase& db, bool chunked) {
  return testsupport::runArchiveOver(
      testsupport::configYaml(db.server(), {db.name()}) + (chunked ? "  archive:\n    mode: chunked\n" : ""),
      db.connectionString(), db.name(), "", stmtlog::Level::Info);
}

class ExactValues : public testing::TestWithParam<std::tuple<Flavour, bool, ValueCase>> {};

TEST_P(ExactValues, EveryCopyEqualsItsSourceColumnForColumn) {
  const auto& [flavour, chunked, c] = GetParam();
  TestDatabase db(flavour, "exact");
  for (const std::string& sql : c.setup) db.admin().exec(withTimes(sql));
  const auto before = testsupport::Snapshot::take(db.admin(), kCutoffText);
  ASSERT_GT(before.oldRows(), 0u);

  const auto run = archiveAll(db, chunked);
  EXPECT_FALSE(run.outcome.leftRows()) << run.out;
  EXPECT_EQ(run.out.find("Scan error"), std::string::npos) << run.out;

  const auto report = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
  EXPECT_TRUE(report.holds()) << report.summary();
  EXPECT_EQ(report.archived, static_cast<long>(before.oldRows())) << report.summary();
  for (const auto& [query, want] : c.copies) {
    const auto rows = db.admin().rows(query);
    ASSERT_EQ(rows.size(), 1u) << query;
    EXPECT_EQ(rows[0][0].value_or("NULL"), want) << query;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExactValues,
                         testing::Combine(testing::ValuesIn(testsupport::allFlavours()), testing::Bool(),
                                          testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           return testsupport::flavourName(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_Chunked_" : "_Paged_") + std::get<2>(info.param).name;
                         });

class NullInTheLog : public testing::TestWithParam<std::tuple<Flavour, bool>> {};

// The statement log shows a NULL as NULL where it shows a value: the paged
// insert of rows with only their key and time set. (The chunked mode's
// copies are made by the server from the rows as stored: its log shows keys,
// no value.)
TEST_P(NullInTheLog, TheInsertShowsNullForEveryNullColumn) {
  const auto& [flavour, chunked] = GetParam();
  TestDatabase db(flavour, "exact");
  for (const std::string& sql : kCases[0].setup) db.admin().exec(withTimes(sql));
  const auto run = archiveAll(db, chunked);
  EXPECT_FALSE(run.outcome.leftRows()) << run.out;
  // orders: 25 columns, create_time the 8th, then the key.
  std::string group = "(";
  for (int i = 1; i <= 25; ++i) group += i == 8 ? "'2026-12-10 10:00:00'," : "NULL,";
  EXPECT_NE(run.out.find("INSERT INTO `orders_copy1` "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(group + "1),"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Modes, NullInTheLog,
                         testing::Combine(testing::ValuesIn(testsupport::allFlavours()), testing::Values(false)),
                         [](const auto& info) {
                           return testsupport::flavourName(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_Chunked" : "_Paged");
                         });

}  // namespace
