// When a cron expression next fires, in the process's local time.
#pragma once

#include <optional>

#include "base/local_time.h"
#include "schedule/cron_expr.h"

namespace schedule {

// The first whole second strictly after `ref` at which the local clock reads
// a time that `e` matches (with seconds 0). Time moves forward for real and
// the local clock is read as it goes: a matching reading that a
// spring-forward gap skips does not fire that day, and one that a fall-back
// overlap shows twice fires twice. The local zone is the process's as glibc
// settles it (TZ: empty or "UTC" is UTC, "/path" a zone file, anything else
// a zone name; unset: /etc/localtime, else UTC); a change of TZ counts after
// tzset(). Nothing if `e` matches no date in the next ten years
// (e.g. "0 0 30 2 *").
std::optional<base::SysTime> nextFiring(const CronExpr& e, base::SysTime ref);

}  // namespace schedule
