// The daemon's start-up probe, end to end: the built binary in a working
// directory of its own against the private servers.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "support/process.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono;
using testsupport::Child;
using testsupport::exitCode;
using testsupport::Flavour;
using testsupport::TempDir;
using testsupport::TestDatabase;

// One finished run. `code` is -1 when the time limit passed before the daemon ended, so a hung
// daemon can't match an expected exit code such as 2.
struct RunResult {
  int code;
  std::string out, err;
};

// Runs the daemon until it ends by itself (a fatal stop) or `limit` passes.
RunResult runToEnd(const TempDir& dir, milliseconds limit = seconds(30)) {
  // The working directory is the only thing passed besides the binary's path, so each test writes
  // `db_config.yml` into `dir` first, or leaves it out on purpose.
  Child c({testsupport::daemonPath()}, dir.path());
  // The output is read only after the wait. A wait of -1 is kept away from `exitCode`, which is
  // meant for a real exit status.
  int st = c.wait(limit);
  return {st == -1 ? -1 : exitCode(st), c.out(), c.err()};
}

// Searching backwards from position 0 can match only at the very start, so the rest of a long
// output isn't scanned. An empty prefix matches every string.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

TEST(Probe, ValidConfigConnectsWaitsTenSecondsAndDisconnects) {
  // Locals are destroyed in reverse order, so the databases and the directory, declared before the
  // child, outlive it.
  TestDatabase a(Flavour::MariaDB), b(Flavour::MariaDB);
  const auto& s = a.server();
  TempDir dir;
  dir.write("db_config.yml", testsupport::configYaml(s, {a.name(), b.name()}));
  Child c({testsupport::daemonPath()}, dir.path());
  ASSERT_TRUE(c.waitForStdout("Connect to DB success\n", seconds(10))) << c.err();
  // The clock starts when the test sees the line, a little after the daemon wrote it, so the
  // measured wait can come out slightly short. The 9500 ms bound leaves half a second for that,
  // and the 20 s limit catches a wait that is far too long.
  auto connected = steady_clock::now();
  ASSERT_TRUE(c.waitForStdout("Disconnect to DB success\n", seconds(20))) << c.err();
  auto waited = steady_clock::now() - connected;
  EXPECT_GE(waited, milliseconds(9500));
  // Gives the schedule's start line time to arrive before the signal, since the whole of stdout is
  // compared below.
  std::this_thread::sleep_for(milliseconds(300));
  c.signal(SIGTERM);
  int st = c.wait(seconds(5));
  EXPECT_EQ(exitCode(st), 128 + SIGTERM);
  // The schedule's start line comes only after the probe's disconnect.
  EXPECT_EQ(c.out(), "Connect to DB success\nDisconnect to DB success\n定时任务启动成功\n");
  EXPECT_EQ(c.err(), "");
}

TEST(Probe, SigtermDuringTheWaitEndsAtOnceWithNoFurtherOutput) {
  TestDatabase a(Flavour::MySQL);
  const auto& s = a.server();
  TempDir dir;
  dir.write("db_config.yml", testsupport::configYaml(s, {a.name()}));
  Child c({testsupport::daemonPath()}, dir.path());
  ASSERT_TRUE(c.waitForStdout("Connect to DB success\n", seconds(10))) << c.err();
  // Puts the signal well inside the ten-second wait, with about 9.5 s still to go.
  std::this_thread::sleep_for(milliseconds(500));
  auto sent = steady_clock::now();
  c.signal(SIGTERM);
  int st = c.wait(seconds(5));
  // A daemon that slept out its wait before reacting would need far more than 2 s, so this bound
  // tells an immediate end from a delayed one.
  EXPECT_LT(steady_clock::now() - sent, seconds(2));
  EXPECT_EQ(exitCode(st), 128 + SIGTERM);
  // The missing disconnect line is intended: a signal during the wait skips the rest of the probe.
  EXPECT_EQ(c.out(), "Connect to DB success\n");
  EXPECT_EQ(c.err(), "");
}

TEST(Probe, MissingConfigIsAFatalStopWithEmptyStdout) {
  TempDir dir;
  RunResult r = runToEnd(dir);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  // The prefix includes the blank line after the message, so extra text added to the message fails
  // the test, while what follows the blank line is free.
  EXPECT_TRUE(startsWith(r.err, "panic: open db_config.yml: no such file or directory\n\n")) << r.err;
}

