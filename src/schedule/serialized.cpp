/*
 * Gives a job one heap-allocated mutex, kept alive by whichever copies of the returned closure
 * remain.
 */
#include "schedule/serialized.h"

#include <memory>
#include <mutex>

namespace schedule {

std::function<void()> serialized(std::function<void()> job) {
  auto lock = std::make_shared<std::mutex>();
  return [lock, job = std::move(job)] {
    std::lock_guard held(*lock);
    job();
  };
}

}  // namespace schedule
