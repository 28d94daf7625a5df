// The daemon's schedule: one job, runs of it never overlapping.
#pragma once

#include <functional>
#include <string_view>

#include "schedule/scheduler.h"

namespace schedule {

// Registers `job` under `expr` on `scheduler` (serialized: a late run waits
// for the earlier one), prints "定时任务启动成功" and starts the scheduler.
// When the job cannot be registered, prints "添加定时任务出错: <error>\n",
// leaves the scheduler unstarted and returns false: the daemon then has
// nothing to do and exits with a failure status.
bool startDaily(Scheduler& scheduler, std::string_view expr, std::function<void()> job);

}  // namespace schedule
