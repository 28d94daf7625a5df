// Local wall-clock time. The local zone is the process's (TZ, else
// /etc/localtime, else UTC), as glibc settles it.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace base {

using SysTime = std::chrono::system_clock::time_point;

// A wall-clock reading, as a server sends a DATETIME.
struct CivilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t microsecond = 0;
};

// `c` as a broken-down time (no fraction, DST unknown to the caller).
std::tm toTm(const CivilTime& c);

// The local wall-clock reading of `t`.
CivilTime toLocal(SysTime t);

// The local zone's offset from UTC, in seconds east, in force at the local
// wall-clock reading `c`. In a gap or an overlap the offset that mktime picks
// for it is used.
long localOffsetAt(const CivilTime& c);

// "YYYY/MM/DD HH:MM:SS" of `t` in local time, every field zero-padded.
std::string logStamp(SysTime t);

// Sources of time and pauses, replaced in tests.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual SysTime now() = 0;
  virtual void sleepFor(std::chrono::milliseconds d) = 0;
};

// The real clock and real sleeps; a sleep ends early once a stop of the
// process is requested (stop_request.h).
Clock& realClock();

}  // namespace base
