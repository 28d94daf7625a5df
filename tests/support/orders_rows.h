// Full `orders` rows for database tests: every column set, so that a copy
// must equal its source exactly (a NULL would arrive as 0 or the empty text).
#pragma once

#include <string>

namespace testsupport {

// Every orders column but the key, in table order.
extern const std::string kOrdersColumns;

// INSERT INTO `table` ... SELECT of one full orders row per `seq` of the
// SEQUENCE table `seqTable` (e.g. "seq_1_to_1500"), with create_time
// `timeExpr`, the key `keyExpr` (SQL over seq; empty: the table assigns it)
// and diamond `diamondExpr`.
std::string insertFullOrders(const std::string& table, const std::string& keyExpr, const std::string& timeExpr,
                             const std::string& seqTable, const std::string& diamondExpr = "seq");

// INSERT INTO orders of one full row with key `id` and create_time
// `createTime`.
std::string insertFullOrder(long id, const std::string& createTime);

}  // namespace testsupport
