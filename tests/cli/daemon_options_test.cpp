// The command line of db-archiver, the daemon, read without running anything.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/daemon_options.h"

namespace {

using cli::DaemonAction;

struct DaemonArgsCase {
  std::string name;
  std::vector<std::string_view> args;
  DaemonAction action;
  std::string error;  // UsageError only
};

class DaemonArgs : public testing::TestWithParam<DaemonArgsCase> {};

TEST_P(DaemonArgs, ReadAsMeant) {
  const DaemonArgsCase& c = GetParam();
  const cli::DaemonCommand got = cli::parseDaemonArgs(c.args);
  EXPECT_EQ(got.action, c.action);
  EXPECT_EQ(got.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DaemonArgs,
    testing::Values(
        DaemonArgsCase{"none", {}, DaemonAction::Run, ""},
        DaemonArgsCase{"help", {"--help"}, DaemonAction::Help, ""},
        DaemonArgsCase{"short_help", {"-h"}, DaemonAction::Help, ""},
        DaemonArgsCase{"version", {"--version"}, DaemonAction::Version, ""},
        DaemonArgsCase{"help_wins_over_a_bogus_one", {"--bogus", "--help"}, DaemonAction::Help, ""},
        DaemonArgsCase{"unknown_option", {"--bogus"}, DaemonAction::UsageError, "db-archiver: unknown option '--bogus'"},
        // The one-shot tool's options are not the daemon's.
        DaemonArgsCase{"dry_run", {"--dry-run"}, DaemonAction::UsageError, "db-archiver: unknown option '--dry-run'"},
        DaemonArgsCase{"stray_argument", {"db_config.yml"}, DaemonAction::UsageError,
                       "db-archiver: unexpected argument 'db_config.yml'"},
        DaemonArgsCase{"control_characters_escaped", {"x\x1b[2J\n"}, DaemonAction::UsageError,
                       "db-archiver: unexpected argument 'x\\x1b[2J\\n'"}),
    [](const testing::TestParamInfo<DaemonArgsCase>& info) { return info.param.name; });

TEST(DaemonUsage, NamesBothOptionsAndEndsWithALineEnd) {
  const std::string usage = cli::daemonUsage();
  EXPECT_TRUE(usage.starts_with("usage: db-archiver\n")) << usage;
  EXPECT_NE(usage.find("--help"), std::string::npos);
  EXPECT_NE(usage.find("--version"), std::string::npos);
  EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
