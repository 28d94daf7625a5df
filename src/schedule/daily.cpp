/*
 * Registers the job before starting the loop, because Scheduler::add refuses entries once the loop
 * thread exists; the success line is printed before any run can begin.
 */
#include "schedule/daily.h"

#include "base/message.h"
#include "base/output.h"
#include "schedule/messages.h"
#include "schedule/serialized.h"

namespace schedule {

bool startDaily(Scheduler& scheduler, std::string_view expr, std::function<void()> job) {
  auto added = scheduler.add(expr, serialized(std::move(job)));
  if (!added.ok()) {
    base::printRaw(base::fill(msg::kCannotSchedule, {{"error", added.message()}}));
    return false;
  }
  base::printLine(msg::kScheduled);
  scheduler.start();
  return true;
}

}  // namespace schedule
