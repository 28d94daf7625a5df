// The nodes of the cluster fixtures (ctest "galera": a 3-node MariaDB
// Galera cluster; "group_replication": a 3-member MySQL Group Replication
// group), started by scripts/sandbox.sh --galera / --group-replication in
// <build>/sandbox/<fixture>, and what tests do on a node.
#pragma once

#include <string>

#include "support/invariant.h"
#include "support/sandbox.h"

namespace testsupport {

enum class Cluster { Galera, GroupReplication };
inline constexpr int kClusterNodes = 3;

// "galera" or "group_replication": the fixture and its folder.
std::string clusterName(Cluster c);
// Node n (1 to kClusterNodes) as its env file describes it; fails the
// calling test when the fixture is not up.
const Server& clusterNode(Cluster c, int n);
// The node that takes writes: on Galera node 1, in the group the member
// that answers and is its ONLINE primary (waiting a minute at most for
// one, after the primary was killed).
int writerNode(Cluster c);
// Database `db` on `node`, as the archive run's connection string names it.
std::string nodeConnectionString(const Server& node, const std::string& db);
// db_config.yml archiving `db` over `node`.
std::string nodeConfig(const Server& node, const std::string& db);

// Waits until every node has applied what the writer node committed so
// far (Galera: a causal read on each; the group: its executed GTIDs).
void syncNodes(Cluster c);

// Waits (a minute at most) until Galera node n is Synced again, after a
// test desynced it; throws when it is not.
void awaitSynced(int n);

// CHECKSUM TABLE of the ten tables of `db` on node n, as one text.
std::string tableChecksums(Cluster c, int n, const std::string& db);

// Once every node has applied what was committed: the invariant on every
// node, and the tables' checksums equal on every node (failures are the
// calling test's).
void expectInvariantOnEveryNode(Cluster c, const std::string& db, const Snapshot& before, Expect expect);

// SIGKILL of node n and its start again, back into the cluster.
void killNode(Cluster c, int n);
void restartNode(Cluster c, int n);

// Kills node n when asked (kill()), and starts it again at restart() or at
// the latest on destruction, whatever the test's outcome: the next test
// finds every node.
class KilledNode {
 public:
  KilledNode(Cluster c, int n) : c_(c), n_(n) {}
  ~KilledNode();
  KilledNode(const KilledNode&) = delete;
  KilledNode& operator=(const KilledNode&) = delete;
  void kill();
  void restart();

 private:
  Cluster c_;
  int n_;
  bool down_ = false;
};

}  // namespace testsupport
