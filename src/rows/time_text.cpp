#include "rows/time_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/local_time.h"

namespace rows {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Appends ".ffffff" of `micros` with trailing zeros cut; nothing for 0.
void appendFraction(unsigned long micros, std::string& out) {
  if (micros == 0) return;
  char buf[8];
  std::snprintf(buf, sizeof buf, ".%06lu", micros % 1000000);
  size_t n = 7;
  while (buf[n - 1] == '0') --n;
  out.append(buf, n);
}

// Writes the last two decimal digits of `v`.
void put2(char* at, unsigned long v) {
  at[0] = static_cast<char>('0' + v / 10 % 10);
  at[1] = static_cast<char>('0' + v % 10);
}

void appendOffset(long seconds, std::string& out) {
  if (seconds == 0) {
    out += 'Z';
    return;
  }
  const unsigned long minutes = static_cast<unsigned long>(std::labs(seconds)) / 60;
  char buf[6] = {seconds < 0 ? '-' : '+', 0, 0, ':', 0, 0};
  put2(buf + 1, minutes / 60);
  put2(buf + 4, minutes % 60);
  out.append(buf, sizeof buf);
}

long gmtOffsetOf(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_gmtoff;
}

// Whether every wall time of `c`'s hour has the one offset `offset`: `c`
// exists at that offset and the offset is the same 26 hours (more than any
// jump of a zone's clocks) before and after, so no change of offset can
// make a wall time of that hour occur twice or not at all.
bool steadyHour(const base::CivilTime& c, long offset) {
  std::tm tm = base::toTm(c);
  const std::time_t at = timegm(&tm) - offset;
  std::tm back{};
  localtime_r(&at, &back);
  constexpr std::time_t kMargin = 26 * 3600;
  return back.tm_gmtoff == offset && back.tm_year == tm.tm_year && back.tm_mon == tm.tm_mon &&
         back.tm_mday == tm.tm_mday && back.tm_hour == tm.tm_hour && back.tm_min == tm.tm_min &&
         back.tm_sec == tm.tm_sec && gmtOffsetOf(at - kMargin) == offset && gmtOffsetOf(at + kMargin) == offset;
}

// The local zone's offset at `c`. Asking the C library for it re-reads the
// zone each time (a file status call when TZ is unset), which costs more
// than all the rest of a row's decoding; the answer for the last hour that
// has a single offset is kept per thread, for as long as TZ stays the same,
// so a page of rows asks about once per hour of their times.
long offsetAt(const base::CivilTime& c) {
  struct Hour {
    int year = 0, month = 0, day = 0, hour = -1;
    long offset = 0;
    bool tzSet = false;
    std::string tz;
  };
  thread_local Hour last;
  const char* tz = std::getenv("TZ");
  if (c.hour == last.hour && c.day == last.day && c.month == last.month && c.year == last.year &&
      (tz != nullptr) == last.tzSet && (tz == nullptr || last.tz == tz))
    return last.offset;
  const long offset = base::localOffsetAt(c);
  if (steadyHour(c, offset)) {
    last.year = c.year;
    last.month = c.month;
    last.day = c.day;
    last.hour = c.hour;
    last.offset = offset;
    last.tzSet = tz != nullptr;
    last.tz = tz != nullptr ? tz : "";
  } else {
    last.hour = -1;
  }
  return offset;
}

}  // namespace

bool isZeroTime(const client::TimeValue& t) {
  return t.year == 0 && t.month == 0 && t.day == 0 && t.hour == 0 && t.minute == 0 && t.second == 0 &&
         t.microsecond == 0;
}

void appendTimeText(const client::TimeValue& t, bool dateOnly, std::string& out, bool utc) {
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
  char buf[19] = {0, 0, 0, 0, '-', 0, 0, '-', 0, 0, 'T', 0, 0, ':', 0, 0, ':', 0, 0};
  put2(buf, t.year / 100);
  put2(buf + 2, t.year);
  put2(buf + 5, t.month);
  put2(buf + 8, t.day);
  put2(buf + 11, static_cast<unsigned long>(c.hour));
  put2(buf + 14, static_cast<unsigned long>(c.minute));
  put2(buf + 17, static_cast<unsigned long>(c.second));
  out.append(buf, sizeof buf);
  if (!dateOnly) appendFraction(t.microsecond, out);
  appendOffset(utc ? 0 : offsetAt(c), out);
}

void appendClockText(const client::TimeValue& t, unsigned decimals, std::string& out) {
  // The client may carry whole days separately from the hours.
  const unsigned long hours = static_cast<unsigned long>(t.day) * 24 + t.hour;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%02lu:%02u:%02u", t.neg ? "-" : "", hours, t.minute % 100, t.second % 100);
  out += buf;
  if (decimals >= 1 && decimals <= 6) {
    unsigned long frac = t.microsecond % 1000000;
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

}  // namespace rows
