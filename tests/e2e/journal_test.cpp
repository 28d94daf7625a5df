// What the built binaries write for the journal and for the operator at the
// command line: the daemon's arguments; with NO_COLOR not one escape byte
// in either stream of a whole run; statement-log locations relative to the
// source tree; a refused row's value escaped in its line.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "archive/db_manager.h"
#include "cli/daemon_options.h"
#include "cli/once_options.h"
#include "mover/copy_data.h"
#include "support/invariant.h"
#include "support/once_run.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono;
using testsupport::Child;
using testsupport::exitCode;
using testsupport::Expect;
using testsupport::Flavour;
using testsupport::TempDir;
using testsupport::TestDatabase;

// ---------------------------------------------------------------------------
// The daemon's command line.

struct DaemonCase {
  std::string name;
  std::vector<std::string> args;
  std::string config;  // db_config.yml; empty: none
  int code;
  std::string out, err;  // exactly
};

void PrintTo(const DaemonCase& c, std::ostream* os) { *os << c.name; }

class DaemonCommandLine : public testing::TestWithParam<DaemonCase> {};

TEST_P(DaemonCommandLine, AnswersOrStopsWithoutATrace) {
  const DaemonCase& c = GetParam();
  TempDir dir;
  if (!c.config.empty()) dir.write("db_config.yml", c.config);
  std::vector<std::string> argv = c.args;
  argv.insert(argv.begin(), testsupport::daemonPath());
  Child daemon(argv, dir.path());
  EXPECT_EQ(exitCode(daemon.wait(seconds(10))), c.code);
  EXPECT_EQ(daemon.out(), c.out);
  EXPECT_EQ(daemon.err(), c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DaemonCommandLine,
    testing::Values(
        DaemonCase{"help", {"--help"}, "", 0, cli::daemonUsage(), ""},
        DaemonCase{"short_help", {"-h"}, "", 0, cli::daemonUsage(), ""},
        DaemonCase{"version", {"--version"}, "", 0, cli::versionLine("db-archiver") + "\n", ""},
        DaemonCase{"bogus_option", {"--bogus"}, "", 2, "",
                   "db-archiver: unknown option '--bogus'\n" + cli::daemonUsage()},
        DaemonCase{"stray_argument", {"db_config.yml"}, "", 2, "",
                   "db-archiver: unexpected argument 'db_config.yml'\n" + cli::daemonUsage()},
        // A configuration that cannot be used: the panic line alone.
        DaemonCase{"none_without_config", {}, "", 2, "", "panic: open db_config.yml: no such file or directory\n\n"},
        DaemonCase{"invalid_config", {}, "env: Prod\nprod:\n  host: h\n", 2, "", "panic: config.Env is not valid\n\n"},
        DaemonCase{"invalid_setting", {}, "env: dev\ndev:\n  host: h\n  archive:\n    chunk_rows: 0\n", 2, "",
                   "panic: config.Archive.ChunkRows is not valid: \"0\" (a whole number from 1 to 100000)\n\n"}),
    [](const testing::TestParamInfo<DaemonCase>& info) { return info.param.name; });

// A section whose own values make no login (a port that is no number): the
// open's entry, then the panic line alone.
TEST(DaemonConfigurationStop, AValueThatMakesNoLoginStopsWithoutATrace) {
  TempDir dir;
  dir.write("db_config.yml", "env: dev\ndev:\n  host: 127.0.0.1\n  port: abc\n  name: u\n  dbs: [x]\n");
  Child daemon({testsupport::daemonPath()}, dir.path(), {{"NO_COLOR", "1"}});
  EXPECT_EQ(exitCode(daemon.wait(seconds(10))), 2);
  const std::string message = "invalid DSN: invalid port \"abc\" in address \"127.0.0.1:abc\"";
  EXPECT_EQ(daemon.err(), "panic: " + message + "\n\n");
  EXPECT_TRUE(daemon.out().ends_with("\n[error] failed to initialize database, got error " + message + "\n"))
      << daemon.out();
  EXPECT_NE(daemon.out().find(" src/archive/db_manager.cpp:"), std::string::npos) << daemon.out();
}

// ---------------------------------------------------------------------------
// A whole run for the journal.

using testsupport::Finished;

Finished runOnce(const std::string& yaml, const std::map<std::string, std::string>& env) {
  // The run's fixed pauses are not what these tests look at.
  return testsupport::OnceRun(yaml, {}, testsupport::withoutFixedPauses(env)).finish();
}

// The source location of every statement-log entry in `out` (the text after
// the stamp of each line that follows a "\r\n"), up to its first blank.
std::vector<std::string> entryLocations(const std::string& out) {
  std::vector<std::string> found;
  for (size_t at = 0; (at = out.find("\r\n", at)) != std::string::npos; at += 2) {
    const size_t start = at + 2 + 20;  // "YYYY/MM/DD HH:MM:SS "
    if (start >= out.size()) break;
    const size_t end = out.find_first_of(" \n", start);
    found.push_back(out.substr(start, end - start));
  }
  return found;
}

// The first line of `out` that begins with `start`, without its line end;
// "" when none.
std::string lineStarting(const std::string& out, const std::string& start) {
  const size_t found = out.find("\n" + start);
  if (found == std::string::npos) return "";
  return out.substr(found + 1, out.find('\n', found + 1) - found - 1);
}

class NoColorRun : public testing::TestWithParam<Flavour> {};

// A run with statement-log entries (the debug-mode statements of a table
// with old rows) and a row refused because a value cannot be converted:
// with NO_COLOR, no escape byte in either stream; the refused value is
// escaped on its one line; the locations read src/...; the run after the
// value is mended, colours on, archives the rest.
TEST_P(NoColorRun, NoEscapeByteInEitherStreamAndValuesEscaped) {
  TestDatabase db(GetParam(), "journal");
  db.admin().exec("INSERT INTO orders (orders_no, create_time) SELECT CONCAT('NO', seq), '2025-06-01' - INTERVAL seq "
                  "MINUTE FROM seq_1_to_1100");
  db.admin().exec("INSERT INTO cash_out (create_at) SELECT '2025-03-01 10:00:00' + INTERVAL seq SECOND FROM "
                  "seq_1_to_5");
  const std::string cutoff = mover::cutoffText(archive::archiveCutoff(system_clock::now()));
  const testsupport::Snapshot before = testsupport::Snapshot::take(db.admin(), cutoff);
  db.admin().exec("ALTER TABLE cash_out MODIFY user_id varchar(40) DEFAULT NULL");
  db.admin().exec("UPDATE cash_out SET user_id = CONCAT('12', CHAR(27 USING utf8mb4), '[2J', CHAR(10 USING utf8mb4), "
                  "'forged', CHAR(13 USING utf8mb4)) WHERE id = 2");
  const std::string yaml = testsupport::configYaml(db.server(), {db.name()});

  const Finished plain = runOnce(yaml, {{"NO_COLOR", "1"}});
  EXPECT_EQ(plain.code, 1) << plain.out << plain.err;
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << plain.out;
  EXPECT_EQ(plain.err.find('\x1b'), std::string::npos) << plain.err;
  EXPECT_EQ(plain.err, "");
  const std::string refused = lineStarting(plain.out, "cash_out: row 2 not archived: ");
  EXPECT_NE(refused.find("\"12\\x1b[2J\\nforged\\r\" to int64"), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find("\nforged"), std::string::npos) << "a forged line";
  EXPECT_EQ(plain.out.find(ARCHIVER_SOURCE_DIR), std::string::npos) << plain.out;
  const std::vector<std::string> locations = entryLocations(plain.out);
  EXPECT_FALSE(locations.empty()) << plain.out;
  for (const std::string& where : locations) {
    EXPECT_TRUE(where.starts_with("src/")) << where;
    EXPECT_TRUE(where.find(".cpp:") != std::string::npos || where.find(".h:") != std::string::npos) << where;
  }
  EXPECT_TRUE(plain.out.ends_with("\n1 of 5 tables left rows: " + db.name() + ".cash_out\n")) << plain.out;

  // The value mended: the row as it was before, and the rest archived.
  db.admin().exec("UPDATE cash_out SET user_id = NULL WHERE id = 2");
  db.admin().exec("ALTER TABLE cash_out MODIFY user_id bigint DEFAULT NULL");
  auto partial = testsupport::checkInvariant(db.admin(), before, Expect::Partial);
  EXPECT_TRUE(partial.holds()) << partial.summary();
  EXPECT_EQ(db.admin().count("cash_out"), 1);
  const Finished coloured = runOnce(yaml, {{"NO_COLOR", ""}});  // "" unsets it: colours as always
  EXPECT_EQ(coloured.code, 0) << coloured.out << coloured.err;
  auto settled = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
  EXPECT_TRUE(settled.holds()) << settled.summary();
}

INSTANTIATE_TEST_SUITE_P(Flavours, NoColorRun, testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

}  // namespace
