// Runs jobs at the times of cron expressions, in local time.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "base/local_time.h"
#include "base/result.h"
#include "schedule/cron_expr.h"
#include "schedule/wait_source.h"

namespace schedule {

using EntryId = int;

// One loop thread waits for the next firing time and starts each firing of a
// job on a new thread of its own, without waiting for it; it writes nothing.
// The loop computes the firing times from the wall clock (see nextFiring),
// but waits on a clock that does not follow changes of the system time; on
// waking it reads the wall clock again and, if the firing time has not come,
// waits again. So a job never starts before its time by the wall clock, a
// late wake-up starts it once, and missed days are not made up. Runs of a job
// may overlap (see serialized()); a failure inside one is not caught.
class Scheduler {
 public:
  // The real wall clock and steady waits.
  Scheduler();
  // `wall` and `wait` must outlive the scheduler.
  Scheduler(base::Clock& wall, WaitSource& wait);
  // Stops the loop and waits for it and for every run still going.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Registers `job` under `expr`; a bad expression gives the parser's error.
  // Entries are added before start(); afterwards this is an error.
  base::Result<EntryId> add(std::string_view expr, std::function<void()> job);

  // Starts the loop thread; the first firing times are computed from the
  // wall clock at this moment. Call once.
  void start();

  // Asks the loop to end and cuts its wait short. Returns at once; safe from
  // any thread, the wait source included.
  void stop();

  // Blocks the calling thread for the life of the process.
  [[noreturn]] static void blockForever();

 private:
  struct Entry {
    CronExpr expr;
    std::function<void()> job;
    std::optional<base::SysTime> next;
  };
  struct Run {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void loop();
  std::optional<base::SysTime> earliestFiring() const;
  void launch(const std::function<void()>& job);

  std::unique_ptr<SteadyWait> ownWait_;  // set only when the real waits are used
  base::Clock& wall_;
  WaitSource& wait_;
  std::vector<Entry> entries_;
  std::vector<Run> runs_;  // touched by the loop thread, then by the destructor
  std::atomic<bool> stopping_{false};
  std::thread loopThread_;
};

}  // namespace schedule
