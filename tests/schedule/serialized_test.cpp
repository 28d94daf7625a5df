/*
 * Checks that runs of a job wrapped by schedule::serialized do not overlap, even when two threads
 * call two copies of it. The first run is held inside the job while the second is started, and the
 * order of the logged events shows that the second waited.
 */
#include "schedule/serialized.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(Serialized, ALaterRunWaitsForTheEarlierToEnd) {
  std::mutex mu;
  std::vector<std::string> events;
  auto log = [&](std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
  };
  std::promise<void> firstIn, release;
  std::shared_future<void> released = release.get_future().share();
  int runs = 0;
  auto job = schedule::serialized([&] {
    const int n = ++runs;
    log("begin " + std::to_string(n));
    if (n == 1) {
      firstIn.set_value();
      released.wait();
    }
    log("end " + std::to_string(n));
  });
  auto copy = job;  // copies share the lock

  std::thread first(job);
  // The first run must be inside the job before the second thread exists, or either could go
  // first.
  firstIn.get_future().wait();
  std::thread second(copy);
  // Give the second run, were it not held back, the chance to begin.
  std::this_thread::sleep_for(5ms);
  log("released");
  release.set_value();
  first.join();
  second.join();
  EXPECT_EQ(events,
            (std::vector<std::string>{"begin 1", "released", "end 1", "begin 2", "end 2"}));
}

}  // namespace
