// Watches the replicas of a chunked archive: before each chunk the archiver
// waits here while any replica lags more than the allowed seconds, has its
// replication stopped, or cannot be reached.
//
// Each replica is asked with SHOW REPLICA STATUS (SHOW SLAVE STATUS on
// servers that do not know the first), over a connection of its own made
// with the archive's login; that login needs the replication monitoring
// privilege (REPLICA MONITOR, or REPLICATION CLIENT on older servers).
// Connections are kept for the life of the watch and made again after a
// failure.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/local_time.h"
#include "client/pool.h"
#include "config/db_config.h"

namespace archive {

// What one look at a replica found.
struct ReplicaState {
  bool reachable = false;
  bool replicating = false;            // both replication threads run
  std::optional<long long> lag;        // seconds behind its primary, when known
  std::string error;                   // why it could not be asked
};

// The state read from a SHOW REPLICA STATUS row given as column names and
// values (nullopt for NULL). No row at all: not replicating.
ReplicaState readReplicaStatus(const std::vector<std::string>& columns,
                               const std::vector<std::optional<std::string>>* row);

class ReplicaWatch {
 public:
  // `login` gives the user and password; `clock` the pauses between looks.
  // Both must outlive the watch.
  ReplicaWatch(const std::vector<config::ReplicaAddress>& replicas, const config::ConnectInfo& login,
               int maxLagSeconds, base::Clock& clock);
  ReplicaWatch(const ReplicaWatch&) = delete;
  ReplicaWatch& operator=(const ReplicaWatch&) = delete;
  ~ReplicaWatch();

  // Returns once every replica is reachable, replicating and at most the
  // allowed seconds behind. While one is not, prints one line for each wait
  // ("shop1.orders: waiting for replica 10.0.0.6:3306 (lag 12 s)") and
  // looks again every second of `clock`.
  void waitForReplicas(const std::string& label);

  // How often the replicas are looked at while one lags.
  static constexpr std::chrono::milliseconds kLookInterval{1000};

 private:
  struct Replica {
    config::ReplicaAddress address;
    std::shared_ptr<client::Pool> pool;
    bool slaveSyntax = false;  // the server knows only SHOW SLAVE STATUS
  };
  ReplicaState look(Replica& r);
  // The reason to wait for `state`, or "" when the replica is caught up.
  std::string lagging(const ReplicaState& state) const;

  std::vector<Replica> replicas_;
  const config::ConnectInfo& login_;
  int maxLag_;
  base::Clock& clock_;
};

}  // namespace archive
