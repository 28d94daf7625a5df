// The live table's columns as a statement on it sees them, and the check,
// inside a table's transaction, that the pair still copies the columns the
// table started with (a column added since would be neither copied nor
// compared).
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "client/statement.h"
#include "config/db_config.h"
#include "mover/server_mover.h"

namespace mover {

// The column names of a result; its rows are not read.
class ColumnNames final : public client::RowReader {
 public:
  std::vector<std::string> names;
  base::Status onColumns(std::span<const client::ColumnMeta> columns) override {
    names.clear();
    for (const auto& c : columns) names.push_back(c.name);
    return {};
  }
  base::Status onRow(std::span<const client::ColumnValue>) override { return {}; }
};

// Inside `mover`'s open transaction: OK when the live table's columns, as
// a statement on it sees them now, are `seen` (empty: this first look fills
// it), or when they changed and the pair still copies the same columns
// (ServerMover::columnsHold); `seen` then takes the new ones.
template <class Key>
base::Status liveColumnsHold(ServerMover<Key>& mover, const ::config::TableSetting& setting,
                             std::vector<std::string>& seen) {
  ColumnNames names;
  if (auto got = mover.columnsNow(names); !got.ok()) return got;
  if (seen.empty()) seen = names.names;
  if (names.names == seen) return {};
  if (auto held = mover.columnsHold(setting); !held.ok()) return held;
  seen = std::move(names.names);
  return {};
}

}  // namespace mover
