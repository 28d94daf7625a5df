// Movements of a user's balance: one row of `user_money_details` or of
// `user_money_details_copy1`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "records/record.h"

namespace records {

struct UserMoneyDetailsFields {
  using Fields = UserMoneyDetailsFields;
  static constexpr std::span<const Field<UserMoneyDetailsFields>> fields();

  int64_t Id = 0;
  int64_t UserId = 0;
  int64_t SysUserId = 0;
  int64_t ByUserId = 0;
  std::string Title;
  int64_t Classify = 0;
  int64_t Type = 0;
  int64_t State = 0;
  Decimal Money;
  std::string Content;
  int64_t MoneyType = 0;
  // timeText returns a reference to this string, so the result lives no longer than the record and
  // changes with it.
  std::string CreateTime;
  int64_t SourceId = 0;
  int64_t AwardCount = 0;

  // Part of the shared base, so CopyStruct carries the NULL marks over together with the values.
  NullSet nulls;  // which of the fields above hold NULL
};

// fieldIndex searches these entries in order and returns the first match, so a column may appear
// only once. `create_time` has index 11; inserting an entry before it shifts that index and its
// bit in `nulls`, so take indexes from fieldIndex rather than writing them out.
inline constexpr Field<UserMoneyDetailsFields> kUserMoneyDetailsFields[] = {
    {"id", &UserMoneyDetailsFields::Id},
    {"user_id", &UserMoneyDetailsFields::UserId},
    {"sys_user_id", &UserMoneyDetailsFields::SysUserId},
    {"by_user_id", &UserMoneyDetailsFields::ByUserId},
    {"title", &UserMoneyDetailsFields::Title},
    {"classify", &UserMoneyDetailsFields::Classify},
    {"type", &UserMoneyDetailsFields::Type},
    {"state", &UserMoneyDetailsFields::State},
    {"money", &UserMoneyDetailsFields::Money},
    {"content", &UserMoneyDetailsFields::Content},
    {"money_type", &UserMoneyDetailsFields::MoneyType},
    {"create_time", &UserMoneyDetailsFields::CreateTime},
    {"source_id", &UserMoneyDetailsFields::SourceId},
    {"award_count", &UserMoneyDetailsFields::AwardCount},
};
constexpr std::span<const Field<UserMoneyDetailsFields>> UserMoneyDetailsFields::fields() {
  return kUserMoneyDetailsFields;
}

// Differs from the copy type only in TableName(), yet is a distinct type: InsertBuilder::build
// takes a span of copies and does not accept source rows.
struct UserMoneyDetails : UserMoneyDetailsFields {
  static constexpr std::string_view TableName() { return "user_money_details"; }
};

struct UserMoneyDetailsCopy1 : UserMoneyDetailsFields {
  static constexpr std::string_view TableName() { return "user_money_details_copy1"; }
};

struct UserMoneyDetailsTable {
  using Source = UserMoneyDetails;
  using Copy = UserMoneyDetailsCopy1;
  static constexpr std::string_view keyColumn = "id", timeColumn = "create_time";
};
static_assert(validTable<UserMoneyDetailsTable>());

}  // namespace records
