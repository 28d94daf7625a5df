#include <gtest/gtest.h>

#include <string>

#include "config/db_config.h"

namespace {

using config::Config;
using config::ConnectInfo;

TEST(SelectEnvironment, NoConfiguration) {
  auto selected = config::selectEnvironment(nullptr);
  ASSERT_FALSE(selected.ok());
  EXPECT_EQ(selected.message(), "config is nil");
}

TEST(SelectEnvironment, PointsIntoTheNamedSection) {
  Config cfg{"dev", ConnectInfo{"dev-host", "", "", "", {}, {}}, ConnectInfo{"prod-host", "", "", "", {}, {}}};
  auto dev = config::selectEnvironment(&cfg);
  ASSERT_TRUE(dev.ok());
  EXPECT_EQ(dev.value(), &*cfg.Dev);

  cfg.Env = "prod";
  auto prod = config::selectEnvironment(&cfg);
  ASSERT_TRUE(prod.ok());
  EXPECT_EQ(prod.value(), &*cfg.Prod);
}

struct SelectCase {
  const char* name;
  const char* yaml;
  const char* error;  // nullptr: the dev section is selected
};

void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.name; }

class Selection : public testing::TestWithParam<SelectCase> {};

// From the file's text to the selected section, as the connection set does.
TEST_P(Selection, Of) {
  auto cfg = config::decodeConfig(GetParam().yaml);
  ASSERT_TRUE(cfg.ok()) << cfg.message();
  auto selected = config::selectEnvironment(&cfg.value());
  if (GetParam().error == nullptr) {
    ASSERT_TRUE(selected.ok()) << selected.message();
    EXPECT_EQ(selected.value()->Host, "h");
  } else {
    ASSERT_FALSE(selected.ok());
    EXPECT_EQ(selected.message(), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Selection,
    testing::Values(
        SelectCase{"Dev", "env: dev\ndev: {host: h}\n", nullptr},
        SelectCase{"QuotedDev", "env: \"dev\"\ndev: {host: h}\nprod: ~\n", nullptr},
        SelectCase{"CapitalProd", "env: Prod\nprod: {host: h}\n", "config.Env is not valid"},
        SelectCase{"CapitalKey", "Env: dev\ndev: {host: h}\n", "config.Env is not valid"},
        SelectCase{"EmptyFile", "", "config.Env is not valid"},
        SelectCase{"OnlyComments", "# env: dev\n", "config.Env is not valid"},
        SelectCase{"NullEnv", "env: ~\ndev: {host: h}\n", "config.Env is not valid"},
        SelectCase{"NotTrimmed", "env: \" dev\"\ndev: {host: h}\n", "config.Env is not valid"},
        SelectCase{"OtherName", "env: test\ndev: {host: h}\n", "config.Env is not valid"},
        SelectCase{"AbsentProd", "env: prod\ndev: {host: h}\n",
                   "config.Prod is nil: the configuration has no prod section"},
        SelectCase{"NullDev", "env: dev\ndev:\nprod: {host: h}\n",
                   "config.Dev is nil: the configuration has no dev section"}),
    [](const testing::TestParamInfo<SelectCase>& p) { return std::string(p.param.name); });

}  // namespace
