// Builds the insert of one page of copy records into their copy table:
//
//   INSERT INTO `orders_copy1` (`orders_no`,...,`diamond`,`orders_id`) VALUES (?,...,?),(?,...,?)
//
// Every column in declaration order with the key taken out and put last; one
// group per record. Every key is bound as it is, 0 included: a page holding
// a key 0 must run with NO_AUTO_VALUE_ON_ZERO in the session's sql_mode
// (zeroKey() says so), or the server would give that row a new key. A page
// holding a date with a zero month or day ('0000-00-00 00:00:00' among
// them, which a table can hold when it was written under another sql_mode)
// must run without NO_ZERO_DATE and NO_ZERO_IN_DATE (zeroDate() says so):
// MySQL's default mode refuses such values in a write.
// With `returning` the text ends with " RETURNING `<key>`".
//
// A page whose statement would not fit the server's packet limit is sent as
// several inserts, each of as many whole records as fit (statements()); they
// belong in one transaction. A record that alone does not fit is refused.
//
// Values are bound with their field's type: integers as int64 (the unsigned
// key of cash_out as uint64), float64 as double, decimals as their text
// (the server reads it exactly, at any precision and scale), texts as views
// into the records; a NULL field as NULL, whatever its type. A text field
// that was read from a DATE, DATETIME or TIMESTAMP column on this page is
// sent as the server's own digits ('YYYY-MM-DD HH:MM:SS[.frac]', the
// all-zero value as '0000-00-00 00:00:00'); it must hold time text.
//
// Lifetime: the params view the records and the builder; both must outlive
// the statements' execution, and the next build() invalidates them.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/message.h"
#include "rows/messages.h"
#include "base/result.h"
#include "rows/provenance.h"
#include "records/record.h"
#include "client/pool.h"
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
  bool temporal = false;   // read from a DATE, DATETIME or TIMESTAMP column
  bool lookalike = false;  // a real 0001-01-01 00:00:00 at offset zero
};

// The value bound for the text field holding `text`, not NULL.
base::Status textParam(std::string_view text, const TextOrigin& origin, TimeScratch& scratch, client::Param& out);

// Replaces `sql` with the insert text of `rows` records; `columns` in write
// order, key last.
void writeInsertSql(std::string& sql, std::string_view table, std::span<const std::string_view> columns,
                    size_t rows, bool returning);

// Length of that text, without building it.
size_t insertSqlSize(std::string_view table, std::span<const std::string_view> columns, size_t rows,
                     bool returning);

// Splits rows of `perRow` values each (values in row order) into runs whose
// prepare and execute packets both fit `packetLimit`. Returns the row count
// of each run, or an error naming the first record that alone does not fit.
base::Result<std::vector<size_t>> splitRows(std::string_view table, std::span<const std::string_view> columns,
                                            std::span<const client::Param> values, size_t perRow,
                                            bool returning, size_t packetLimit);

base::Error tooManyParams(std::string_view table, size_t count);

// A server time text 'YYYY-MM-DD...' whose month or day is 00.
inline bool hasZeroMonthOrDay(std::string_view text) {
  return text.size() >= 10 && text[4] == '-' && text[7] == '-' &&
         (text.substr(5, 2) == "00" || text.substr(8, 2) == "00");
}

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
  // One insert of a page: its text and its values, `rows` records long.
  struct Statement {
    std::string sql;
    std::span<const client::Param> params;
    size_t rows = 0;
  };

  InsertBuilder() = default;
  InsertBuilder(const InsertBuilder&) = delete;
  InsertBuilder& operator=(const InsertBuilder&) = delete;

  // Builds the inserts of `copies`, whose i-th record is the copy of row i
  // of the page that `provenance` describes, each fitting `packetLimit`
  // bytes. Fails for an empty page, for one that would bind more than
  // kMaxParams values, and for a record that alone exceeds the limit.
  base::Status build(std::span<const Copy> copies, const Provenance& provenance, bool returning,
                     size_t packetLimit = client::kMaxPacket) {
    statements_.clear();
    params_.clear();
    zeroKey_ = false;
    zeroDate_ = false;
    const std::string_view table = Copy::TableName();
    if (copies.empty()) return base::Error{base::fill(msg::kNoRows, {{"table", table}})};
    const size_t count = copies.size() * kCount;
    if (count > kMaxParams) return detail::tooManyParams(table, count);

    size_t timeFields = 0;
    for (size_t f = 0; f < kCount; ++f)
      timeFields += provenance.temporal(f) && kFields[f].type() == records::FieldType::Text;
    scratch_.reset(copies.size() * timeFields);

    params_.reserve(count);
    for (size_t r = 0; r < copies.size(); ++r) {
      zeroKey_ = zeroKey_ || copies[r].*kKeyMember == 0;
      for (size_t f : kOrder) {
        base::Status s = append(copies[r], r, f, provenance);
        if (!s.ok()) return fail(s);
      }
    }

    auto runs = detail::splitRows(table, kColumns, params_, kCount, returning, packetLimit);
    if (!runs.ok()) return fail(runs.error());
    size_t first = 0;
    for (size_t rows : runs.value()) {
      Statement& st = statements_.emplace_back();
      detail::writeInsertSql(st.sql, table, kColumns, rows, returning);
      st.params = std::span<const client::Param>(params_).subspan(first * kCount, rows * kCount);
      st.rows = rows;
      first += rows;
    }
    return {};
  }

  // The page's inserts, in record order; one unless the packet limit split it.
  const std::vector<Statement>& statements() const { return statements_; }
  // The first insert: the whole page when it was not split.
  const std::string& sql() const { return statements_.empty() ? empty_ : statements_.front().sql; }
  std::span<const client::Param> params() const {
    return statements_.empty() ? std::span<const client::Param>() : statements_.front().params;
  }
  // Some record's key is 0.
  bool zeroKey() const { return zeroKey_; }
  // Some time value has a zero month or day.
  bool zeroDate() const { return zeroDate_; }

 private:
  base::Status append(const Copy& rec, size_t row, size_t f, const Provenance& provenance) {
    if (rec.nulls.test(f)) {
      params_.push_back(client::Param::null());
      return {};
    }
    return std::visit(
        [&](auto m) -> base::Status {
          const auto& v = rec.*m;
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            const detail::TextOrigin origin{kFields[f].column, provenance.temporal(f), provenance.lookalike(row, f)};
            client::Param p;
            base::Status s = detail::textParam(v, origin, scratch_, p);
            if (!s.ok()) return s;
            zeroDate_ = zeroDate_ || (origin.temporal && p.kind == client::Param::Kind::Text &&
                                      detail::hasZeroMonthOrDay(p.text));
            params_.push_back(p);
            return s;
          } else if constexpr (std::is_same_v<T, records::Decimal>) {
            params_.push_back(client::Param::str(v.text));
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

  base::Status fail(base::Status s) {
    statements_.clear();
    params_.clear();
    return s;
  }

  inline static const std::string empty_;
  std::vector<Statement> statements_;
  std::vector<client::Param> params_;
  bool zeroKey_ = false;
  bool zeroDate_ = false;
  detail::TimeScratch scratch_;
};

}  // namespace rows
