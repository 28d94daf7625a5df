// Builds the insert of one page of copy records into their copy table:
//
//   INSERT INTO `orders_copy1` (`orders_no`,...,`diamond`,`orders_id`) VALUES (?,...,?),(?,...,?)
//
// Every column in declaration order with the key taken out and put last; one
// group per record. A record whose key is 0 has DEFAULT in the key's place;
// when every key of the page is 0 the key column is left out altogether.
// With `returning` the text ends with " RETURNING `<key>`".
//
// Values are bound with their field's type: integers as int64 (the unsigned
// key of cash_out as uint64), float64 as double, texts as views into the
// records, never NULL, except for time values: a text field that was read
// from a DATE, DATETIME or TIMESTAMP column on this page is sent as the
// server's own digits ('YYYY-MM-DD HH:MM:SS[.frac]', the all-zero value as
// '0000-00-00 00:00:00'), or as NULL when empty (the source held NULL); a
// field declared to be filled with the current time gets the local time
// 'YYYY-MM-DD HH:MM:SS' when empty.
//
// Lifetime: the params view the records and the builder; both must outlive
// the statement's execution, and the next build() invalidates them.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/local_time.h"
#include "base/message.h"
#include "rows/messages.h"
#include "base/result.h"
#include "rows/provenance.h"
#include "records/record.h"
#include "client/value.h"

namespace rows {

// Most values one prepared statement may carry.
inline constexpr size_t kMaxParams = 65535;

namespace detail {

// Server time texts converted for one page. Room is reserved up front so
// that the views handed out stay valid for the whole page.
class TimeScratch {
 public:
  void reset(size_t values);
  // A view of a copy of `text`; empty when the reserved room is used up.
  std::string_view add(std::string_view text);

 private:
  std::vector<char> buf_;
};

struct TextOrigin {
  std::string_view column;
  bool temporal = false;      // read from a DATE, DATETIME or TIMESTAMP column
  bool lookalike = false;     // a real 0001-01-01 00:00:00 at offset zero
  bool nowWhenEmpty = false;  // filled with the current time when empty
};

// The value bound for the text field holding `text`.
base::Status textParam(std::string_view text, const TextOrigin& origin, std::string_view nowText,
                       TimeScratch& scratch, client::Param& out);

// Replaces `sql` with the insert text; `columns` in write order, key last;
// keyDefault[i] marks the records whose key is written as DEFAULT.
void writeInsertSql(std::string& sql, std::string_view table, std::span<const std::string_view> columns,
                    std::span<const char> keyDefault, bool withKey, bool returning);

// 'YYYY-MM-DD HH:MM:SS' of the local time now.
std::string localNowText(base::Clock& clock);

base::Error tooManyParams(std::string_view table, size_t count);

}  // namespace detail

template <class Table>
class InsertBuilder {
  using Copy = typename Table::Copy;
  using Fields = typename Copy::Fields;
  static constexpr auto kFields = Fields::fields();
  static constexpr size_t kCount = kFields.size();
  static constexpr size_t kKey = records::fieldIndex<Fields>(Table::keyColumn);
  static constexpr auto kKeyMember = std::get<kFields[kKey].member.index()>(kFields[kKey].member);

  // Field indexes in write order: declaration order, key last.
  static constexpr std::array<size_t, kCount> kOrder = [] {
    std::array<size_t, kCount> order{};
    size_t n = 0;
    for (size_t f = 0; f < kCount; ++f) {
      if (f != kKey) order[n++] = f;
    }
    order[n] = kKey;
    return order;
  }();
  static constexpr std::array<std::string_view, kCount> kColumns = [] {
    std::array<std::string_view, kCount> columns{};
    for (size_t i = 0; i < kCount; ++i) columns[i] = kFields[kOrder[i]].column;
    return columns;
  }();

 public:
  explicit InsertBuilder(base::Clock& clock = base::realClock()) : clock_(clock) {}
  InsertBuilder(const InsertBuilder&) = delete;
  InsertBuilder& operator=(const InsertBuilder&) = delete;

  // Builds the insert of `copies`, whose i-th record is the copy of row i of
  // the page that `provenance` describes. Fails for an empty page and for
  // one that would bind more than kMaxParams values.
  base::Status build(std::span<const Copy> copies, const Provenance& provenance, bool returning) {
    sql_.clear();
    params_.clear();
    const std::string_view table = Copy::TableName();
    if (copies.empty()) return base::Error{base::fill(msg::kNoRows, {{"table", table}})};

    keyDefault_.assign(copies.size(), 0);
    size_t zeroKeys = 0;
    for (size_t r = 0; r < copies.size(); ++r) {
      const bool zero = copies[r].*kKeyMember == 0;
      keyDefault_[r] = zero;
      zeroKeys += zero;
    }
    const size_t count = copies.size() * kCount - zeroKeys;
    if (count > kMaxParams) return detail::tooManyParams(table, count);

    detail::writeInsertSql(sql_, table, kColumns, keyDefault_, zeroKeys < copies.size(), returning);

    size_t timeFields = 0;
    bool needsNow = false;
    for (size_t f = 0; f < kCount; ++f) {
      timeFields += provenance.temporal(f) && kFields[f].type() == records::FieldType::Text;
      needsNow = needsNow || kFields[f].nowWhenEmpty;
    }
    scratch_.reset(copies.size() * timeFields);
    nowText_ = needsNow ? detail::localNowText(clock_) : std::string();

    params_.reserve(count);
    for (size_t r = 0; r < copies.size(); ++r) {
      for (size_t f : kOrder) {
        if (f == kKey && keyDefault_[r]) continue;
        base::Status s = append(copies[r], r, f, provenance);
        if (!s.ok()) {
          sql_.clear();
          params_.clear();
          return s;
        }
      }
    }
    return {};
  }

  const std::string& sql() const { return sql_; }
  std::span<const client::Param> params() const { return params_; }

 private:
  base::Status append(const Copy& rec, size_t row, size_t f, const Provenance& provenance) {
    return std::visit(
        [&](auto m) -> base::Status {
          const auto& v = rec.*m;
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            const detail::TextOrigin origin{kFields[f].column, provenance.temporal(f), provenance.lookalike(row, f),
                                            kFields[f].nowWhenEmpty};
            client::Param p;
            base::Status s = detail::textParam(v, origin, nowText_, scratch_, p);
            if (s.ok()) params_.push_back(p);
            return s;
          } else if constexpr (std::is_same_v<T, double>) {
            params_.push_back(client::Param::dbl(v));
          } else if constexpr (std::is_same_v<T, uint64_t>) {
            params_.push_back(client::Param::uint64(v));
          } else {
            params_.push_back(client::Param::int64(v));
          }
          return {};
        },
        kFields[f].member);
  }

  base::Clock& clock_;
  std::string sql_;
  std::vector<client::Param> params_;
  std::vector<char> keyDefault_;
  detail::TimeScratch scratch_;
  std::string nowText_;
};

}  // namespace rows
