// The cluster cases (tests/cluster/cluster_cases.h) on the 3-member Group
// Replication fixture, one at a time; a killed member is back in the group
// when its case ends (a secondary, when it was the primary).
#include <gtest/gtest.h>

#include "cluster/cluster_cases.h"

namespace {

class GroupReplicationCases : public ::testing::TestWithParam<clustercases::Case> {};

TEST_P(GroupReplicationCases, EveryMemberHoldsEveryRowOnceAndTheSameTables) {
  clustercases::runCase(testsupport::Cluster::GroupReplication, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, GroupReplicationCases, ::testing::ValuesIn(clustercases::allCases()),
                         [](const auto& info) { return clustercases::caseName(info.param); });

}  // namespace
