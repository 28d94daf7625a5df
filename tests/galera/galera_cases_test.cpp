// The cluster cases (tests/cluster/cluster_cases.h) on the 3-node Galera
// fixture, one at a time; a killed node is back in the cluster when its case
// ends.
#include <gtest/gtest.h>

#include "cluster/cluster_cases.h"

namespace {

class GaleraCases : public ::testing::TestWithParam<clustercases::Case> {};

TEST_P(GaleraCases, EveryNodeHoldsEveryRowOnceAndTheSameTables) {
  clustercases::runCase(testsupport::Cluster::Galera, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, GaleraCases, ::testing::ValuesIn(clustercases::allCases()),
                         [](const auto& info) { return clustercases::caseName(info.param); });

}  // namespace
