/*
 * Converts between system time and local wall-clock readings through the C library, and supplies
 * the process's real clock.
 */
#include "base/local_time.h"

#include <cstdio>
#include <ctime>

#include "base/stop_request.h"

namespace base {

CivilTime toLocal(SysTime t) {
  using namespace std::chrono;
  // Rounds down, also before 1970, so the fraction is never negative: 0.25 s before the epoch
  // gives second -1 and 750000 microseconds.
  auto secs = floor<seconds>(t);
  std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  CivilTime c;
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  c.microsecond = static_cast<uint32_t>(duration_cast<microseconds>(t - secs).count());
  return c;
}

std::tm toTm(const CivilTime& c) {
  std::tm tm{};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  return tm;
}

long localOffsetAt(const CivilTime& c) {
  std::tm tm = toTm(c);
  // toTm leaves this at 0, which would claim standard time; -1 lets mktime work out whether DST
  // applies.
  tm.tm_isdst = -1;
  std::time_t tt = std::mktime(&tm);
  if (tt == static_cast<std::time_t>(-1) && tm.tm_year != 69) return 0;
  std::tm back{};
  localtime_r(&tt, &back);
  return back.tm_gmtoff;
}

std::string logStamp(SysTime t) {
  CivilTime c = toLocal(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  return buf;
}

namespace {
class RealClock final : public Clock {
 public:
  SysTime now() override { return std::chrono::system_clock::now(); }
  // A stop of the run cuts its pauses short.
  void sleepFor(std::chrono::milliseconds d) override { (void)sleepUnlessStopped(d); }
};
}  // namespace

Clock& realClock() {
  static RealClock clock;
  return clock;
}

}  // namespace base
