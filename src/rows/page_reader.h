// Reads the rows of a query into records of type R (one of the ten record
// types), converting each value as convert.h describes.
//
// Result columns are matched to the record's fields by column name (ASCII
// case-insensitively, as the server compares column names); undeclared
// columns are dropped, and declared columns the result lacks stay empty.
// A NULL makes its field NULL (records::NullSet). A value that cannot be
// converted ends the read with convertColumn's error; the rows read before
// it stay.
//
// One reader serves page after page: clear() before each read keeps the
// records' storage for the next page.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "rows/convert.h"
#include "rows/provenance.h"
#include "records/record.h"
#include "rows/time_text.h"
#include "client/pool.h"

namespace rows {

// Column names compare ASCII case-insensitively.
inline bool sameColumnName(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

template <class R>
class PageReader final : public client::RowReader {
  using Fields = typename R::Fields;

 public:
  PageReader() = default;
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;

  // The records read since the last clear(), in the order the rows arrived.
  std::span<const R> rows() const { return std::span<const R>(rows_.data(), count_); }
  // Where the rows' time texts came from; row i is rows()[i].
  const Provenance& provenance() const { return provenance_; }

  void clear() {
    count_ = 0;
    provenance_.clear();
  }

  // The text the server compares with for `text`, a value of `column` on
  // this page: the server's digits when the column is DATE, DATETIME or
  // TIMESTAMP, else `text` unchanged.
  std::string serverText(std::string_view column, std::string_view text) const {
    const size_t f = records::fieldIndex<Fields>(column);
    char buf[kMaxServerTime];
    const size_t n = f == records::kNoField || !provenance_.temporal(f) ? 0 : serverTime(text, buf);
    return n == 0 ? std::string(text) : std::string(buf, n);
  }

  base::Status onColumns(std::span<const client::ColumnMeta> columns) override {
    const auto fields = Fields::fields();
    fieldOfColumn_.assign(columns.size(), records::kNoField);
    for (size_t c = 0; c < columns.size(); ++c) {
      for (size_t f = 0; f < fields.size(); ++f) {
        if (!sameColumnName(columns[c].name, fields[f].column)) continue;
        fieldOfColumn_[c] = f;
        provenance_.setTemporal(f, isTemporal(columns[c].type));
      }
    }
    return {};
  }

  base::Status onRow(std::span<const client::ColumnValue> row) override {
    const auto fields = Fields::fields();
    if (count_ == rows_.size()) rows_.emplace_back();
    else records::resetFields<Fields>(rows_[count_]);
    R& rec = rows_[count_];
    for (size_t c = 0; c < row.size() && c < fieldOfColumn_.size(); ++c) {
      const size_t f = fieldOfColumn_[c];
      if (f == records::kNoField) continue;
      base::Status s = readField(row[c], c, rec, f);
      if (!s.ok()) return s;
      if (row[c].null || !provenance_.temporal(f)) continue;
      // A real 0001-01-01 00:00:00 at offset zero reads like the zero value.
      const auto* text = std::get_if<std::string Fields::*>(&fields[f].member);
      if (text && !isZeroTime(row[c].time) && rec.*(*text) == kZeroTimeText) provenance_.markLookalike(count_, f);
    }
    ++count_;
    return {};
  }

 private:
  // Records beyond count_ are spare storage from earlier pages.
  std::vector<R> rows_;
  size_t count_ = 0;
  std::vector<size_t> fieldOfColumn_;
  Provenance provenance_;
};

}  // namespace rows
