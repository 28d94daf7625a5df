// Holds a chunked archive back while its cluster cannot keep up: before each
// chunk the archiver asks here, and while a Galera node's flow control paused
// replication since the last look, its receive queue (wsrep_local_recv_queue)
// holds more than the allowed write sets, or a Group Replication member's
// applier or certification queue holds more than the allowed transactions,
// it waits and looks again every second. Like the replica wait, the waits of
// one table add up, and a table that has waited the allowed time in all stops.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/local_time.h"
#include "base/result.h"
#include "client/pool.h"
#include "mover/bounded_wait.h"

namespace mover {

// What one look at the connected server found. A figure the server does not
// give is nullopt and holds nothing back.
struct ClusterLook {
  enum class Kind { None, Galera, GroupReplication };
  Kind kind = Kind::None;  // None: the server is no cluster member
  // Galera: the connected node's receive queue, and the nanoseconds its flow
  // control has paused replication in all (a counter that only grows).
  std::optional<long long> receiveQueue, pausedNs;
  // Group Replication: each ONLINE member's queues.
  struct Member {
    std::string address;  // host:port
    std::optional<long long> applierQueue, certificationQueue;
  };
  std::vector<Member> members;
};

// Where the figures come from: the server, or a test's own numbers.
class ClusterStatus {
 public:
  virtual ~ClusterStatus() = default;
  // An error with the server's text when it could not be asked.
  virtual base::Result<ClusterLook> look() = 0;
};

// The figures of the server `pool` reaches (SHOW GLOBAL VARIABLES/STATUS,
// performance_schema.replication_group_member_stats); `pool` must outlive it.
std::unique_ptr<ClusterStatus> serverClusterStatus(client::Pool& pool);

class ClusterThrottle {
 public:
  // `status` gives the figures and `clock` the pauses; both must outlive the
  // throttle. `maxQueue` is 1 or more.
  ClusterThrottle(ClusterStatus& status, long long maxQueue, base::Clock& clock,
                  std::chrono::seconds maxWait = std::chrono::seconds(600));
  ClusterThrottle(const ClusterThrottle&) = delete;
  ClusterThrottle& operator=(const ClusterThrottle&) = delete;

  // OK once the cluster keeps up, or its figures could not be read (a look
  // that fails holds nothing back). While it is behind, prints one line per
  // wait and holder (msg::kWaitingForCluster); once the waits of `label`
  // reach the most allowed, prints the stop line and returns an error
  // (Code::Refused) holding it: the table must stop.
  base::Status waitForCluster(const std::string& label);

 private:
  // Why the cluster counts as behind at this look, with the holder's name.
  struct Behind {
    std::string who, why;
  };
  std::optional<Behind> behind();

  ClusterStatus& status_;
  long long max_;
  BoundedWaits waits_;
  // The flow-control counter at the last look.
  std::optional<long long> lastPausedNs_;
};

}  // namespace mover
