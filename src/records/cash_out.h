// Cash-out requests: one row of `cash_out` or of `cash_out_copy1`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "records/record.h"

namespace records {

struct CashOutFields {
  using Fields = CashOutFields;
  static constexpr std::span<const Field<CashOutFields>> fields();

  uint64_t ID = 0;            // id of the cash-out request; bigint, auto-increment
  std::string CreateAt;       // time of the request; varchar(191)
  int64_t IsOut = 0;          // whether the money was transferred; bit(1)
  std::string Money;          // amount; varchar(191)
  std::string OutAt;          // time of the transfer; varchar(191)
  std::string RelationID;     // member number; varchar(191)
  int64_t UserID = 0;         // user id; bigint
  std::string Zhifubao;       // Alipay account; varchar(191)
  std::string ZhifubaoName;   // name on the Alipay account; varchar(64)
  std::string BankName;       // bank name; varchar(64)
  std::string Province;       // province; varchar(64)
  std::string City;           // city; varchar(64)
  std::string BankBranch;     // branch that holds the account; varchar(64)
  std::string OrderNumber;    // order number; varchar(191)
  int64_t State = 0;          // 0 awaiting transfer, 1 succeeded, -1 refunded,
                              // 3 awaiting second review, 4 started by a scheduled task
  std::string Refund;         // reason; varchar(1000)
  Decimal Rate;               // fee; decimal(10,2)
  int64_t SysUserID = 0;      // id of the agent user; bigint
  int64_t UserType = 0;       // 1 cash-out by a user, 2 by an agent
  int64_t WithdrawType = 0;   // 0 cash-out of a red packet, 1 manual; tinyint, default 0
  int64_t Pass = 0;           // payout channel, 1 to 3; tinyint(1)
  std::string UpdateTime;     // time of the last update; datetime

  NullSet nulls;  // which of the fields above hold NULL
};

inline constexpr Field<CashOutFields> kCashOutFields[] = {
    {"id", &CashOutFields::ID},
    {"create_at", &CashOutFields::CreateAt},
    {"is_out", &CashOutFields::IsOut},
    {"money", &CashOutFields::Money},
    {"out_at", &CashOutFields::OutAt},
    {"relation_id", &CashOutFields::RelationID},
    {"user_id", &CashOutFields::UserID},
    {"zhifubao", &CashOutFields::Zhifubao},
    {"zhifubao_name", &CashOutFields::ZhifubaoName},
    {"bank_name", &CashOutFields::BankName},
    {"province", &CashOutFields::Province},
    {"city", &CashOutFields::City},
    {"bank_branch", &CashOutFields::BankBranch},
    {"order_number", &CashOutFields::OrderNumber},
    {"state", &CashOutFields::State},
    {"refund", &CashOutFields::Refund},
    {"rate", &CashOutFields::Rate},
    {"sys_user_id", &CashOutFields::SysUserID},
    {"user_type", &CashOutFields::UserType},
    {"withdraw_type", &CashOutFields::WithdrawType},
    {"pass", &CashOutFields::Pass},
    {"update_time", &CashOutFields::UpdateTime},
};
constexpr std::span<const Field<CashOutFields>> CashOutFields::fields() { return kCashOutFields; }

struct CashOut : CashOutFields {
  static constexpr std::string_view TableName() { return "cash_out"; }
};

struct CashOutCopy1 : CashOutFields {
  static constexpr std::string_view TableName() { return "cash_out_copy1"; }
};

struct CashOutTable {
  using Source = CashOut;
  using Copy = CashOutCopy1;
  static constexpr std::string_view keyColumn = "id", timeColumn = "create_at";
};
static_assert(validTable<CashOutTable>());

}  // namespace records
