#include "rows/insert_builder.h"

#include <cstdio>

#include "base/message.h"
#include "rows/messages.h"
#include "rows/time_text.h"

namespace rows::detail {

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

base::Status textParam(std::string_view text, const TextOrigin& origin, std::string_view nowText,
                       TimeScratch& scratch, client::Param& out) {
  if (text.empty() && origin.nowWhenEmpty) {
    out = client::Param::str(nowText);
    return {};
  }
  if (!origin.temporal) {
    out = client::Param::str(text);
    return {};
  }
  // A time column cannot store the empty text that its NULL was read as.
  if (text.empty()) {
    out = client::Param::null();
    return {};
  }
  char buf[kMaxServerTime];
  const size_t n = origin.lookalike ? serverDigits(text, buf) : serverTime(text, buf);
  const std::string_view digits = n == 0 ? std::string_view() : scratch.add(std::string_view(buf, n));
  if (digits.empty()) {
    return base::Error{base::fill(msg::kNotServerTime, {{"column", origin.column}, {"text", text}})};
  }
  out = client::Param::str(digits);
  return {};
}

void writeInsertSql(std::string& sql, std::string_view table, std::span<const std::string_view> columns,
                    std::span<const char> keyDefault, bool withKey, bool returning) {
  const size_t shown = withKey ? columns.size() : columns.size() - 1;
  sql.clear();
  sql += "INSERT INTO `";
  sql += table;
  sql += "` (";
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) sql += ',';
    sql += '`';
    sql += columns[i];
    sql += '`';
  }
  sql += ") VALUES ";
  for (size_t r = 0; r < keyDefault.size(); ++r) {
    if (r > 0) sql += ',';
    sql += '(';
    for (size_t i = 0; i + 1 < columns.size(); ++i) sql += i == 0 ? "?" : ",?";
    if (withKey) sql += keyDefault[r] ? ",DEFAULT" : ",?";
    sql += ')';
  }
  if (returning) {
    sql += " RETURNING `";
    sql += columns.back();
    sql += '`';
  }
}

std::string localNowText(base::Clock& clock) {
  const base::CivilTime c = base::toLocal(clock.now());
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                c.second);
  return buf;
}

base::Error tooManyParams(std::string_view table, size_t count) {
  return base::Error{base::fill(
      msg::kTooManyParams, {{"table", table}, {"count", std::to_string(count)}, {"max", std::to_string(kMaxParams)}})};
}

}  // namespace rows::detail
