/*
 * Drives the nodes of the two cluster fixtures: finds their connection data, waits for
 * replication, compares nodes, and kills or restarts one through the sandbox script. Node data
 * comes from the env files through clusterNode(), which caches it behind a mutex; the other
 * functions open admin connections from it as they need them. The waits poll or block for a
 * limited time and throw std::runtime_error when it runs out. expectInvariantOnEveryNode()
 * synchronises first and reads afterwards, since a node that lags would look like one that lost
 * rows.
 */
#include "support/cluster.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <map>
#include <mutex>
#include <stdexcept>

namespace testsupport {
namespace {

std::string clusterDir(Cluster c) { return std::string(ARCHIVER_SANDBOX_DIR) + "/" + clusterName(c); }

Flavour flavourOf(Cluster c) { return c == Cluster::Galera ? Flavour::MariaDB : Flavour::MySQL; }

// Runs the script through the shell, which splits `args` at spaces into the script's arguments.
// Standard output is dropped, standard error still shows, and a non-zero exit becomes an
// exception.
void sandbox(const std::string& args) {
  const std::string cmd = "bash " + std::string(ARCHIVER_SOURCE_DIR) + "/scripts/sandbox.sh " + args + " >/dev/null";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("sandbox " + args + " failed");
}

}  // namespace

std::string clusterName(Cluster c) { return c == Cluster::Galera ? "galera" : "group_replication"; }

// The reference stays valid after the lock is released, because a std::map never moves its
// elements and nothing is erased here. When reading the env file throws, nothing is cached and the
// next call reads again.
const Server& clusterNode(Cluster c, int n) {
  static std::mutex mu;
  static std::map<std::pair<int, int>, Server> cache;
  if (n < 1 || n > kClusterNodes) throw std::out_of_range("no cluster node " + std::to_string(n));
  std::lock_guard lock(mu);
  const auto key = std::make_pair(static_cast<int>(c), n);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  return cache.emplace(key, readServerEnv(clusterDir(c) + "/node" + std::to_string(n) + "/env", flavourOf(c)))
      .first->second;
}

int writerNode(Cluster c) {
  if (c == Cluster::Galera) return 1;
  // The member that answers and sees itself as the ONLINE primary; after
  // the primary was killed the others elect another (a minute at most).
  for (int attempt = 0; attempt < 600; ++attempt) {
    // Each member is asked only about its own row, so a member cut off from the group cannot name
    // another as primary. The 600 rounds with pauses of 100 ms add up to 60 seconds of waiting.
    for (int n = 1; n <= kClusterNodes; ++n) {
      try {
        AdminConn member(clusterNode(c, n));
        if (member.scalar("SELECT MEMBER_ROLE FROM performance_schema.replication_group_members "
                          "WHERE MEMBER_ID = @@GLOBAL.server_uuid AND MEMBER_STATE = 'ONLINE'") == "PRIMARY")
          return n;
      } catch (const std::runtime_error&) {
        // a member that is down
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  throw std::runtime_error("the group has no primary");
}

std::string nodeConnectionString(const Server& node, const std::string& db) {
  return node.user + ":" + node.password + "@tcp(" + node.host + ":" + std::to_string(node.port) + ")/" + db +
         "?charset=utf8mb4&parseTime=True&loc=Local" + publicKeyOption(node);
}

std::string nodeConfig(const Server& node, const std::string& db) { return configYaml(node, {db}); }

void syncNodes(Cluster c) {
  if (c == Cluster::Galera) {
    // A causal read waits until the node has applied every write the
    // cluster ordered before it.
    for (int n = 1; n <= kClusterNodes; ++n) {
      AdminConn node(clusterNode(c, n));
      // The setting belongs to the session, so the read must use this same connection. The read's
      // result is of no interest; it returns only once the node has caught up.
      node.exec("SET SESSION wsrep_sync_wait = 1");
      (void)node.scalar("SELECT COUNT(*) FROM mysql.db");
    }
    return;
  }
  AdminConn writer(clusterNode(c, writerNode(c)));
  // Read once, before the loop: every node is measured against the same set, and transactions
  // committed later are not waited for.
  const std::string executed = writer.scalar("SELECT @@GLOBAL.gtid_executed");
  for (int n = 1; n <= kClusterNodes; ++n) {
    AdminConn node(clusterNode(c, n));
    // The function returns 0 once the set is applied and 1 when the 60 seconds pass first.
    const std::string timedOut = node.scalar("SELECT WAIT_FOR_EXECUTED_GTID_SET('" + executed + "', 60)");
    if (timedOut != "0") throw std::runtime_error("node " + std::to_string(n) + " did not catch up");
  }
}

void awaitSynced(int n) {
  AdminConn node(clusterNode(Cluster::Galera, n));
  for (int i = 0; i < 600; ++i) {
    if (node.scalar("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                    "WHERE VARIABLE_NAME = 'WSREP_LOCAL_STATE_COMMENT'") == "Synced")
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  throw std::runtime_error("Galera node " + std::to_string(n) + " is not Synced after a minute");
}

std::string tableChecksums(Cluster c, int n, const std::string& db) {
  AdminConn node(clusterNode(c, n), db);
  std::string tables;
  for (const ArchivedTable& t : archivedTables())
    tables += (tables.empty() ? "`" : ", `") + t.live + "`, `" + t.copy + "`";
  std::string sums;
  // The server answers one row per table, its name and its checksum; the checksum is NULL for a
  // table it cannot read, which stays visible in the text.
  for (const Row& row : node.rows("CHECKSUM TABLE " + tables))
    sums += row.at(0).value_or("") + "=" + row.at(1).value_or("NULL") + " ";
  return sums;
}

void expectInvariantOnEveryNode(Cluster c, const std::string& db, const Snapshot& before, Expect expect) {
  syncNodes(c);
  std::string first;
  for (int n = 1; n <= kClusterNodes; ++n) {
    AdminConn node(clusterNode(c, n), db);
    auto report = checkInvariant(node, before, expect);
    EXPECT_TRUE(report.holds()) << clusterName(c) << " node " << n << ": " << report.summary();
    const std::string sums = tableChecksums(c, n, db);
    if (n == 1) first = sums;
    else EXPECT_EQ(sums, first) << clusterName(c) << " node " << n << " against node 1";
  }
}

void killNode(Cluster c, int n) { sandbox("kill " + clusterDir(c) + " " + std::to_string(n)); }
void restartNode(Cluster c, int n) { sandbox("restart " + clusterDir(c) + " " + std::to_string(n)); }

// An exception leaving a destructor would end the whole test program, so a failed restart is
// recorded as a test failure instead.
KilledNode::~KilledNode() {
  try {
    restart();
  } catch (const std::exception& e) {
    ADD_FAILURE() << clusterName(c_) << " node " << n_ << " not restarted: " << e.what();
  }
}

void KilledNode::kill() {
  // Set before the script runs, so that the destructor restarts the node even when the kill itself
  // throws.
  down_ = true;
  killNode(c_, n_);
}

void KilledNode::restart() {
  // Makes a second call do nothing: after a restart() in the test the destructor finds the flag
  // cleared.
  if (!down_) return;
  down_ = false;
  restartNode(c_, n_);
}

}  // namespace testsupport
