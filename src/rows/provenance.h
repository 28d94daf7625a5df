// Where the time texts of one page's records came from, as the insert of
// their copies needs to know: which fields were read from DATE, DATETIME or
// TIMESTAMP columns (their text goes back as the server's own digits), and
// which of those values were a real 0001-01-01 00:00:00 whose time text
// reads like the server's all-zero value.
//
// Rows are numbered by their position in the page.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace rows {

class Provenance {
 public:
  // Forgets everything about the page.
  void clear() {
    temporal_.clear();
    lookalikes_.clear();
  }

  void setTemporal(size_t field, bool temporal) {
    if (field >= temporal_.size()) temporal_.resize(field + 1, false);
    temporal_[field] = temporal;
  }
  bool temporal(size_t field) const { return field < temporal_.size() && temporal_[field]; }

  void markLookalike(size_t row, size_t field) { lookalikes_.emplace_back(row, field); }
  // Drops what was marked of `row`, a row that did not become a record.
  void forgetRow(size_t row) {
    std::erase_if(lookalikes_, [row](const auto& mark) { return mark.first == row; });
  }
  bool lookalike(size_t row, size_t field) const {
    // Almost always empty: a linear search is the cheapest.
    return std::find(lookalikes_.begin(), lookalikes_.end(), std::make_pair(row, field)) != lookalikes_.end();
  }

 private:
  std::vector<bool> temporal_;
  std::vector<std::pair<size_t, size_t>> lookalikes_;
};

}  // namespace rows
