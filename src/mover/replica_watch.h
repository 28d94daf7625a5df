// Watches the replicas of a chunked archive: before each chunk the archiver
// waits here while any replica lags more than the allowed seconds, has a
// replication thread not running, or cannot be reached; a table that has waited the
// allowed time in all stops, and the run goes on with the next one.
//
// Each replica is asked for the status of every replication channel it has
// (MariaDB: SHOW ALL REPLICAS STATUS, or SHOW ALL SLAVES STATUS on servers
// that do not know it; MySQL: SHOW REPLICA STATUS, one row per channel, or
// SHOW SLAVE STATUS), over a connection of its own that its owner opens
// (with the archive's login); that login needs the replication monitoring privilege (REPLICA
// MONITOR, or REPLICATION CLIENT on older servers). A replica is caught up
// only when every channel is. Connections are kept for the life of the
// watch and made again after a failure.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/local_time.h"
#include "mover/bounded_wait.h"
#include "base/result.h"
#include "client/pool.h"
#include "config/db_config.h"

namespace mover {

// What one look at a replica's channel found.
struct ReplicaState {
  bool reachable = false;
  bool replicating = false;            // both replication threads run
  std::optional<long long> lag;        // seconds behind its primary, when known
  std::string channel;                 // the channel's name; empty for the default one
  std::string error;                   // why it could not be asked, or its lag not read
};

// The state read from one status row given as column names and values
// (nullopt for NULL). No row at all: not replicating. A lag that is not a
// whole number leaves `lag` empty and says so in `error`.
ReplicaState readReplicaStatus(const std::vector<std::string>& columns,
                               const std::vector<std::optional<std::string>>* row);

// Every channel of a status result, in row order; no row at all: one state,
// not replicating.
std::vector<ReplicaState> readReplicaChannels(const std::vector<std::string>& columns,
                                              const std::vector<std::vector<std::optional<std::string>>>& rows);

// Opens a connection to a replica; an error is the replica's "unreachable".
using OpenReplica = std::function<base::Result<std::shared_ptr<client::Pool>>(const config::ReplicaAddress&)>;

class ReplicaWatch {
 public:
  // `open` connects to a replica (again after a failure); `clock` gives the
  // pauses between looks, and must outlive the watch.
  ReplicaWatch(const std::vector<config::ReplicaAddress>& replicas, OpenReplica open, int maxLagSeconds,
               base::Clock& clock, std::chrono::seconds maxWait = std::chrono::seconds(600));
  ReplicaWatch(const ReplicaWatch&) = delete;
  ReplicaWatch& operator=(const ReplicaWatch&) = delete;
  ~ReplicaWatch();

  // OK once every channel of every replica is reachable, replicating and
  // at most the allowed seconds behind. While one is not, prints one line
  // for each wait (msg::kWaitingForReplica) and looks again every second
  // of `clock`. The waits of one `label` (one table) add up over its calls;
  // once they reach the most allowed, prints msg::kReplicaWaitExceeded and
  // returns an error (Code::Refused) holding that line: the table must stop.
  base::Status waitForReplicas(const std::string& label);

  // How often the replicas are looked at while one lags.
  static constexpr std::chrono::milliseconds kLookInterval = BoundedWaits::kLookInterval;

 private:
  struct Replica {
    config::ReplicaAddress address;
    std::shared_ptr<client::Pool> pool;
    size_t syntax = 0;  // the status statement the server knows, tried in order
  };
  // Why a replica counts as behind: the wait line's detail and the stop
  // line's short state; both empty when it is caught up.
  struct Behind {
    std::string detail, state;
  };
  std::vector<ReplicaState> look(Replica& r);
  Behind lagging(const std::vector<ReplicaState>& channels) const;

  std::vector<Replica> replicas_;
  const OpenReplica open_;
  int maxLag_;
  BoundedWaits waits_;
};

}  // namespace mover
