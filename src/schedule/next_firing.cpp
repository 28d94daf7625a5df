#include "schedule/next_firing.h"

#include <algorithm>
#include <array>

namespace schedule {

namespace {

using namespace std::chrono;

// A reading of the local clock, counted in seconds as if it were UTC, so that
// readings compare and step with plain arithmetic.
using Reading = sys_seconds;

// The local clock is assumed never to jump back by a day or more, and no
// zone is a day or more away from UTC.
constexpr seconds kDay = days(1);
constexpr auto kHorizon = years(10);

Reading readingAt(sys_seconds t) {
  base::CivilTime c = base::toLocal(t);
  return sys_days(year(c.year) / c.month / c.day) + hours(c.hour) + minutes(c.minute) +
         seconds(c.second);
}

// The instants at which the local clock reads `r`: none in a gap, two in an
// overlap. Such an instant lies within a day of `r`, so the offsets in force
// at the ends and the middle of that window are the only candidates; each is
// checked by reading the clock at its instant.
struct Instants {
  std::array<sys_seconds, 3> at;
  std::size_t count = 0;
  const sys_seconds* begin() const { return at.data(); }
  const sys_seconds* end() const { return at.data() + count; }
};

Instants instantsReading(Reading r) {
  std::array<seconds, 3> offsets{};
  std::size_t distinct = 0;
  for (sys_seconds probe : {r - kDay, r, r + kDay}) {
    const seconds offset = readingAt(probe) - probe;
    if (std::find(offsets.begin(), offsets.begin() + distinct, offset) ==
        offsets.begin() + distinct) {
      offsets[distinct++] = offset;
    }
  }
  Instants found;
  for (std::size_t i = 0; i < distinct; ++i) {
    const sys_seconds t = r - offsets[i];
    if (readingAt(t) == r) found.at[found.count++] = t;
  }
  return found;
}

}  // namespace

std::optional<base::SysTime> nextFiring(const CronExpr& e, base::SysTime ref) {
  // Whole seconds after `ref` are exactly those after its whole second.
  const sys_seconds after = floor<seconds>(ref);
  const Reading now = readingAt(after);

  // Matching readings are visited in increasing order, which is the order of
  // their instants except across a fall-back, where an earlier reading can
  // come round again after a later one. So the scan starts a day before the
  // present reading and, once an instant is found, goes on for one more day
  // of readings in case an earlier instant turns up.
  const Reading first = now - kDay;
  Reading last = now + duration_cast<seconds>(kHorizon);
  std::optional<sys_seconds> best;

  for (sys_days day = floor<days>(first); day <= last; day += days(1)) {
    if (!e.matchesDate(year_month_day(day))) continue;
    for (int h = 0; h < 24; ++h) {
      if (!e.hours.test(static_cast<std::size_t>(h))) continue;
      for (int m = 0; m < 60; ++m) {
        if (!e.minutes.test(static_cast<std::size_t>(m))) continue;
        const Reading r = day + hours(h) + minutes(m);
        if (r < first) continue;
        if (r > last) break;
        for (sys_seconds t : instantsReading(r)) {
          if (t <= after || (best && *best <= t)) continue;
          best = t;
          last = std::min(last, r + kDay);
        }
      }
    }
  }
  if (!best) return std::nullopt;
  return time_point_cast<base::SysTime::duration>(*best);
}

}  // namespace schedule
