#include "schedule/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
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

// How long `f` takes by the steady clock.
template <class F>
steady_clock::duration timed(F f) {
  const auto started = steady_clock::now();
  f();
  return steady_clock::now() - started;
}

// A wait much longer than anything here should take: a wait that is not cut
// short shows plainly, and costs one such wait rather than a hung suite.
constexpr auto kLongWait = 60s;

// The real steady wait, noting when the loop first waits in it.
class NotedWait final : public schedule::WaitSource {
 public:
  void waitFor(nanoseconds d) override {
    waiting_ = true;
    real_.waitFor(d);
  }
  void wake() override { real_.wake(); }
  bool waiting() const { return waiting_; }

 private:
  schedule::SteadyWait real_;
  std::atomic<bool> waiting_{false};
};

TEST(Scheduler, WithRealClocksStopsPromptly) {
  // The loop parks in a real wait of years (until the next 29 February at
  // 04:00); the destructor must cut it short. Everything the destroying
  // thread touches is its own, so a destructor that hangs fails the test
  // without taking the process down with it.
  struct RealScheduler {
    NotedWait wait;
    schedule::Scheduler scheduler{base::realClock(), wait};
  };
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto owned = std::make_unique<RealScheduler>();
  ASSERT_TRUE(owned->scheduler.add("0 4 29 2 *", [ran] { *ran = true; }).ok());
  owned->scheduler.start();
  const auto started = steady_clock::now();
  while (!owned->wait.waiting() && steady_clock::now() - started < kLongWait) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(owned->wait.waiting());

  std::promise<void> destroyed;
  std::future<void> done = destroyed.get_future();
  std::thread([owned = std::move(owned), destroyed = std::move(destroyed)]() mutable {
    owned.reset();
    destroyed.set_value();
  }).detach();
  EXPECT_EQ(done.wait_for(kLongWait), std::future_status::ready) << "the destructor waited out the loop's wait";
  EXPECT_FALSE(*ran);
}

TEST(SteadyWait, WakeEndsTheCurrentOrTheNextWait) {
  schedule::SteadyWait w;

  // A wake before a wait ends that wait at once, and only that one.
  w.wake();
  EXPECT_LT(timed([&] { w.waitFor(kLongWait); }), kLongWait / 2);
  EXPECT_GE(timed([&] { w.waitFor(20ms); }), 20ms);

  // A wait of nothing or less returns without waiting.
  EXPECT_LT(timed([&] { w.waitFor(0ns); }), kLongWait / 2);
  EXPECT_LT(timed([&] { w.waitFor(-1s); }), kLongWait / 2);

  // A wake during a wait ends it then, not before.
  std::atomic<bool> wakeSent{false};
  std::thread waker([&] {
    std::this_thread::sleep_for(20ms);
    wakeSent = true;
    w.wake();
  });
  bool sentBeforeReturn = false;
  auto took = timed([&] {
    w.waitFor(kLongWait);
    sentBeforeReturn = wakeSent;
  });
  waker.join();
  EXPECT_TRUE(sentBeforeReturn) << "the wait ended before the wake";
  EXPECT_LT(took, kLongWait / 2);
}

}  // namespace
