#include "schedule/scheduler.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_time.h"
#include "schedule/serialized.h"
#include "time_helpers.h"

namespace {

using base::SysTime;
using scheduletest::FakeTime;
using scheduletest::afterRuns;
using scheduletest::onTime;
using scheduletest::utc;
using namespace std::chrono;
using namespace std::chrono_literals;

std::vector<nanoseconds> requested(const std::vector<FakeTime::Wait>& waits) {
  std::vector<nanoseconds> out;
  for (const auto& w : waits) out.push_back(w.requested);
  return out;
}

struct LoopCase {
  const char* what;
  SysTime start;
  std::vector<FakeTime::Step> script;
  std::vector<nanoseconds> waits;  // as asked for, the one parked in last
  std::vector<SysTime> firedAtWall;
  std::vector<nanoseconds> firedAtSteady;
};

TEST(Scheduler, FiresByTheWallClockAfterEachWakeUp) {
  const SysTime start = utc(2024, 5, 1, 3, 0);
  const LoopCase cases[] = {
      {"on time", start, {onTime}, {1h, 24h}, {utc(2024, 5, 1, 4, 0)}, {1h}},
      {"two days on time",
       start,
       {onTime, afterRuns(1, onTime)},
       {1h, 24h, 24h},
       {utc(2024, 5, 1, 4, 0), utc(2024, 5, 2, 4, 0)},
       {1h, 25h}},
      {"probe ended at 03:59:59.9",
       utc(2024, 5, 1, 3, 59, 59, 900),
       {onTime},
       {100ms, 24h},
       {utc(2024, 5, 1, 4, 0)},
       {100ms}},
      {"probe ended at 04:00:00.4",
       utc(2024, 5, 1, 4, 0, 0, 400),
       {onTime},
       {24h - 400ms, 24h},
       {utc(2024, 5, 2, 4, 0)},
       {24h - 400ms}},
      {"wall clock set back one hour at 03:30",
       start,
       {[](FakeTime& t, nanoseconds d) {
          t.pass(30min);
          t.setWallBy(-1h);
          t.pass(d - 30min);
        },
        onTime},
       {1h, 1h, 24h},
       {utc(2024, 5, 1, 4, 0)},
       {2h}},
      {"wall clock set forward two hours at 03:30",
       start,
       {[](FakeTime& t, nanoseconds d) {
          t.pass(30min);
          t.setWallBy(2h);
          t.pass(d - 30min);
        }},
       {1h, 22h},
       {utc(2024, 5, 1, 6, 0)},
       {1h}},
      {"early wake-up waits again",
       start,
       {[](FakeTime& t, nanoseconds d) { t.pass(d / 2); }, onTime},
       {1h, 30min, 24h},
       {utc(2024, 5, 1, 4, 0)},
       {1h}},
      {"a millisecond early waits the millisecond",
       start,
       {[](FakeTime& t, nanoseconds d) { t.pass(d - 1ms); }, onTime},
       {1h, 1ms, 24h},
       {utc(2024, 5, 1, 4, 0)},
       {1h}},
      {"late wake-up fires once",
       start,
       {[](FakeTime& t, nanoseconds d) { t.pass(d + 300ms); }},
       {1h, 24h - 300ms},
       {utc(2024, 5, 1, 4, 0, 0, 300)},
       {1h + 300ms}},
      {"three days late: once, no catching up",
       start,
       {[](FakeTime& t, nanoseconds d) { t.pass(d + days(3) + 2h); }},
       {1h, 22h},
       {utc(2024, 5, 4, 6, 0)},
       {days(3) + 3h}},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTime time(c.start, c.script);
    std::vector<FakeTime::Wait> waits;
    {
      schedule::Scheduler s(time, time);
      ASSERT_TRUE(s.add("0 4 * * *", time.job()).ok());
      s.start();
      waits = time.awaitParked();
    }  // stops the loop and waits for the runs
    EXPECT_EQ(requested(waits), c.waits);
    std::vector<SysTime> walls;
    std::vector<nanoseconds> steadies;
    for (const FakeTime::Run& f : time.runs()) {
      walls.push_back(f.wall);
      steadies.push_back(f.steady);
    }
    EXPECT_EQ(walls, c.firedAtWall);
    EXPECT_EQ(steadies, c.firedAtSteady);
  }
}

TEST(Scheduler, EachEntryFiresAtItsOwnTimes) {
  FakeTime time(utc(2024, 5, 1, 3, 0), {onTime, afterRuns(1, onTime)});
  std::vector<FakeTime::Wait> waits;
  {
    schedule::Scheduler s(time, time);
    ASSERT_TRUE(s.add("0 4 * * *", time.job(1)).ok());
    ASSERT_TRUE(s.add("30 4 * * *", time.job(2)).ok());
    s.start();
    waits = time.awaitParked();
  }
  EXPECT_EQ(requested(waits), (std::vector<nanoseconds>{1h, 30min, 23h + 30min}));
  auto list = time.runs();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].entry, 1);
  EXPECT_EQ(list[0].wall, utc(2024, 5, 1, 4, 0));
  EXPECT_EQ(list[1].entry, 2);
  EXPECT_EQ(list[1].wall, utc(2024, 5, 1, 4, 30));
}

