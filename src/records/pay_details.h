// Payment records: one row of `pay_details` or of `pay_details_copy1`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "records/record.h"

namespace records {

struct PayDetailsFields {
  using Fields = PayDetailsFields;
  static constexpr std::span<const Field<PayDetailsFields>> fields();

  int64_t Id = 0;
  int64_t Classify = 0;
  std::string TradeNo;
  // A double here, whereas the amounts in `orders` are Decimal: the number is kept but not its
  // trailing zeros, so 10.50 is held as 10.5.
  double Money = 0;
  int64_t UserId = 0;
  int64_t State = 0;
  std::string CreateTime;
  std::string PayTime;
  int64_t Type = 0;
  std::string Remark;
  // Text, so leading zeros in a string column survive the copy; an integer field would drop them.
  std::string OrderId;
  std::string ProductId;
  Decimal PayDiamond;
  int64_t Diamond = 0;
  std::string ThirdOrderNo;

  NullSet nulls;  // which of the fields above hold NULL
};

// Each record binds 15 values, so a page of 4369 records makes exactly 65535 and is still
// accepted, while one more record is refused. Adding a field lowers that ceiling.
inline constexpr Field<PayDetailsFields> kPayDetailsFields[] = {
    {"id", &PayDetailsFields::Id},
    {"classify", &PayDetailsFields::Classify},
    {"trade_no", &PayDetailsFields::TradeNo},
    {"money", &PayDetailsFields::Money},
    {"user_id", &PayDetailsFields::UserId},
    {"state", &PayDetailsFields::State},
    {"create_time", &PayDetailsFields::CreateTime},
    {"pay_time", &PayDetailsFields::PayTime},
    {"type", &PayDetailsFields::Type},
    {"remark", &PayDetailsFields::Remark},
    {"order_id", &PayDetailsFields::OrderId},
    {"product_id", &PayDetailsFields::ProductId},
    {"pay_diamond", &PayDetailsFields::PayDiamond},
    {"diamond", &PayDetailsFields::Diamond},
    {"third_order_no", &PayDetailsFields::ThirdOrderNo},
};
constexpr std::span<const Field<PayDetailsFields>> PayDetailsFields::fields() { return kPayDetailsFields; }

struct PayDetails : PayDetailsFields {
  static constexpr std::string_view TableName() { return "pay_details"; }
};

struct PayDetailsCopy1 : PayDetailsFields {
  static constexpr std::string_view TableName() { return "pay_details_copy1"; }
};

// Ties the pair together for templates such as InsertBuilder, which takes the copy type, the key
// column and, through the copy type, the field list from here.
struct PayDetailsTable {
  using Source = PayDetails;
  using Copy = PayDetailsCopy1;
  static constexpr std::string_view keyColumn = "id", timeColumn = "create_time";
};
static_assert(validTable<PayDetailsTable>());

}  // namespace records
