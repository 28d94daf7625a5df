/*
 * Builds INSERT statements as text, for many rows from a sequence table or for one row of
 * literals; both list their values in the order of kOrdersColumns, which has to change together
 * with them.
 */
#include "support/orders_rows.h"

namespace testsupport {

const std::string kOrdersColumns =
    "orders_no, trade_no, user_id, course_id, pay_money, pay_way, status, create_time, refund_content, "
    "orders_type, vip_name_type, course_details_id, course_details_ids, qd_money, sys_user_id, one_money, "
    "one_user_id, two_money, two_user_id, pay_time, is_valid, alipay_uid, alipay_pay_count, pay_diamond, diamond";

std::string insertFullOrders(const std::string& table, const std::string& keyExpr, const std::string& timeExpr,
                             const std::string& seqTable, const std::string& diamondExpr) {
  const bool withKey = !keyExpr.empty();
  // The expressions go in as raw SQL, whereas insertFullOrder() quotes its time. For seq 45 the
  // row gets course_id 5, pay_money 15.50 and status 0.
  return "INSERT INTO " + table + " (" + (withKey ? "orders_id, " : "") + kOrdersColumns + ") SELECT " +
         (withKey ? keyExpr + ", " : "") +
         "CONCAT('NO', seq), CONCAT('T', seq), seq, seq % 40, 12.50 + seq % 7, 1, seq % 3, " + timeExpr +
         ", 'it''s 🎉 退款', 0, 1, seq, '1,2', 1.25, 7, 0.10, 8, 0.20, 9, '2026-12-10 10:00:00.5', 1, 'u', '1', "
         "0.00, " + diamondExpr + " FROM " + seqTable;
}

std::string insertFullOrder(long id, const std::string& createTime) {
  return "INSERT INTO orders (orders_id, " + kOrdersColumns + ") VALUES (" + std::to_string(id) +
         ", 'NO', 'T', 1, 2, 3.50, 1, 1, '" + createTime +
         "', 'r', 0, 1, 5, '5', 0.00, 7, 0.10, 8, 0.20, 9, '2026-12-10 10:00:00', 1, 'u', '1', 0.00, 42)";
}

}  // namespace testsupport
