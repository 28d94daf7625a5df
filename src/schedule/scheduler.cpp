#include "schedule/scheduler.h"

#include <unistd.h>

#include <string>
#include <system_error>

#include "base/fatal.h"
#include "base/message.h"
#include "schedule/messages.h"
#include "schedule/next_firing.h"

namespace schedule {

namespace {
// How long the loop waits when no entry will ever fire.
constexpr std::chrono::hours kIdleWait(24);
}  // namespace

Scheduler::Scheduler()
    : ownWait_(std::make_unique<SteadyWait>()), wall_(base::realClock()), wait_(*ownWait_) {}

Scheduler::Scheduler(base::Clock& wall, WaitSource& wait) : wall_(wall), wait_(wait) {}

Scheduler::~Scheduler() {
  stop();
  if (loopThread_.joinable()) loopThread_.join();
  for (Run& run : runs_) run.thread.join();
}

base::Result<EntryId> Scheduler::add(std::string_view expr, std::function<void()> job) {
  if (loopThread_.joinable()) return base::Error{std::string(msg::kAlreadyRunning)};
  auto parsed = parseCron(expr);
  if (!parsed.ok()) return parsed.error();
  entries_.push_back(Entry{std::move(parsed).value(), std::move(job), std::nullopt});
  return static_cast<EntryId>(entries_.size());
}

void Scheduler::start() {
  if (loopThread_.joinable()) return;
  loopThread_ = std::thread([this] { loop(); });
}

void Scheduler::stop() {
  stopping_ = true;
  wait_.wake();
}

void Scheduler::blockForever() {
  // The process ends by a signal or a fatal stop, never by returning here.
  for (;;) pause();
}

void Scheduler::loop() {
  base::SysTime now = wall_.now();
  for (Entry& e : entries_) e.next = nextFiring(e.expr, now);
  while (!stopping_) {
    const auto next = earliestFiring();
    wait_.waitFor(next ? std::chrono::nanoseconds(*next - now) : kIdleWait);
    if (stopping_) break;
    // The wait does not follow the wall clock, so the wall clock decides
    // whether the time has come.
    now = wall_.now();
    for (Entry& e : entries_) {
      if (!e.next || *e.next > now) continue;
      launch(e.job);
      e.next = nextFiring(e.expr, now);
    }
  }
}

std::optional<base::SysTime> Scheduler::earliestFiring() const {
  std::optional<base::SysTime> earliest;
  for (const Entry& e : entries_) {
    if (e.next && (!earliest || *e.next < *earliest)) earliest = e.next;
  }
  return earliest;
}

void Scheduler::launch(const std::function<void()>& job) {
  // Threads of finished runs are joined here, so that months of daily runs
  // leave nothing behind.
  for (auto it = runs_.begin(); it != runs_.end();) {
    if (*it->done) {
      it->thread.join();
      it = runs_.erase(it);
    } else {
      ++it;
    }
  }

  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    runs_.push_back(Run{std::thread([job, done] {
                          job();
                          *done = true;
                        }),
                        done});
  } catch (const std::system_error& e) {
    base::fatalStop(base::fill(msg::kCannotStartRun, {{"cause", e.what()}}));
  }
}

}  // namespace schedule
