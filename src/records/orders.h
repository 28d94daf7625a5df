// Paid orders: one row of `orders` or of its archive copy `orders_copy1`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "records/record.h"

namespace records {

struct OrdersFields {
  using Fields = OrdersFields;
  // Has to be constexpr: validTable and InsertBuilder evaluate the field list at compile time.
  static constexpr std::span<const Field<OrdersFields>> fields();

  int64_t OrdersId = 0;
  std::string OrdersNo;
  std::string TradeNo;
  int64_t UserId = 0;
  int64_t CourseId = 0;
  // Starts as the text "0", not as an empty text, so a record that was never read still binds a
  // number.
  Decimal PayMoney;
  int64_t PayWay = 0;
  int64_t Status = 0;
  std::string CreateTime;
  std::string RefundContent;
  int64_t OrdersType = 0;
  int64_t VipNameType = 0;
  int64_t CourseDetailsId = 0;
  std::string CourseDetailsIds;
  Decimal QdMoney;
  int64_t SysUserId = 0;
  Decimal OneMoney;
  int64_t OneUserId = 0;
  Decimal TwoMoney;
  int64_t TwoUserId = 0;
  std::string PayTime;
  int64_t IsValid = 0;
  std::string AlipayUid;
  std::string AlipayPayCount;
  Decimal PayDiamond;
  // The one 32-bit integer in this struct: a column value above 2147483647 fails the read as out
  // of range rather than being cut. The insert widens it to int64.
  int32_t Diamond = 0;

  NullSet nulls;  // which of the fields above hold NULL
};

// 26 entries, of the 64 that NullSet can track. The insert keeps this order but moves `orders_id`
// from index 0 to the end. At 26 values a record, a page can bind at most 2520 records: 2520 * 26
// = 65520, and one more would pass kMaxParams.
inline constexpr Field<OrdersFields> kOrdersFields[] = {
    {"orders_id", &OrdersFields::OrdersId},
    {"orders_no", &OrdersFields::OrdersNo},
    {"trade_no", &OrdersFields::TradeNo},
    {"user_id", &OrdersFields::UserId},
    {"course_id", &OrdersFields::CourseId},
    {"pay_money", &OrdersFields::PayMoney},
    {"pay_way", &OrdersFields::PayWay},
    {"status", &OrdersFields::Status},
    {"create_time", &OrdersFields::CreateTime},
    {"refund_content", &OrdersFields::RefundContent},
    {"orders_type", &OrdersFields::OrdersType},
    {"vip_name_type", &OrdersFields::VipNameType},
    {"course_details_id", &OrdersFields::CourseDetailsId},
    {"course_details_ids", &OrdersFields::CourseDetailsIds},
    {"qd_money", &OrdersFields::QdMoney},
    {"sys_user_id", &OrdersFields::SysUserId},
    {"one_money", &OrdersFields::OneMoney},
    {"one_user_id", &OrdersFields::OneUserId},
    {"two_money", &OrdersFields::TwoMoney},
    {"two_user_id", &OrdersFields::TwoUserId},
    {"pay_time", &OrdersFields::PayTime},
    {"is_valid", &OrdersFields::IsValid},
    {"alipay_uid", &OrdersFields::AlipayUid},
    {"alipay_pay_count", &OrdersFields::AlipayPayCount},
    {"pay_diamond", &OrdersFields::PayDiamond},
    {"diamond", &OrdersFields::Diamond},
};
constexpr std::span<const Field<OrdersFields>> OrdersFields::fields() { return kOrdersFields; }

struct Orders : OrdersFields {
  static constexpr std::string_view TableName() { return "orders"; }
};

struct OrdersCopy1 : OrdersFields {
  static constexpr std::string_view TableName() { return "orders_copy1"; }
};

struct OrdersTable {
  using Source = Orders;
  using Copy = OrdersCopy1;
  // Both names are looked up in the field list at compile time, so a misspelt column stops the
  // build. The key must be a 64-bit integer and the time column a std::string.
  static constexpr std::string_view keyColumn = "orders_id", timeColumn = "create_time";
};
static_assert(validTable<OrdersTable>());

}  // namespace records
