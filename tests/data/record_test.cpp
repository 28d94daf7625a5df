// Record types: table names, zero start, and CopyStruct.
#include "data/record.h"

#include <gtest/gtest.h>

#include <string>

#include "data/cash_out.h"
#include "data/disc_spinning_record.h"
#include "data/orders.h"
#include "data/pay_details.h"
#include "data/user_money_details.h"
#include "fill.h"

namespace {

TEST(RecordTest, TableNames) {
  const std::pair<std::string_view, std::string_view> names[] = {
      {data::Orders::TableName(), "orders"},
      {data::OrdersCopy1::TableName(), "orders_copy1"},
      {data::PayDetails::TableName(), "pay_details"},
      {data::PayDetailsCopy1::TableName(), "pay_details_copy1"},
      {data::UserMoneyDetails::TableName(), "user_money_details"},
      {data::UserMoneyDetailsCopy1::TableName(), "user_money_details_copy1"},
      {data::DiscSpinningRecord::TableName(), "disc_spinning_record"},
      {data::DiscSpinningRecordCopy1::TableName(), "disc_spinning_record_copy1"},
      {data::CashOut::TableName(), "cash_out"},
      {data::CashOutCopy1::TableName(), "cash_out_copy1"},
  };
  for (const auto& [got, want] : names) EXPECT_EQ(got, want);
}

template <class Table>
class PairTest : public ::testing::Test {};
using Pairs = ::testing::Types<data::OrdersTable, data::PayDetailsTable, data::UserMoneyDetailsTable,
                               data::DiscSpinningRecordTable, data::CashOutTable>;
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
  data::CopyStruct(src, dst);
  EXPECT_TRUE(datatest::sameFields<Fields>(src, dst));

  // Zero values overwrite what the copy held before.
  data::CopyStruct(zero, dst);
  EXPECT_TRUE(datatest::sameFields<Fields>(zero, dst));
}

TEST(RecordTest, ResetFieldsZeroesEveryField) {
  data::CashOut rec;
  datatest::fillDistinct<data::CashOutFields>(rec, 2);
  data::resetFields<data::CashOutFields>(rec);
  EXPECT_TRUE(datatest::sameFields<data::CashOutFields>(rec, data::CashOut{}));
}

TEST(RecordTest, TimeTextIsTheTimeColumnsField) {
  data::CashOut cash;
  cash.CreateAt = "2025-10-20 13:45:00";
  cash.UpdateTime = "other";
  EXPECT_EQ(data::timeText<data::CashOutTable>(cash), "2025-10-20 13:45:00");
  data::Orders order;
  order.CreateTime = "2025-10-20T13:45:00Z";
  order.PayTime = "other";
  EXPECT_EQ(data::timeText<data::OrdersTable>(order), "2025-10-20T13:45:00Z");
}

}  // namespace
