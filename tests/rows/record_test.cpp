// Record types: table names, zero start, and CopyStruct.
#include "records/record.h"

#include <gtest/gtest.h>

#include <string>

#include "records/cash_out.h"
#include "records/disc_spinning_record.h"
#include "records/orders.h"
#include "records/pay_details.h"
#include "records/user_money_details.h"
#include "fill.h"

namespace {

TEST(RecordTest, TableNames) {
  const std::pair<std::string_view, std::string_view> names[] = {
      {records::Orders::TableName(), "orders"},
      {records::OrdersCopy1::TableName(), "orders_copy1"},
      {records::PayDetails::TableName(), "pay_details"},
      {records::PayDetailsCopy1::TableName(), "pay_details_copy1"},
      {records::UserMoneyDetails::TableName(), "user_money_details"},
      {records::UserMoneyDetailsCopy1::TableName(), "user_money_details_copy1"},
      {records::DiscSpinningRecord::TableName(), "disc_spinning_record"},
      {records::DiscSpinningRecordCopy1::TableName(), "disc_spinning_record_copy1"},
      {records::CashOut::TableName(), "cash_out"},
      {records::CashOutCopy1::TableName(), "cash_out_copy1"},
  };
  for (const auto& [got, want] : names) EXPECT_EQ(got, want);
}

// Holds no state; it only lets the tests below run once for each table type in the list.
template <class Table>
class PairTest : public ::testing::Test {};
using Pairs = ::testing::Types<records::OrdersTable, records::PayDetailsTable, records::UserMoneyDetailsTable,
                               records::DiscSpinningRecordTable, records::CashOutTable>;
TYPED_TEST_SUITE(PairTest, Pairs);

// Source and Copy share one Fields type, so the same comparison works across the two records. The
// steps build on each other: dst is reused, so that each copy must also replace what the one
// before left there.
TYPED_TEST(PairTest, CopyStructCopiesEveryFieldKeyAndZerosIncluded) {
  using Source = typename TypeParam::Source;
  using Copy = typename TypeParam::Copy;
  using Fields = typename Source::Fields;

  const Source zero{};
  const Fields blank{};
  ASSERT_TRUE(datatest::sameFields<Fields>(zero, blank)) << "records start at zero";

  Source src;
  // Fields need differing values here, since a copy that swapped two equal ones would still pass.
  datatest::fillDistinct<Fields>(src, 1);
  Copy dst;
  records::CopyStruct(src, dst);
  EXPECT_TRUE(datatest::sameFields<Fields>(src, dst));

  // NULLs go with the fields, on every field.
  for (size_t f = 0; f < Fields::fields().size(); ++f) records::setNull<Fields>(src, f);
  // dst already holds these values without NULLs, so this copy must add a mark on every field.
  records::CopyStruct(src, dst);
  EXPECT_EQ(dst.nulls.count(), Fields::fields().size());
  EXPECT_TRUE(datatest::sameFields<Fields>(src, dst));

  // Zero values overwrite what the copy held before, its NULLs included.
  records::CopyStruct(zero, dst);
  // A copy that skipped zero values would leave the earlier ones in place and fail here.
  EXPECT_TRUE(datatest::sameFields<Fields>(zero, dst));
  EXPECT_FALSE(dst.nulls.any());
}

TEST(RecordTest, ResetFieldsZeroesEveryFieldAndForgetsItsNulls) {
  records::CashOut rec;
  datatest::fillDistinct<records::CashOutFields>(rec, 2);
  // Fields are numbered from zero in declared order: 3 is money and 21 is update_time, as the
  // checks by name below confirm.
  records::setNull<records::CashOutFields>(rec, 3);
  records::setNull<records::CashOutFields>(rec, 21);
  EXPECT_TRUE(records::isNull(rec, "money"));
  EXPECT_TRUE(records::isNull(rec, "update_time"));
  EXPECT_FALSE(records::isNull(rec, "rate"));
  // An unknown column name gives false rather than an error, so a misspelt name looks like a field
  // that is not NULL.
  EXPECT_FALSE(records::isNull(rec, "not_a_column"));
  records::resetFields<records::CashOutFields>(rec);
  // Comparing with a fresh record covers the NULL marks as well as the values, since sameFields
  // tells a NULL from a zero.
  EXPECT_TRUE(datatest::sameFields<records::CashOutFields>(rec, records::CashOut{}));
  EXPECT_EQ(rec.Rate.text, "0");
}

// A NULL field is not the same as a zero one: the records compare them apart.
TEST(RecordTest, ANullFieldDiffersFromItsZeroValue) {
  records::Orders a, b;
  EXPECT_TRUE(datatest::sameFields<records::OrdersFields>(a, b));
  // Only the mark is set. UserId is zero in both records, so the mark alone makes them differ.
  records::setNull<records::OrdersFields>(b, records::fieldIndex<records::OrdersFields>("user_id"));
  EXPECT_EQ(a.UserId, b.UserId);
  EXPECT_FALSE(datatest::sameFields<records::OrdersFields>(a, b));
  // Clearing the mark is enough to make the records equal again; no value has to be restored.
  b.nulls.set(records::fieldIndex<records::OrdersFields>("user_id"), false);
  EXPECT_TRUE(datatest::sameFields<records::OrdersFields>(a, b));
}

// The table type decides which field is the time column: CreateAt for cash_out and CreateTime for
// orders. The other time field is set to "other" so that a wrong pick shows. The text comes back
// unchanged, whether it is written with a space or with a T.
TEST(RecordTest, TimeTextIsTheTimeColumnsField) {
  records::CashOut cash;
  cash.CreateAt = "2025-10-20 13:45:00";
  cash.UpdateTime = "other";
  EXPECT_EQ(records::timeText<records::CashOutTable>(cash), "2025-10-20 13:45:00");
  records::Orders order;
  order.CreateTime = "2025-10-20T13:45:00Z";
  order.PayTime = "other";
  EXPECT_EQ(records::timeText<records::OrdersTable>(order), "2025-10-20T13:45:00Z");
}

}  // namespace
