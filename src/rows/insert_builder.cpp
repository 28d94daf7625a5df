/*
 * Holds the parts of the insert builder that do not depend on the record type. For each page the
 * caller resets the scratch buffer, converts its text fields through textParam, splits the bound
 * values into runs with splitRows and writes one statement per run. The size computed for a
 * statement and the text written for it must agree, because the split relies on the size alone.
 */
#include "rows/insert_builder.h"

#include "base/escape.h"
#include "base/message.h"
#include "rows/messages.h"
#include "client/params.h"
#include "rows/time_text.h"

namespace rows::detail {

// Also ends the life of every view handed out for the previous page. Each value gets room for the
// longest server time.
void TimeScratch::reset(size_t values) {
  buf_.clear();
  buf_.reserve(values * kMaxServerTime);
}

std::string_view TimeScratch::add(std::string_view text) {
  // Growing would move the texts that earlier params view.
  if (buf_.capacity() - buf_.size() < text.size()) return {};
  const size_t at = buf_.size();
  buf_.insert(buf_.end(), text.begin(), text.end());
  return std::string_view(buf_.data() + at, text.size());
}

base::Status textParam(std::string_view text, const TextOrigin& origin, TimeScratch& scratch, client::Param& out) {
  // Ordinary text is bound as a view of the record's own string, without using the scratch room.
  if (!origin.temporal) {
    out = client::Param::str(text);
    return {};
  }
  char buf[kMaxServerTime];
  // A real 0001-01-01 00:00:00 takes its own route, to keep it apart from the all-zero date.
  // Either call returns 0 for text it cannot convert, which ends in the error below.
  const size_t n = origin.lookalike ? serverDigits(text, buf) : serverTime(text, buf);
  // `buf` dies with this call, so the digits are copied to the scratch buffer, which outlives the
  // param.
  const std::string_view digits = n == 0 ? std::string_view() : scratch.add(std::string_view(buf, n));
  if (digits.empty()) {
    return base::Error{base::fill(msg::kNotServerTime, {{"column", origin.column}, {"text", base::escaped(text)}})};
  }
  out = client::Param::str(digits);
  return {};
}

void writeInsertSql(std::string& sql, std::string_view table, std::span<const std::string_view> columns,
                    size_t rows, bool returning) {
  sql.clear();
  sql.reserve(insertSqlSize(table, columns, rows, returning));
  sql += "INSERT INTO `";
  sql += table;
  sql += "` (";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql += ',';
    sql += '`';
    sql += columns[i];
    sql += '`';
  }
  sql += ") VALUES ";
  for (size_t r = 0; r < rows; ++r) {
    if (r > 0) sql += ',';
    sql += '(';
    for (size_t i = 0; i < columns.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += ')';
  }
  if (returning) {
    sql += " RETURNING `";
    // The key, because callers pass the columns with the key last.
    sql += columns.back();
    sql += '`';
  }
}

size_t insertSqlSize(std::string_view table, std::span<const std::string_view> columns, size_t rows,
                     bool returning) {
  // Must match writeInsertSql character for character. Table `t` with columns `a` and `id` and two
  // rows: 25 + 1, plus 8 for the columns, plus 2 * 5 + 1 for the groups, is 45.
  size_t size = std::string_view("INSERT INTO `` () VALUES ").size() + table.size();
  for (std::string_view c : columns) size += c.size() + 3;  // `c` and its comma
  size -= columns.empty() ? 0 : 1;
  const size_t group = 2 * columns.size() + 1;  // (?,...,?)
  if (rows > 0) size += rows * group + (rows - 1);
  if (returning) size += std::string_view(" RETURNING ``").size() + columns.back().size();
  return size;
}

base::Result<std::vector<size_t>> splitRows(std::string_view table, std::span<const std::string_view> columns,
                                            std::span<const client::Param> values, size_t perRow,
                                            bool returning, size_t packetLimit) {
  const size_t rows = perRow == 0 ? 0 : values.size() / perRow;
  const size_t fixedSql = 1 + insertSqlSize(table, columns, 0, returning);  // command byte included
  // Counts a comma for every group, one more than the text has, so the estimate is a byte high and
  // never low.
  const size_t group = 2 * columns.size() + 2;                            // (?,...,?) and its comma
  std::vector<size_t> runs;
  size_t inRun = 0, runBytes = 0;
  for (size_t r = 0; r < rows; ++r) {
    size_t bytes = 0;
    for (const client::Param& p : values.subspan(r * perRow, perRow)) bytes += client::valueBytes(p);
    auto fits = [&](size_t n, size_t valueBytes) {
      // The SQL text travels in the prepare packet and the values in the execute packet, so each
      // is held to the limit separately.
      return fixedSql + n * group <= packetLimit && client::executePacketSize(n * perRow, valueBytes) <= packetLimit;
    };
    // Greedy: a row that would overflow the run closes it and opens the next. The test below then
    // checks that row alone, so an oversized record is caught wherever it stands.
    if (inRun > 0 && !fits(inRun + 1, runBytes + bytes)) {
      runs.push_back(inRun);
      inRun = 0;
      runBytes = 0;
    }
    if (inRun == 0 && !fits(1, bytes)) {
      return base::Error{base::fill(msg::kRecordOverPacketLimit,
                                    {{"record", std::to_string(r + 1)},
                                     {"table", table},
                                     {"bytes", std::to_string(client::executePacketSize(perRow, bytes))},
                                     {"limit", std::to_string(packetLimit)}})};
    }
    ++inRun;
    runBytes += bytes;
  }
  // The last run is still open when the rows end; with no rows the result is empty.
  if (inRun > 0) runs.push_back(inRun);
  return runs;
}

base::Error tooManyParams(std::string_view table, size_t count) {
  return base::Error{base::fill(
      msg::kTooManyParams, {{"table", table}, {"count", std::to_string(count)}, {"max", std::to_string(kMaxParams)}})};
}

}  // namespace rows::detail
