// A time limit on every fault test. The client's timeouts end every wait of
// a run, but only as short as the configuration makes them (15 minutes by
// default); the limit turns any hang into a clear failure long before
// ctest's own time-out.
// It ends the whole test process, as a blocked thread cannot be unwound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "faults/fault_env.h"

namespace {

// Far above what the slowest case needs on a loaded two-core machine, far
// below ctest's 600 s; more rounds take proportionally longer.
std::chrono::seconds limit() { return std::chrono::seconds(240) * faults::faultRounds(); }

class Watchdog final : public ::testing::EmptyTestEventListener {
 public:
  // Standard error as it is now: the tests redirect descriptor 2 while they
  // capture a run's output.
  Watchdog() : err_(dup(2)) {}

  void OnTestStart(const ::testing::TestInfo& info) override {
    const std::string name = std::string(info.test_suite_name()) + "." + info.name();
    running_ = true;
    thread_ = std::thread([this, name, limit = limit()] {
      std::unique_lock lock(mu_);
      if (ended_.wait_for(lock, limit, [this] { return !running_; })) return;
      const std::string text = "watchdog: " + name + " still running after " + std::to_string(limit.count()) +
                               " s: a run or a peer is blocked; aborting the test process\n";
      if (write(err_ >= 0 ? err_ : 2, text.data(), text.size()) < 0) {
        // Nothing more to do: the abort below still ends the hang.
      }
      std::abort();
    });
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    {
      std::lock_guard lock(mu_);
      running_ = false;
    }
    ended_.notify_all();
    thread_.join();
  }

 private:
  int err_;
  std::mutex mu_;
  std::condition_variable ended_;
  bool running_ = false;
  std::thread thread_;
};

// gtest owns and deletes the listener.
const bool kWatched = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
  return true;
}();

}  // namespace
