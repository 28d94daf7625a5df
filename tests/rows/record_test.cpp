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

template <class Table>
class PairTest : public ::testing::Test {};
using Pairs = ::testing::Types<records::OrdersTable, records::PayDetailsTable, records::UserMoneyDetailsTable,
                               records::DiscSpinningRecordTable, records::CashOutTable>;
TYPED_TEST_SUITE(PairTest, Pairs);

TYPED_TEST(PairTest, CopyStructCopiesEveryFieldKeyAndZerosIncluded) {
  using Source = typename TypeParam::Source;
  using Copy = typename TypeParam::Copy;
  using Fields = typename Source::Fields;

  const Source zero{};
  const Fields blank{};
  ASSERT_TRUE(datatest::sameFields<Fields>(zero, blank)) << "records start at zero";

  Source src;
  datatest::fillDistinct<Fields>(src, 1);
  Copy dst;
  records::CopyStruct(src, dst);
  EXPECT_TRUE(datatest::sameFields<Fields>(src, dst));

  // Zero values overwrite what the copy held before.
  records::CopyStruct(zero, dst);
  EXPECT_TRUE(datatest::sameFields<Fields>(zero, dst));
}

TEST(RecordTest, ResetFieldsZeroesEveryField) {
  records::CashOut rec;
  datatest::fillDistinct<records::CashOutFields>(rec, 2);
  records::resetFields<records::CashOutFields>(rec);
  EXPECT_TRUE(datatest::sameFields<records::CashOutFields>(rec, records::CashOut{}));
}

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
