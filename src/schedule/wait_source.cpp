/*
 * Passes wake-ups through a flag guarded by the mutex; several wakes before one wait count as one.
 */
#include "schedule/wait_source.h"

namespace schedule {

void SteadyWait::waitFor(std::chrono::nanoseconds d) {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, std::chrono::steady_clock::now() + d, [this] { return woken_; });
  woken_ = false;
}

void SteadyWait::wake() {
  {
    std::lock_guard lock(mu_);
    woken_ = true;
  }
  cv_.notify_all();
}

}  // namespace schedule
