// The reader of a result of keys, for the movers' reads by key.
#pragma once

#include <span>
#include <vector>

#include "base/result.h"
#include "client/pool.h"

namespace mover {

// Reads a result of integer keys (the first column) and, when present, a
// second column that is true or false.
template <class Key>
class KeyReader final : public client::RowReader {
 public:
  std::vector<Key> keys;
  std::vector<bool> flags;
  base::Status onColumns(std::span<const client::ColumnMeta>) override { return {}; }
  base::Status onRow(std::span<const client::ColumnValue> row) override {
    if (row.empty() || row[0].null) {
      keys.push_back(Key{});
      nulls = true;
    } else {
      keys.push_back(row[0].meta->isUnsigned ? static_cast<Key>(row[0].u) : static_cast<Key>(row[0].i));
    }
    if (row.size() > 1) flags.push_back(!row[1].null && (row[1].meta->isUnsigned ? row[1].u != 0 : row[1].i != 0));
    return {};
  }
  bool nulls = false;
};

}  // namespace mover
