// The result side of a prepared read: one buffer per column, sized once per
// statement from the stored result's longest values, reused for every row.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "client/value.h"

namespace client {

class RowBuffers {
 public:
  // `fields` are the statement's result fields after mysql_stmt_store_result
  // with STMT_ATTR_UPDATE_MAX_LENGTH, so max_length is each column's longest
  // value.
  explicit RowBuffers(std::span<const MYSQL_FIELD> fields);
  RowBuffers(const RowBuffers&) = delete;
  RowBuffers& operator=(const RowBuffers&) = delete;

  std::span<const ColumnMeta> columns() const { return meta_; }
  MYSQL_BIND* binds() { return binds_.data(); }

  // The values of the row just fetched; they stay valid until the next fetch.
  base::Result<std::span<const ColumnValue>> row();

 private:
  enum class Kind : uint8_t { Integer, Float, Double, Time, Bytes };
  struct Slot {
    Kind kind = Kind::Bytes;
    uint64_t integer = 0;
    float f = 0;
    double d = 0;
    MYSQL_TIME time{};
    std::vector<char> bytes;
    unsigned long length = 0;
    my_bool isNull = 0;
    my_bool error = 0;
  };
  static Kind kindOf(enum_field_types type);

  std::vector<ColumnMeta> meta_;
  std::vector<Slot> slots_;
  std::vector<MYSQL_BIND> binds_;
  std::vector<ColumnValue> values_;
};

}  // namespace client
