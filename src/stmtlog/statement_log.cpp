/*
 * Turns the outcome of a statement into one coloured log entry, or into none. record() calls
 * formatEntry(), which first asks entryKind() whether an entry is due and only then builds the
 * pieces and fills the layout of that kind. inlineValues() writes the parameters into the SQL,
 * handing each to appendValue(), which picks the number or the text writer. No state is kept
 * between calls.
 */
#include "stmtlog/statement_log.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <type_traits>

#include "base/escape.h"
#include "base/log_line.h"
#include "base/message.h"

namespace stmtlog {
namespace {

namespace colour = base::colour;

enum class Kind { Normal, Slow, Failure };

// Levels are ordered by how much they log: Warn (3) is at least Error (2), so failures are logged
// at Warn and Info too.
bool atLeast(Level level, Level floor) {
  return static_cast<int>(level) >= static_cast<int>(floor);
}

// The order of the tests matters: a statement that failed after 250 ms is a failure entry, not a
// slow one. A success of exactly 200 ms is not slow, so it gets a normal entry at Info and none at
// Warn.
std::optional<Kind> entryKind(Level level, const Outcome& outcome) {
  if (level == Level::Silent) return std::nullopt;
  if (outcome.failed && atLeast(level, Level::Error)) return Kind::Failure;
  if (outcome.elapsed > kSlowThreshold && atLeast(level, Level::Warn)) return Kind::Slow;
  if (level == Level::Info) return Kind::Normal;
  return std::nullopt;
}

template <class Number>
void appendNumber(std::string& out, Number value) {
  // Fixed format with no precision is the shortest form that round-trips;
  // 400 bytes hold every double written out in full, subnormals included.
  char buf[400];
  std::to_chars_result r;
  // The integer overloads of to_chars take no format argument, so the choice must be made at
  // compile time.
  if constexpr (std::is_floating_point_v<Number>)
    r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  else
    r = std::to_chars(buf, buf + sizeof buf, value);
  // to_chars writes no terminating null; r.ptr marks the end of the digits.
  out.append(buf, r.ptr);
}

// A text value as the entry shows it: single quotes doubled, and every
// control character escaped (base::appendEscaped), so that a row's text can
// neither end the entry's line nor reach the terminal or journal reader as a
// control sequence.
void appendQuoted(std::string& out, std::string_view text) {
  out += '\'';
  // Each pass copies the text up to the next quote, and min() turns "not found" into the end of
  // the text. For it's, the passes add it, then two quotes, then s, giving 'it''s'. Empty text
  // leaves in the first pass and gives ''.
  for (size_t from = 0; from <= text.size();) {
    const size_t quote = std::min(text.find('\'', from), text.size());
    base::appendEscaped(out, text.substr(from, quote - from));
    if (quote == text.size()) break;
    out += "''";
    from = quote + 1;
  }
  out += '\'';
}

void appendValue(std::string& out, const client::Param& p) {
  using K = client::Param::Kind;
  // The kind tells which member holds the value; no other member is read.
  switch (p.kind) {
    case K::Null: out += "NULL"; return;
    case K::Int64: appendNumber(out, p.i); return;
    case K::UInt64: appendNumber(out, p.u); return;
    case K::Double: appendNumber(out, p.d); return;
    case K::Text: appendQuoted(out, p.text); return;
  }
}

std::string millis(std::chrono::nanoseconds elapsed) {
  char buf[64];
  // Rounds to microseconds: 1234567 ns gives "1.235". Even the largest nanosecond count fits in
  // the buffer, so n is the full length.
  int n = std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(elapsed.count()) / 1e6);
  return std::string(buf, static_cast<size_t>(n));
}

std::string location(const std::source_location& where) {
  return std::string(where.file_name()) + ":" + std::to_string(where.line());
}

}  // namespace

std::string inlineValues(std::string_view sql, std::span<const client::Param> params) {
  std::string out;
  out.reserve(sql.size() + params.size() * 8);
  // The text between two "?" goes whole: a chunk's statement lists a
  // thousand keys.
  size_t from = 0;
  for (const client::Param& p : params) {
    // The search runs over the original statement, never over the output, so a "?" inside an
    // inserted value is not taken for a placeholder.
    const size_t mark = sql.find('?', from);
    // Values left over once the marks run out are dropped.
    if (mark == std::string_view::npos) break;
    out.append(sql, from, mark - from);
    appendValue(out, p);
    from = mark + 1;
  }
  // Adds the tail, or the whole statement when there are no values. After a final "?", from equals
  // the size, which append accepts as an empty tail.
  out.append(sql, from);
  return out;
}

std::optional<std::string> formatEntry(Level level, const std::source_location& where,
                                       const Outcome& outcome, std::string_view sql,
                                       std::span<const client::Param> params) {
  auto kind = entryKind(level, outcome);
  if (!kind) return std::nullopt;

  const std::string L = location(where);
  const std::string D = millis(outcome.elapsed);
  const std::string R = std::to_string(outcome.rows);
  const std::string Q = inlineValues(sql, params);
  const std::string threshold = std::to_string(kSlowThreshold.count());
  std::string_view layout = *kind == Kind::Normal ? msg::kNormalEntry
                            : *kind == Kind::Slow ? msg::kSlowEntry
                                                  : msg::kFailureEntry;
  // Every layout gets the same set of values, though {error} appears only in the failure layout
  // and {threshold} only in the slow one.
  return base::fill(layout, {{"where", L},
                             {"ms", D},
                             {"rows", R},
                             {"sql", Q},
                             {"error", base::escaped(outcome.error)},
                             {"threshold", threshold},
                             {"green", base::colourCode(colour::Green)},
                             {"yellow", base::colourCode(colour::Yellow)},
                             {"blueBold", base::colourCode(colour::BlueBold)},
                             {"magenta", base::colourCode(colour::Magenta)},
                             {"redBold", base::colourCode(colour::RedBold)},
                             {"magentaBold", base::colourCode(colour::MagentaBold)},
                             {"reset", base::colourCode(colour::Reset)}});
}

void record(Level level, const std::source_location& where, const Outcome& outcome,
            std::string_view sql, std::span<const client::Param> params) {
  if (auto entry = formatEntry(level, where, outcome, sql, params)) base::writeLogLine(*entry);
}

std::string joinErrors(std::string_view first, std::string_view second) {
  // The texts are joined unescaped; formatEntry() escapes an outcome's error when it builds the
  // entry.
  return base::fill(msg::kTwoErrors, {{"first", first}, {"second", second}});
}

}  // namespace stmtlog
