/*
 * Converts MySQL times to text and such text back to the form sent to the server. appendTimeText
 * writes date, clock and local UTC offset, while appendClockText writes a signed duration; both
 * add to the caller's string. serverTime goes the other way, handing all but the zero time to
 * serverDigits, which checks the shape and drops the offset. The zero time has a fixed text in
 * each direction and is tested first.
 */
#include "data/time_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/local_time.h"

namespace data {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Appends ".ffffff" of `micros` with trailing zeros cut; nothing for 0.
void appendFraction(unsigned long micros, std::string& out) {
  if (micros == 0) return;
  char buf[8];
  std::snprintf(buf, sizeof buf, ".%06lu", micros % 1000000);
  // Seven counts the dot and six digits: 120000 prints as ".120000" and is cut to ".12".
  size_t n = 7;
  while (buf[n - 1] == '0') --n;
  out.append(buf, n);
}

void appendOffset(long seconds, std::string& out) {
  if (seconds == 0) {
    out += 'Z';
    return;
  }
  // The sign is written separately, so the division works on the magnitude: -12600 gives 210
  // minutes, then "-03:30". Seconds short of a whole minute are dropped.
  const long minutes = std::labs(seconds) / 60;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", seconds < 0 ? '-' : '+', minutes / 60 % 100, minutes % 60);
  out += buf;
}

}  // namespace

bool isZeroTime(const MYSQL_TIME& t) {
  return t.year == 0 && t.month == 0 && t.day == 0 && t.hour == 0 && t.minute == 0 && t.second == 0 &&
         t.second_part == 0;
}

void appendTimeText(const MYSQL_TIME& t, bool dateOnly, std::string& out) {
  // With dateOnly, a zero date counts as the zero time even if clock fields are set.
  if (isZeroTime(t) || (dateOnly && t.year == 0 && t.month == 0 && t.day == 0)) {
    out += kZeroTimeText;
    return;
  }
  base::CivilTime c;
  c.year = static_cast<int>(t.year);
  c.month = static_cast<int>(t.month);
  c.day = static_cast<int>(t.day);
  if (!dateOnly) {
    c.hour = static_cast<int>(t.hour);
    c.minute = static_cast<int>(t.minute);
    c.second = static_cast<int>(t.second);
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", c.year % 10000, c.month % 100, c.day % 100,
                c.hour % 100, c.minute % 100, c.second % 100);
  out += buf;
  if (!dateOnly) appendFraction(t.second_part, out);
  appendOffset(base::localOffsetAt(c), out);
}

void appendClockText(const MYSQL_TIME& t, unsigned decimals, std::string& out) {
  // The client may carry whole days separately from the hours.
  const unsigned long hours = static_cast<unsigned long>(t.day) * 24 + t.hour;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%02lu:%02u:%02u", t.neg ? "-" : "", hours, t.minute % 100, t.second % 100);
  out += buf;
  if (decimals >= 1 && decimals <= 6) {
    unsigned long frac = t.second_part % 1000000;
    // Digits are cut, not rounded: 123987 with 3 decimals gives ".123". The padded width below
    // keeps leading zeros, so 50000 with 2 gives ".05".
    for (unsigned i = decimals; i < 6; ++i) frac /= 10;
    std::snprintf(buf, sizeof buf, ".%0*lu", static_cast<int>(decimals), frac);
    out += buf;
  }
}

size_t serverDigits(std::string_view text, char (&out)[kMaxServerTime]) {
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  if (text.size() < kShape.size()) return 0;
  for (size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? !isDigit(text[i]) : text[i] != kShape[i]) return 0;
  }
  size_t end = kShape.size();
  if (end < text.size() && text[end] == '.') {
    size_t digits = 0;
    while (end + 1 + digits < text.size() && isDigit(text[end + 1 + digits])) ++digits;
    if (digits == 0 || digits > 6) return 0;
    end += 1 + digits;
  }
  const std::string_view offset = text.substr(end);
  const bool validOffset = offset == "Z" || (offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') &&
                                            isDigit(offset[1]) && isDigit(offset[2]) && offset[3] == ':' &&
                                            isDigit(offset[4]) && isDigit(offset[5]));
  if (!validOffset) return 0;
  // Reached only once the whole text is valid, so a refusal (0) leaves out untouched. At most 26
  // bytes are copied, with no terminator; the caller needs the returned length.
  // "2024-05-01T10:00:00.5+02:00" becomes "2024-05-01 10:00:00.5", its clock not shifted by the
  // offset.
  std::memcpy(out, text.data(), end);
  out[10] = ' ';
  return end;
}

size_t serverTime(std::string_view text, char (&out)[kMaxServerTime]) {
  if (text == kZeroTimeText) {
    std::memcpy(out, kZeroServerTime.data(), kZeroServerTime.size());
    return kZeroServerTime.size();
  }
  return serverDigits(text, out);
}

}  // namespace data
