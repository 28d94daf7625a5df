// The cluster throttle's figures read on the Group Replication fixture:
// every ONLINE member with its applier and certification queues.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "client/pool.h"
#include "mover/cluster_throttle.h"
#include "support/cluster.h"

namespace {

using testsupport::Cluster;
using testsupport::clusterNode;

constexpr Cluster kGroup = Cluster::GroupReplication;

// Reads the figures once through the primary. The member count and the ports together tie the list
// to the fixture's nodes.
TEST(GroupThrottle, EveryOnlineMembersQueuesAreRead) {
  const testsupport::Server& writer = clusterNode(kGroup, testsupport::writerNode(kGroup));
  auto pool = client::Pool::open(testsupport::nodeConnectionString(writer, "mysql"));
  ASSERT_TRUE(pool.ok()) << pool.message();
  auto status = mover::serverClusterStatus(*pool.value());
  auto look = status->look();
  ASSERT_TRUE(look.ok()) << look.message();
  EXPECT_EQ(look.value().kind, mover::ClusterLook::Kind::GroupReplication);
  ASSERT_EQ(look.value().members.size(), static_cast<size_t>(testsupport::kClusterNodes));
  std::set<std::string> ports;
  for (const mover::ClusterLook::Member& m : look.value().members) {
    SCOPED_TRACE(m.address);
    // The port is what follows the last colon: "host:3307" gives "3307". Without a colon, rfind
    // gives npos, npos + 1 wraps to 0 and the whole address is kept.
    ports.insert(m.address.substr(m.address.rfind(':') + 1));
    // An ASSERT, since reading an empty optional on the next line would be undefined.
    ASSERT_TRUE(m.applierQueue.has_value());
    EXPECT_GE(*m.applierQueue, 0);
    ASSERT_TRUE(m.certificationQueue.has_value());
    EXPECT_GE(*m.certificationQueue, 0);
  }
  // Ports are compared because a member's host may be written differently from the fixture's.
  for (int n = 1; n <= testsupport::kClusterNodes; ++n)
    EXPECT_TRUE(ports.contains(std::to_string(clusterNode(kGroup, n).port))) << "node " << n;
  pool.value()->close();
}

}  // namespace
