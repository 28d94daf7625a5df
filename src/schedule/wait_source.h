// Waiting for the next firing, on a clock that does not follow changes of
// the system time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace schedule {

// A wait that can be cut short. Tests replace it with a fake that moves a
// fake wall clock instead of waiting.
class WaitSource {
 public:
  virtual ~WaitSource() = default;
  // Blocks for `d` (not at all if it is not positive) or until woken. A
  // wake() that comes between two waits ends the next one at once.
  virtual void waitFor(std::chrono::nanoseconds d) = 0;
  // Ends the current or the next wait. Safe from any thread.
  virtual void wake() = 0;
};

// Real waits on std::chrono::steady_clock, which setting the wall clock does
// not move.
class SteadyWait final : public WaitSource {
 public:
  void waitFor(std::chrono::nanoseconds d) override;
  void wake() override;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
};

}  // namespace schedule
