// A RowReader that keeps copies of everything it is given.
#pragma once

#include <string>
#include <vector>

#include "client/pool.h"

namespace clienttest {

struct Value {
  bool null = false;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  client::TimeValue time{};
  std::string bytes;
};

class Collect : public client::RowReader {
 public:
  base::Status onColumns(std::span<const client::ColumnMeta> c) override {
    columns.assign(c.begin(), c.end());
    return base::Status::OK();
  }
  base::Status onRow(std::span<const client::ColumnValue> row) override {
    std::vector<Value> copy;
    for (const client::ColumnValue& v : row) {
      copy.push_back(Value{v.null, v.i, v.u, v.d, v.time, std::string(v.bytes)});
    }
    rows.push_back(std::move(copy));
    return base::Status::OK();
  }
  // The column of the given name in row `r`.
  const Value& at(size_t r, const std::string& name) const {
    for (size_t k = 0; k < columns.size(); ++k) {
      if (columns[k].name == name) return rows.at(r).at(k);
    }
    throw std::out_of_range("no column " + name);
  }
  const client::ColumnMeta& meta(const std::string& name) const {
    for (const auto& m : columns) {
      if (m.name == name) return m;
    }
    throw std::out_of_range("no column " + name);
  }

  std::vector<client::ColumnMeta> columns;
  std::vector<std::vector<Value>> rows;
};

}  // namespace clienttest
