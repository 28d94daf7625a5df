// How long one connection waits for row locks that others hold: a watcher
// on a connection of its own looks about every 110 ms (the server renews
// its lock tables no more often) for that connection's transaction in the
// state LOCK WAIT, and times each stretch in which it stays there. A wait
// seen once counts as next to nothing, one seen on two looks as at least
// 110 ms: the measure is coarse, but unlike a statement's duration it leaves
// out the time spent on the CPU or on the disk.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "support/sandbox.h"

namespace loadtest {

class LockWaitWatch {
 public:
  // Watches the session `connectionId` of `server` until stopped.
  LockWaitWatch(const testsupport::Server& server, int64_t connectionId);
  ~LockWaitWatch();  // stops
  LockWaitWatch(const LockWaitWatch&) = delete;
  LockWaitWatch& operator=(const LockWaitWatch&) = delete;

  struct Report {
    long waits = 0;                       // stretches seen
    std::chrono::nanoseconds longest{0};  // first to last sighting
    std::string error;                    // the watcher's own failure, if any
  };
  Report stop();

 private:
  void run();

  testsupport::AdminConn conn_;
  const std::string query_;
  Report report_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace loadtest
