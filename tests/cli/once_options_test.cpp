// The command line of db-archiver-once, read without running anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/once_options.h"

namespace {

using cli::OnceAction;

struct ArgsCase {
  std::string name;
  std::vector<std::string_view> args;
  OnceAction action;
  bool dryRun = false;
  std::string mode;
  std::string error;  // UsageError only
};

class OnceArgs : public testing::TestWithParam<ArgsCase> {};

TEST_P(OnceArgs, ReadAsMeant) {
  const ArgsCase& c = GetParam();
  const cli::OnceCommand got = cli::parseOnceArgs(c.args);
  EXPECT_EQ(got.action, c.action);
  EXPECT_EQ(got.error, c.error);
  if (c.action != OnceAction::Run) return;
  EXPECT_EQ(got.options.dryRun, c.dryRun);
  EXPECT_EQ(got.options.mode, c.mode);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OnceArgs,
    testing::Values(
        ArgsCase{"none", {}, OnceAction::Run, false, "", ""},
        ArgsCase{"dry_run", {"--dry-run"}, OnceAction::Run, true, "", ""},
        ArgsCase{"mode_paged", {"--mode", "paged"}, OnceAction::Run, false, "paged", ""},
        ArgsCase{"mode_chunked_joined", {"--mode=chunked"}, OnceAction::Run, false, "chunked", ""},
        ArgsCase{"dry_run_and_mode", {"--mode", "chunked", "--dry-run"}, OnceAction::Run, true, "chunked", ""},
        ArgsCase{"last_mode_wins", {"--mode=paged", "--mode=chunked"}, OnceAction::Run, false, "chunked", ""},
        ArgsCase{"help", {"--help"}, OnceAction::Help, false, "", ""},
        ArgsCase{"short_help_after_options", {"--dry-run", "-h"}, OnceAction::Help, false, "", ""},
        ArgsCase{"version", {"--version"}, OnceAction::Version, false, "", ""},
        ArgsCase{"help_wins_over_a_later_bad_option", {"--help", "--bogus"}, OnceAction::Help, false, "", ""},
        ArgsCase{"unknown_option", {"--bogus"}, OnceAction::UsageError, false, "",
                 "db-archiver-once: unknown option '--bogus'"},
        ArgsCase{"single_dash_option", {"-n"}, OnceAction::UsageError, false, "",
                 "db-archiver-once: unknown option '-n'"},
        ArgsCase{"stray_argument", {"prod"}, OnceAction::UsageError, false, "",
                 "db-archiver-once: unexpected argument 'prod'"},
        ArgsCase{"mode_without_value", {"--mode"}, OnceAction::UsageError, false, "",
                 "db-archiver-once: --mode needs a value: paged or chunked"},
        ArgsCase{"unknown_mode", {"--mode", "fast"}, OnceAction::UsageError, false, "",
                 "db-archiver-once: unknown mode 'fast': use paged or chunked"},
        ArgsCase{"mode_is_case_sensitive", {"--mode=Paged"}, OnceAction::UsageError, false, "",
                 "db-archiver-once: unknown mode 'Paged': use paged or chunked"},
        ArgsCase{"empty_mode", {"--mode="}, OnceAction::UsageError, false, "",
                 "db-archiver-once: unknown mode '': use paged or chunked"}),
    [](const testing::TestParamInfo<ArgsCase>& info) { return info.param.name; });

TEST(OnceUsage, NamesEveryOptionAndTheExitStatuses) {
  const std::string usage = cli::onceUsage();
  for (const char* word : {"--dry-run", "--mode", "paged", "chunked", "--help", "--version", "Exit status: 0", "1 ", "2 "})
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  EXPECT_EQ(usage.back(), '\n');
}

TEST(OnceVersion, StartsWithTheProgramAndTheProjectVersion) {
  const std::string line = cli::versionLine("db-archiver-once");
  EXPECT_TRUE(line.starts_with(std::string("db-archiver-once ") + ARCHIVER_PROJECT_VERSION)) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // Built from a checkout: the revision is named.
  if (std::filesystem::exists(std::string(ARCHIVER_SOURCE_DIR) + "/.git")) {
    EXPECT_NE(line.find(" (git "), std::string::npos) << line;
  }
}

}  // namespace
