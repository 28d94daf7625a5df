// Keeping runs of a job from overlapping.
#pragma once

#include <functional>

namespace schedule {

// A job that runs `job` while holding a lock of its own: a run that starts
// while an earlier one is still going waits for it to end. Copies of the
// result share the lock.
std::function<void()> serialized(std::function<void()> job);

}  // namespace schedule
