// A wall clock and a wait source for driving the scheduler's loop without
// waiting: each wait runs the next step of a script, which moves the fake
// clocks as the test wants; once the script is used up, the loop parks in
// its wait until woken. Jobs made by job() note when and where they ran.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/local_time.h"
#include "schedule/wait_source.h"

namespace scheduletest {

class FakeTime final : public base::Clock, public schedule::WaitSource {
 public:
  using Step = std::function<void(FakeTime&, std::chrono::nanoseconds requested)>;

  struct Wait {
    std::chrono::nanoseconds requested;
    base::SysTime wallAtStart;
  };

  struct Run {
    int entry;
    base::SysTime wall;
    std::chrono::nanoseconds steady;
    std::thread::id thread;
  };

  FakeTime(base::SysTime wall, std::vector<Step> script)
      : wall_(wall), script_(std::move(script)) {}

  base::SysTime now() override {
    std::lock_guard lock(mu_);
    return wall_;
  }
  void sleepFor(std::chrono::milliseconds d) override { pass(d); }

  // Time since the start, by the clock that setting the wall clock leaves alone.
  std::chrono::nanoseconds steadyElapsed() {
    std::lock_guard lock(mu_);
    return steady_;
  }

  // Both clocks move on by `d`.
  void pass(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    wall_ += d;
    steady_ += d;
  }

  // The wall clock is set by `d` (back if negative); the steady clock stays.
  void setWallBy(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    wall_ += d;
  }

  void waitFor(std::chrono::nanoseconds d) override {
    std::unique_lock lock(mu_);
    waits_.push_back(Wait{d, wall_});
    loopThread_ = std::this_thread::get_id();
    if (next_ < script_.size()) {
      Step step = script_[next_++];
      lock.unlock();
      step(*this, d);
      return;
    }
    parked_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return woken_; });
    woken_ = false;
    parked_ = false;
  }

  void wake() override {
    std::lock_guard lock(mu_);
    woken_ = true;
    cv_.notify_all();
  }

  // Blocks until the loop has used the script up and parked; gives every
  // wait so far, the parked one last.
  std::vector<Wait> awaitParked() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return parked_; });
    return waits_;
  }

  // A job that notes the clocks and its thread when it runs.
  std::function<void()> job(int entry = 0) {
    return [this, entry] {
      std::lock_guard lock(mu_);
      runs_.push_back(Run{entry, wall_, steady_, std::this_thread::get_id()});
      cv_.notify_all();
    };
  }

  // Blocks until job() runs have noted `n` runs. A step that follows a firing
  // starts with this, so that the run reads the clocks of its firing.
  void awaitRuns(std::size_t n) {
    std::unique_lock lock(mu_);
    // Bounded so that a missing firing fails the test instead of hanging it.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return runs_.size() >= n; });
  }

  std::vector<Run> runs() {
    std::lock_guard lock(mu_);
    return runs_;
  }

  std::thread::id loopThread() {
    std::lock_guard lock(mu_);
    return loopThread_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  base::SysTime wall_;
  std::chrono::nanoseconds steady_{0};
  std::vector<Step> script_;
  std::size_t next_ = 0;
  std::vector<Wait> waits_;
  std::vector<Run> runs_;
  bool parked_ = false;
  bool woken_ = false;
  std::thread::id loopThread_;
};

// The wait lasts exactly as long as asked.
inline void onTime(FakeTime& t, std::chrono::nanoseconds requested) { t.pass(requested); }

// `step`, once `n` runs have been noted.
inline FakeTime::Step afterRuns(std::size_t n, FakeTime::Step step) {
  return [n, step](FakeTime& t, std::chrono::nanoseconds requested) {
    t.awaitRuns(n);
    step(t, requested);
  };
}

}  // namespace scheduletest
