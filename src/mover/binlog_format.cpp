/*
 * Tells whether a primary logs statements, querying only when the handle lacks the answer.
 */
#include "mover/binlog_format.h"

#include "client/pool.h"

namespace mover {

std::optional<bool> logsStatements(const DbHandle& db) {
  if (db.logsStatements()) return db.logsStatements();
  client::FirstInteger answer;
  if (!db.pool().query(kLogsStatements, {}, answer).ok()) return std::nullopt;
  // A missing value reads as false; a failed query gives none.
  return answer.value.value_or(0) == 1;
}

}  // namespace mover
