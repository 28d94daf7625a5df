/*
 * Parses a five-field cron expression into sets of allowed values and tests calendar dates against
 * them. parseCron splits the text at blanks and hands each field to parseField, which splits it at
 * commas and sets the bits of the values parseElement lists for each piece. Errors are returned up
 * this chain, and the first one ends the parse. Two flags, recording whether each day field is
 * more than a plain "*", decide how matchesDate combines the day of month with the day of week.
 */
#include "schedule/cron_expr.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "base/message.h"
#include "schedule/messages.h"

namespace schedule {

namespace {

// A name's position plus the field's minimum is its value, so the order matters. The names must be
// lower case, because equalsIgnoringCase folds only its other argument.
constexpr std::array<std::string_view, 12> kMonthNames = {
    "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
// Sunday comes first, to agree with the weekday numbers matchesDate tests.
constexpr std::array<std::string_view, 7> kDayNames = {"sun", "mon", "tue", "wed",
                                                       "thu", "fri", "sat"};

// The bounds of one field. "*" and "N/step" run up to `openMax`, which is
// below `max` only for the day of week, whose 7 is a second name for Sunday.
struct Field {
  int min;
  int max;
  int openMax;
  const std::string_view* names;  // names[i] stands for min + i; null if none
  std::size_t nameCount;
};

constexpr Field kMinute{0, 59, 59, nullptr, 0};
constexpr Field kHour{0, 23, 23, nullptr, 0};
constexpr Field kDayOfMonth{1, 31, 31, nullptr, 0};
constexpr Field kMonth{1, 12, 12, kMonthNames.data(), kMonthNames.size()};
// Accepts 0 to 7, but "*" stops at 6, so Sunday is not listed twice.
constexpr Field kDayOfWeek{0, 7, 6, kDayNames.data(), kDayNames.size()};

// Keeps empty parts, so "1,,2" gives three and an empty text gives one; the callers can thus index
// the first part unchecked and report what is missing. The parts view `s`.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      parts.push_back(s.substr(begin, i - begin));
      begin = i + 1;
    }
  }
  return parts;
}

// A run of blanks counts as one separator, and blanks at either end add no word.
std::vector<std::string_view> splitBlanks(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::size_t begin = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > begin) words.push_back(s.substr(begin, i - begin));
  }
  return words;
}

bool equalsIgnoringCase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
  }
  return true;
}

