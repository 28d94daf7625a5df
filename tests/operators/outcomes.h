// Run outcomes made up for the tests of what operators see.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "archive/outcome.h"

namespace operators_test {

inline mover::TableOutcome tableOutcome(const std::string& table, uint64_t copied, uint64_t deleted, bool left,
                                          std::chrono::milliseconds took = {}) {
  mover::TableOutcome t;
  t.table = table;
  t.copied = copied;
  t.deleted = deleted;
  t.left = left;
  t.elapsed = took;
  return t;
}

// A database that another run held.
inline archive::DatabaseOutcome skippedDatabase(const std::string& name) {
  archive::DatabaseOutcome db;
  db.name = name;
  db.skipped = true;
  return db;
}

}  // namespace operators_test
