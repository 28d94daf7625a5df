// Holds a chunked archive back while its primary is busy: before each chunk
// the archiver asks here, and while the primary's Threads_running (SHOW
// GLOBAL STATUS) exceeds the allowed number it waits and looks again every
// second. Like the replica wait, the waits of one table add up, and a table
// that has waited the allowed time in all stops.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "base/local_time.h"
#include "mover/bounded_wait.h"
#include "base/result.h"
#include "client/pool.h"

namespace mover {

class LoadThrottle {
 public:
  // `primary` is asked for its load and `clock` gives the pauses; both must
  // outlive the throttle. `maxThreadsRunning` is 1 or more.
  LoadThrottle(client::Pool& primary, int maxThreadsRunning, base::Clock& clock,
               std::chrono::seconds maxWait = std::chrono::seconds(600));
  LoadThrottle(const LoadThrottle&) = delete;
  LoadThrottle& operator=(const LoadThrottle&) = delete;

  // OK once Threads_running is at most the allowed number, or could not be
  // read (a status the server does not give holds nothing back). While it
  // is above, prints one line per wait (msg::kWaitingForPrimary); once the
  // waits of `label` reach
  // the most allowed, prints the stop line and returns an error
  // (Code::Refused) holding it: the table must stop.
  base::Status waitForLoad(const std::string& label);

  static constexpr std::chrono::milliseconds kLookInterval = BoundedWaits::kLookInterval;

 private:
  std::optional<long long> threadsRunning();

  client::Pool& primary_;
  int max_;
  BoundedWaits waits_;
};

}  // namespace mover