// The whole of `token` as a number without sign.
std::optional<int> parseNumber(std::string_view token) {
  int v = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
  // std::from_chars stops at the first character it cannot use, so `end` is compared to refuse
  // "5x"; a number too large for int is refused through `ec`.
  if (token.empty() || ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return v;
}

base::Error failure(std::string_view reason, std::string_view part) {
  return base::Error{base::fill(msg::kCronError, {{"reason", reason}, {"part", part}})};
}

// A number, or a name the field knows.
base::Result<int> parseValue(std::string_view token, const Field& f, std::string_view element) {
  // Reached by "5-", "-5" and "/5", where splitting leaves nothing on one side.
  if (token.empty()) return failure(msg::kMissingValue, element);
  for (std::size_t i = 0; i < f.nameCount; ++i) {
    // "jan" is 1 + 0 for the month, "sun" is 0 + 0 for the day of week.
    if (equalsIgnoringCase(token, f.names[i])) return f.min + static_cast<int>(i);
  }
  auto v = parseNumber(token);
  if (!v) return failure(base::fill(msg::kInvalidValue, {{"value", token}}), element);
  return *v;
}

struct Element {
  std::vector<int> values;
  bool everyValue = false;  // "*" or "*/1"
};

// One list element: a value, a range or "*", with an optional step.
base::Result<Element> parseElement(std::string_view element, const Field& f) {
  auto rangeAndStep = split(element, '/');
  if (rangeAndStep.size() > 2) return failure(msg::kTooManySlashes, element);
  const bool stepped = rangeAndStep.size() == 2;
  int step = 1;
  if (stepped) {
    auto parsed = parseNumber(rangeAndStep[1]);
    // A step of zero would keep the loop that lists the values from ever ending.
    if (!parsed || *parsed <= 0) return failure(msg::kBadStep, element);
    step = *parsed;
  }

  Element out;
  int lo = f.min;
  int hi = f.openMax;
  if (rangeAndStep[0] == "*") {
    out.everyValue = step == 1;
  } else {
    auto bounds = split(rangeAndStep[0], '-');
    if (bounds.size() > 2) return failure(msg::kTooManyHyphens, element);
    auto first = parseValue(bounds[0], f, element);
    if (!first.ok()) return first.error();
    lo = first.value();
    // Without a second bound, the end depends on the step: "10/20" for minutes gives 10, 30 and
    // 50, while "10" gives only 10. The std::max matters for day of week "7/2", whose start lies
    // past openMax and would otherwise be refused as a reversed range.
    if (bounds.size() == 2) {
      auto last = parseValue(bounds[1], f, element);
      if (!last.ok()) return last.error();
      hi = last.value();
    } else {
      // "N/step" runs from N to the field's last value.
      hi = stepped ? std::max(lo, f.openMax) : lo;
    }
    const std::string loText = std::to_string(lo), hiText = std::to_string(hi);
    if (lo < f.min) {
      return failure(base::fill(msg::kBelowMinimum, {{"first", loText}, {"min", std::to_string(f.min)}}), element);
    }
    if (hi > f.max) {
      return failure(base::fill(msg::kAboveMaximum, {{"last", hiText}, {"max", std::to_string(f.max)}}), element);
    }
    // Ranges do not wrap around: "fri-mon" is 5 to 1 and is refused. "6-7" is the way to write
    // Saturday to Sunday as a range.
    if (lo > hi) return failure(base::fill(msg::kBeyondEnd, {{"first", loText}, {"last", hiText}}), element);
  }
  // Counted in 64 bits: a step up to the largest int must not wrap past `hi`.
  for (long long v = lo; v <= hi; v += step) out.values.push_back(static_cast<int>(v));
  return out;
}

// A whole field: its allowed values and whether it is an unrestricted "*".
template <std::size_t N>
base::Status parseField(std::string_view text, const Field& f, std::bitset<N>& bits,
                        bool* restricted) {
  auto elements = split(text, ',');
  bool every = false;
  for (auto element : elements) {
    // Catches a doubled, leading or trailing comma, and reports the whole field since the element
    // itself has no text to show.
    if (element.empty()) return failure(msg::kEmptyElement, text);
    auto parsed = parseElement(element, f);
    if (!parsed.ok()) return parsed.error();
    // Only the day of week has a value (7) past its last bit: it wraps to Sunday.
    for (int v : parsed.value().values) bits.set(static_cast<std::size_t>(v) % N);
    every = every || parsed.value().everyValue;
  }
  if (restricted) *restricted = !(every && elements.size() == 1);
  return base::Status::OK();
}

}  // namespace

// Looks at the date alone; the minutes and hours are not consulted.
bool CronExpr::matchesDate(std::chrono::year_month_day date) const {
  const unsigned month = static_cast<unsigned>(date.month());
  if (!months.test(month)) return false;
  const bool dayOfMonthOk = daysOfMonth.test(static_cast<unsigned>(date.day()));
  const bool dayOfWeekOk =
      daysOfWeek.test(std::chrono::weekday(std::chrono::sys_days(date)).c_encoding());
  // With both day fields restricted, either may match: "0 0 13 * fri" accepts every 13th and every
  // Friday. Otherwise both must match, and since an unrestricted field has all its values set, the
  // other one decides.
  if (dayOfMonthRestricted && dayOfWeekRestricted) return dayOfMonthOk || dayOfWeekOk;
  return dayOfMonthOk && dayOfWeekOk;
}

base::Result<CronExpr> parseCron(std::string_view text) {
  auto fields = splitBlanks(text);
  if (fields.size() != 5) {
    return base::Error{base::fill(msg::kFieldCount, {{"count", std::to_string(fields.size())}, {"expr", text}})};
  }
  CronExpr e;
  // The fields come as minute, hour, day of month, month and day of week. Each is parsed only
  // while the ones before it succeeded, so the leftmost faulty field is the one reported.
  base::Status s = parseField(fields[0], kMinute, e.minutes, nullptr);
  if (s.ok()) s = parseField(fields[1], kHour, e.hours, nullptr);
  if (s.ok()) s = parseField(fields[2], kDayOfMonth, e.daysOfMonth, &e.dayOfMonthRestricted);
  if (s.ok()) s = parseField(fields[3], kMonth, e.months, nullptr);
  if (s.ok()) s = parseField(fields[4], kDayOfWeek, e.daysOfWeek, &e.dayOfWeekRestricted);
  if (!s.ok()) return s.error();
  return e;
}

}  // namespace schedule