TEST(Scheduler, StartsEachRunOnANewThreadAndDoesNotWaitForIt) {
  // Two firings while the first run is still going: both runs start, each on
  // a thread of its own, and the loop goes on to its next wait.
  FakeTime time(utc(2024, 5, 1, 3, 0), {onTime, onTime});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::thread::id> runThreads;
  {
    schedule::Scheduler s(time, time);
    ASSERT_TRUE(s.add("0 4 * * *", [&] {
                   {
                     std::lock_guard lock(mu);
                     runThreads.push_back(std::this_thread::get_id());
                   }
                   cv.notify_all();
                   released.wait();
                 }).ok());
    s.start();
    EXPECT_EQ(time.awaitParked().size(), 3u);
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return runThreads.size() == 2; });
    EXPECT_NE(runThreads[0], runThreads[1]);
    for (auto id : runThreads) {
      EXPECT_NE(id, time.loopThread());
      EXPECT_NE(id, std::this_thread::get_id());
    }
    EXPECT_NE(time.loopThread(), std::this_thread::get_id());
    lock.unlock();
    release.set_value();
  }
}

TEST(Scheduler, SerializedRunsDoNotOverlap) {
  // The second firing comes while the first run is going; wrapped, its run
  // begins only after the first has ended.
  FakeTime time(utc(2024, 5, 1, 3, 0), {onTime, onTime});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> events;
  int runs = 0;
  auto log = [&](std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
    cv.notify_all();
  };
  {
    schedule::Scheduler s(time, time);
    ASSERT_TRUE(s.add("0 4 * * *", schedule::serialized([&] {
                        const int n = ++runs;
                        log("begin " + std::to_string(n));
                        if (n == 1) released.wait();
                        log("end " + std::to_string(n));
                      })).ok());
    s.start();
    time.awaitParked();
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return !events.empty(); });
    }
    // Give a second run, were it not held back, the chance to begin.
    std::this_thread::sleep_for(5ms);
    release.set_value();
  }
  EXPECT_EQ(events, (std::vector<std::string>{"begin 1", "end 1", "begin 2", "end 2"}));
}

TEST(Scheduler, AddRejectsABadExpressionWithTheParsersText) {
  schedule::Scheduler s;
  auto id = s.add("0 4 * *", [] {});
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.message(), "expected exactly 5 fields, found 4: 0 4 * *");
}

TEST(Scheduler, AddAfterStartIsAnError) {
  FakeTime time(utc(2024, 5, 1, 3, 0), {});
  schedule::Scheduler s(time, time);
  ASSERT_TRUE(s.add("0 4 * * *", [] {}).ok());
  s.start();
  auto late = s.add("0 5 * * *", [] {});
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.message(), "the scheduler is already running");
}

TEST(Scheduler, WithRealClocksStopsPromptly) {
  // The loop parks in a real wait of many hours; the destructor must cut it
  // short.
  schedule::Scheduler s;
  bool ran = false;
  ASSERT_TRUE(s.add("0 4 29 2 *", [&] { ran = true; }).ok());
  s.start();
  std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(ran);
}

TEST(SteadyWait, WakeEndsTheCurrentOrTheNextWait) {
  schedule::SteadyWait w;
  w.wake();
  w.waitFor(24h);  // woken before it began: returns at once
  w.waitFor(0ns);
  w.waitFor(-1s);
  std::thread waker([&] {
    std::this_thread::sleep_for(2ms);
    w.wake();
  });
  w.waitFor(24h);
  waker.join();
}

}  // namespace