TEST(Probe, BadConfigurationsStopWithTheirExactMessage) {
  struct Case {
    std::string name, yaml, panic;
  } cases[] = {
      {"capital env", "env: Prod\nprod:\n  host: h\n", "panic: config.Env is not valid\n"},
      {"key Env", "Env: dev\ndev:\n  host: h\n", "panic: config.Env is not valid\n"},
      {"empty file", "", "panic: config.Env is not valid\n"},
      {"dbs as one name",
       "env: dev\ndev:\n  host: h\n  port: 1\n  name: u\n  password: p\n  dbs: db1\n",
       "panic: yaml: unmarshal errors:\n\t  line 7: cannot unmarshal !!str `db1` into []string\n"},
      {"repeated key", "env: dev\nenv: prod\n",
       "panic: yaml: unmarshal errors:\n\t  line 2: mapping key \"env\" already defined at line 1\n"},
      {"syntax error", "env: dev\ndev:\n  host: a: b\n",
       "panic: yaml: line 3: "},
      // Cut at the NUL, the value would log in or archive as another.
      {"NUL in the password",
       "env: dev\ndev:\n  host: 127.0.0.1\n  port: 1\n  name: u\n  password: \"pw\\0x\"\n  dbs: [t1]\n",
       "panic: config: dev.password contains a NUL byte\n"},
      {"escaped NUL in a database name",
       "env: dev\ndev:\n  host: 127.0.0.1\n  port: 1\n  name: u\n  password: p\n  dbs: [t0, \"t1%00x\"]\n",
       "panic: config: dev.dbs[1] contains a NUL byte\n"},
      // The daemon learns of a bad archive key at start, not at 04:00.
      {"chunk size out of range",
       "env: dev\ndev:\n  host: 127.0.0.1\n  port: 1\n  name: u\n  password: p\n  dbs: [t1]\n"
       "  archive:\n    mode: chunked\n    chunk_rows: 0\n",
       "panic: config.Archive.ChunkRows is not valid: "},
      // A typo in one of our own keys is named, not passed over.
      {"unknown archive key",
       "env: dev\ndev:\n  host: 127.0.0.1\n  port: 1\n  name: u\n  password: p\n  dbs: [t1]\n"
       "  archive:\n    mode: chunked\n    chunk_row: 5\n",
       "panic: config: dev.archive.chunk_row is not a known key (mode, chunk_rows, replicas, max_replica_lag, "
       "max_replica_wait, workers, databases, max_threads_running, max_cluster_queue, tables)\n"},
      // A table the run could not archive safely stops it before anything is opened.
      {"table with a time unit that is none",
       "env: dev\ndev:\n  host: 127.0.0.1\n  port: 1\n  name: u\n  password: p\n  dbs: [t1]\n"
       "  archive:\n    tables:\n      - {name: orders, keep_days: 10}\n      - {name: events, time_column: ts, "
       "time_unit: hours}\n",
       "panic: config: dev.archive.tables[1].time_unit is not valid: \"hours\" (seconds or milliseconds)\n"},
      {"timeout of 0",
       "env: dev\ndev:\n  host: 127.0.0.1\n  port: 1\n  name: u\n  password: p\n  dbs: [t1]\n"
       "  timeouts: {read: 0}\n",
       "panic: config.Timeouts.Read is not valid: \"0\" (a whole number of seconds from 1 to 86400)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case, so no configuration carries over to the next.
    TempDir dir;
    dir.write("db_config.yml", c.yaml);
    RunResult r = runToEnd(dir);
    EXPECT_EQ(r.code, 2);
    // Empty stdout shows that the stop came before any open was tried: a failed open writes an
    // entry there, as `expectOpenFailure` checks.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(startsWith(r.err, c.panic)) << r.err;
  }
}

// The message entry of a failed open, then the stop with the error text.
void expectOpenFailure(const RunResult& r, const std::string& errorPrefix) {
  // The same exit code as for a bad configuration; what sets a failed open apart is the entry on
  // stdout.
  EXPECT_EQ(r.code, 2);
  const std::string entryStart = "\r\n";
  EXPECT_TRUE(startsWith(r.out, entryStart)) << r.out;
  EXPECT_NE(r.out.find("\x1b[35m"), std::string::npos);
  // The match ends at the colon, so the text after the file name isn't fixed by the test.
  EXPECT_NE(r.out.find("src/archive/db_manager.cpp:"), std::string::npos) << r.out;
  // The same error text must appear twice, here after the fixed wording and again in the panic on
  // stderr. With an empty `errorPrefix` only the fixed parts are checked.
  EXPECT_NE(r.out.find("\n\x1b[0m\x1b[31m[error] \x1b[0mfailed to initialize database, got error " + errorPrefix),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Connect to DB success"), std::string::npos);
  EXPECT_TRUE(startsWith(r.err, "panic: " + errorPrefix)) << r.err;
}

TEST(Probe, WrongPasswordUnknownDatabaseAndUnreachablePortFailAtTheOpen) {
  TestDatabase a(Flavour::MariaDB);
  const auto& s = a.server();
  {
    TempDir dir;
    dir.write("db_config.yml", testsupport::configYaml(s, {a.name()}, {.user = s.user, .password = "wrong"}));
    // Stops at the @ because the host the server reports for the client isn't fixed. The user name
    // is spelled out here, so it must agree with `s.user`.
    expectOpenFailure(runToEnd(dir), "Error 1045 (28000): Access denied for user 'archiver'@");
  }
  {
    TempDir dir;
    dir.write("db_config.yml", testsupport::configYaml(s, {"no_such_db_here"}));
    expectOpenFailure(runToEnd(dir), "Error 1049 (42000): Unknown database 'no_such_db_here'");
  }
  {
    TempDir dir;
    dir.write("db_config.yml", testsupport::configYaml(s, {a.name()}, {.port = 1}));
    RunResult r = runToEnd(dir);
    // No error text is required for the refused port, only the entry's shape, the panic and the
    // exit code.
    expectOpenFailure(r, "");
  }
}

TEST(Probe, LoginsThatMustWork) {
  TestDatabase a(Flavour::MariaDB), b(Flavour::MariaDB), c3(Flavour::MariaDB);
  const auto& s = a.server();
  // The characters @ : / ? & all act as separators in URL-like connection strings, so this
  // password fails to log in if it is split or escaped wrongly. An account that already exists
  // keeps its old password, so a change here doesn't reach a server that has the user.
  a.admin().exec("CREATE USER IF NOT EXISTS 'odd'@'127.0.0.1' IDENTIFIED BY 'p@ss:w/rd?x&y'");
  a.admin().exec("GRANT ALL ON *.* TO 'odd'@'127.0.0.1'");
  // The plugin has to be there before the next statement, which creates a user that logs in
  // through it.
  try {
    a.admin().exec("INSTALL SONAME 'auth_ed25519'");
  } catch (const std::exception&) {  // already installed
  }
  a.admin().exec("CREATE USER IF NOT EXISTS 'edu'@'127.0.0.1' IDENTIFIED VIA ed25519 USING PASSWORD('ed-secret')");
  a.admin().exec("GRANT ALL ON *.* TO 'edu'@'127.0.0.1'");
  struct Case {
    std::string name, user, password;
    std::vector<std::string> dbs;
  } cases[] = {
      {"password with @ : /", "odd", "p@ss:w/rd?x&y", {a.name()}},
      {"ed25519 user", "edu", "ed-secret", {a.name()}},
      {"three databases", s.user, s.password, {a.name(), b.name(), c3.name()}},
      {"empty dbs", s.user, s.password, {}},
  };
  // Filled in the same order as `cases`, so one index serves for all three. The directories are
  // declared first and so outlive the children running in them.
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<std::unique_ptr<Child>> children;
  // All daemons are started before any is waited for, so their run times overlap instead of adding
  // up.
  for (const auto& c : cases) {
    dirs.push_back(std::make_unique<TempDir>());
    dirs.back()->write("db_config.yml", testsupport::configYaml(s, c.dbs, {.user = c.user, .password = c.password}));
    // The logins are what counts here, not the probe's 10 s.
    children.push_back(std::make_unique<Child>(std::vector<std::string>{testsupport::daemonPath()},
                                               dirs.back()->path(), testsupport::withoutFixedPauses()));
  }
  for (size_t i = 0; i < children.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto& ch = *children[i];
    EXPECT_TRUE(ch.waitForStdout("Disconnect to DB success\n", seconds(25))) << ch.out() << ch.err();
    // Only a prefix is compared, because the daemon keeps running and may already have written its
    // schedule line.
    EXPECT_TRUE(startsWith(ch.out(), "Connect to DB success\nDisconnect to DB success\n")) << ch.out();
    EXPECT_EQ(ch.err(), "");
  }
  // The children are still held in the vector here, so the count isn't taken after their cleanup.
  // The daemons log in as users other than root, so leaving root out hides none of their
  // connections.
  auto processes = a.admin().scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB IN ('" +
                                    a.name() + "','" + b.name() + "','" + c3.name() + "') AND USER <> 'root'");
  EXPECT_EQ(processes, "0") << "the disconnect closes every handle";
}

}  // namespace
