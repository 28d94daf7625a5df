// What operators see around a run, end to end with the built binaries: the
// one-shot tool's command line, exit status and summary line, its dry run,
// the metrics file (promtool, node_exporter's textfile collector) and the
// systemd unit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <ostream>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "mover/copy_data.h"
#include "archive/db_manager.h"
#include "archive/metrics.h"
#include "cli/once_options.h"
#include "support/invariant.h"
#include "support/metrics_samples.h"
#include "support/orders_rows.h"
#include "support/private_server.h"
#include "support/once_run.h"
#include "support/output.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono;
using testsupport::AdminConn;
using testsupport::Child;
using testsupport::exitCode;
using testsupport::Expect;
using testsupport::Finished;
using testsupport::Flavour;
using testsupport::lines;
using testsupport::metricSamples;
using testsupport::OnceRun;
using testsupport::Server;
using testsupport::TempDir;
using testsupport::TestDatabase;
using testsupport::tableSeries;
using testsupport::words;

// The live tables of one archived database. dump() adds _copy1 to a name to reach the matching
// copy table. The length is also written out elsewhere: "of 5 tables" in the expected summaries,
// the five rows of the dry-run report and the 5 in the sample count of the two-server test, so a
// new table means changing those too.
constexpr const char* kTables[] = {"orders", "pay_details", "user_money_details", "disc_spinning_record", "cash_out"};

// The cutoff a run started now uses (the tests run with TZ=UTC).
std::string cutoffNow() { return mover::cutoffText(archive::archiveCutoff(system_clock::now())); }

// `n` full orders rows a minute apart, well before any cutoff.
void seedOldOrders(TestDatabase& db, int n) {
  // Row seq is dated seq minutes before 2025-06-01 12:00:00, so more rows reach further back: with
  // n = 1500 the oldest is 25 hours earlier, 2025-05-31 11:00:00, which is the oldest time the
  // dry-run test expects in its report.
  db.admin().exec(testsupport::insertFullOrders("orders", "", "'2025-06-01 12:00:00' - INTERVAL seq MINUTE",
                                                "seq_1_to_" + std::to_string(n)));
}

// Only the time column is given; the other columns must have defaults. Times run forward from
// 10:00:01, so the oldest row is the same for any n above 0. Table and column go into the
// statement as they are, so pass plain names from the test code.
void seedOld(TestDatabase& db, const std::string& table, const std::string& timeColumn, int n) {
  db.admin().exec("INSERT INTO " + table + " (" + timeColumn + ") SELECT '2025-03-01 10:00:00' + INTERVAL seq SECOND "
                  "FROM seq_1_to_" + std::to_string(n));
}

// A login with only the given privileges on `db`, dropped with the object.
class Login {
 public:
  Login(TestDatabase& db, const std::string& prefix, const std::string& privileges)
      : db_(db), user_(prefix + "_" + db.name()) {
    db.admin().exec("CREATE USER '" + user_ + "'@'127.0.0.1' IDENTIFIED BY 'pw-" + user_ + "'");
    db.admin().exec("GRANT " + privileges + " ON `" + db.name() + "`.* TO '" + user_ + "'@'127.0.0.1'");
  }
  // Uses the admin connection of the database, so the Login must be destroyed before its
  // TestDatabase. A failed DROP USER is swallowed because an exception leaving a destructor would
  // end the whole test program.
  ~Login() {
    try {
      db_.admin().exec("DROP USER '" + user_ + "'@'127.0.0.1'");
    } catch (...) {
    }
  }
  const std::string& user() const { return user_; }
  // Must stay the same text that the constructor puts into IDENTIFIED BY; nothing stores the
  // password separately.
  std::string password() const { return "pw-" + user_; }

 private:
  // Not owned: a reference to the database whose admin connection creates and drops the user.
  TestDatabase& db_;
  std::string user_;
};

// ---------------------------------------------------------------------------
// The command line, before anything is read.

struct CommandCase {
  std::string name;
  std::vector<std::string> args;
  int code;
  // Expected beginnings of the two streams. An empty string means that the stream must be empty,
  // not that anything goes.
  std::string outStart, errStart;
};

// GoogleTest finds this overload by argument type and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class OnceCommandLine : public testing::TestWithParam<CommandCase> {};

TEST_P(OnceCommandLine, AnswersWithoutReadingTheConfiguration) {
  const CommandCase& c = GetParam();
  TempDir dir;  // no db_config.yml: a run would stop with a panic
  std::vector<std::string> argv = c.args;
  // The parameter is const and shared, so the program path goes in front of a copy of the
  // arguments.
  argv.insert(argv.begin(), testsupport::oncePath());
  Child once(argv, dir.path());
  EXPECT_EQ(exitCode(once.wait(seconds(10))), c.code);
  EXPECT_TRUE(once.out().starts_with(c.outStart)) << once.out();
  EXPECT_TRUE(once.err().starts_with(c.errStart)) << once.err();
  // starts_with("") is true for any text, so an empty expectation needs a comparison of its own,
  // here and for stderr below.
  if (c.outStart.empty()) {
    EXPECT_EQ(once.out(), "");
  }
  if (c.errStart.empty()) {
    EXPECT_EQ(once.err(), "");
  }
  // Status 2 is the answer to wrong usage. The leading line feed in the searched text makes sure
  // that the usage starts on a new line after the error message.
  if (c.code == 2) {
    EXPECT_NE(once.err().find("\nusage: db-archiver-once"), std::string::npos) << once.err();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OnceCommandLine,
    testing::Values(CommandCase{"help", {"--help"}, 0, cli::onceUsage(), ""},
                    CommandCase{"version", {"--version"}, 0, cli::versionLine("db-archiver-once") + "\n", ""},
                    CommandCase{"unknown_mode", {"--mode", "fast"}, 2, "",
                                "db-archiver-once: unknown mode 'fast': use paged or chunked\n"},
                    CommandCase{"mode_without_value", {"--dry-run", "--mode"}, 2, "",
                                "db-archiver-once: --mode needs a value: paged or chunked\n"},
                    CommandCase{"unknown_option", {"--force"}, 2, "", "db-archiver-once: unknown option '--force'\n"}),
    [](const testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Exit status, summary line and metrics of real runs.

// One database of a case: set up before the snapshot, broken after it.
struct CaseDb {
  // Held by pointer so that the database keeps its address when the CaseDb moves inside a vector;
  // a Login refers to it by reference.
  std::unique_ptr<TestDatabase> db;
  testsupport::Snapshot before;
};

// One scenario as data. The test calls seed, takes the snapshots, calls breakIt and starts the
// run, in that order. So whatever seed inserts is part of the state compared later, while the
// damage done by breakIt is not.
struct StatusCase {
  std::string name;
  // How many databases are made for the case; seed and breakIt may index their vector only below
  // this number.
  int databases;
  // Seeds the databases; returns the login to use (empty: the archiver's).
  std::function<std::unique_ptr<Login>(std::vector<CaseDb>&)> seed;
  // Injects the fault after the snapshot.
  std::function<void(std::vector<CaseDb>&)> breakIt;
  int code;
  // The summary with <0>, <1> standing for the database names; "" for none.
  std::string summary;
  // Per "<i>.table": rows copied, rows deleted, outcome.
  std::map<std::string, std::tuple<int, int, std::string>> tables;
  // Left empty, it is found in any output, so a case without a refusal passes that check without a
  // special branch.
  std::string said = "";  // the refusal that left the rows, in the output
};

// Fills the placeholders of an expected text once the databases exist, as their names are not
// known when the cases are written. With two databases, "<1>.orders" becomes the name of dbs[1]
// followed by ".orders".
std::string withNames(std::string text, const std::vector<CaseDb>& dbs) {
  for (size_t i = 0; i < dbs.size(); ++i) {
    const std::string mark = "<" + std::to_string(i) + ">";
    // The search starts from the beginning after each replacement, so repeated marks are filled
    // too. It ends because a database name does not contain the mark it replaces.
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), dbs[i].db->name());
  }
  // "<orders_copy1.PRIMARY>": MySQL names a key with its table, MariaDB not.
  const std::string key = "<orders_copy1.PRIMARY>";
  const bool mysql = !dbs.empty() && dbs[0].db->server().flavour == Flavour::MySQL;
  if (size_t at = text.find(key); at != std::string::npos)
    text.replace(at, key.size(), mysql ? "orders_copy1.PRIMARY" : "PRIMARY");
  return text;
}

// The scenarios of OnceExitStatus. Counts in the summaries cover five tables per database, so two
// databases make "of 10 tables". A table with nothing to archive has the outcome "nothing" and is
// not counted among those that left rows.
std::vector<StatusCase> statusCases() {
  auto none = [](std::vector<CaseDb>&) {};
  auto oldRows = [](std::vector<CaseDb>& d) -> std::unique_ptr<Login> {
    seedOldOrders(*d[0].db, 1500);
    seedOld(*d[0].db, "cash_out", "create_at", 3);
    // No Login: the run uses the archiver's own account, as in the other seeds that return
    // nullptr.
    return nullptr;
  };
  return {
      {"clean", 1, oldRows, none, 0, "",
       {{"0.orders", {1500, 1500, "archived"}}, {"0.cash_out", {3, 3, "archived"}},
        {"0.pay_details", {0, 0, "nothing"}}}},
      {"no_delete_privilege", 1,
       [](std::vector<CaseDb>& d) {
         // All 1200 copies are expected to be made and none of the live rows to be deleted, so the
         // table counts as left although the copying itself worked.
         seedOldOrders(*d[0].db, 1200);
         // LOCK TABLES: MySQL lets a locking read run only with some write
         // privilege, and the copies must still go in.
         return std::make_unique<Login>(*d[0].db, "nodel", "SELECT, INSERT, LOCK TABLES");
       },
       none, 1, "1 of 5 tables left rows: <0>.orders",
       {{"0.orders", {1200, 0, "left"}}, {"0.cash_out", {0, 0, "nothing"}}},
       "Error 1142 (42000): DELETE command denied to user"},
      {"missing_copy_table", 1,
       [](std::vector<CaseDb>& d) -> std::unique_ptr<Login> {
         // The copy table still exists while the snapshot is taken and is dropped only by the next
         // function. With nowhere to copy to, the expected counts are 0 copied and 0 deleted for
         // the 1100 rows.
         seedOld(*d[0].db, "pay_details", "create_time", 1100);
         return nullptr;
       },
       [](std::vector<CaseDb>& d) { d[0].db->admin().exec("DROP TABLE pay_details_copy1"); }, 1,
       "1 of 5 tables left rows: <0>.pay_details", {{"0.pay_details", {0, 0, "left"}}},
       "pay_details: the copy table pay_details_copy1 does not exist; make it with CREATE TABLE `pay_details_copy1` "
       "LIKE `pay_details`; not archived"},
      {"key_archived_with_other_values", 1,
       [](std::vector<CaseDb>& d) -> std::unique_ptr<Login> {
         // One of the 1500 keys is in conflict, so 1499 rows are copied and 1499 deleted, yet the
         // outcome is "left" because of the single row that stays.
         seedOldOrders(*d[0].db, 1500);
         // An archived row under the key of a live one: both stay, the key
         // is named, the other rows go.
         d[0].db->admin().exec(
             "INSERT INTO orders_copy1 (orders_id, orders_no, create_time) VALUES (1200, 'stray', '2001-01-01')");
         return nullptr;
       },
       none, 1, "1 of 5 tables left rows: <0>.orders", {{"0.orders", {1499, 1499, "left"}}},
       "orders: key 1200 is live and archived with different values; neither was changed"},
      {"two_databases_two_tables", 2,
       [](std::vector<CaseDb>& d) -> std::unique_ptr<Login> {
         // The first database is expected to be archived completely, which shows that trouble in
         // the second does not spread. In the second, two tables fail for different reasons: one
         // key conflict in orders and a missing copy table for cash_out.
         seedOld(*d[0].db, "cash_out", "create_at", 5);
         seedOldOrders(*d[1].db, 1500);
         // Key 10 is archived with other values: it stays, the others go.
         d[1].db->admin().exec(
             "INSERT INTO orders_copy1 (orders_id, orders_no, create_time) VALUES (10, 'stray', '2001-01-01')");
         seedOld(*d[1].db, "cash_out", "create_at", 5);
         return nullptr;
       },
       [](std::vector<CaseDb>& d) { d[1].db->admin().exec("DROP TABLE cash_out_copy1"); }, 1,
       "2 of 10 tables left rows: <1>.orders, <1>.cash_out",
       {{"0.cash_out", {5, 5, "archived"}}, {"1.orders", {1499, 1499, "left"}}, {"1.cash_out", {0, 0, "left"}}}},
      {"database_held_by_another_run", 2,
       [](std::vector<CaseDb>& d) -> std::unique_ptr<Login> {
         seedOldOrders(*d[0].db, 1200);
         seedOldOrders(*d[1].db, 1100);
         return nullptr;
       },
       // The admin connection lives as long as the test: the lock stays held
       // for the whole run.
       [](std::vector<CaseDb>& d) {
         // A named lock belongs to the session that took it, so the run's own connection cannot
         // get it. The timeout of 0 makes the call return at once. The five tables of this
         // database are then reported as skipped while the other database is archived as usual.
         d[0].db->admin().exec("SELECT GET_LOCK('db-archiver:" + d[0].db->name() + "', 0)");
       },
       1, "5 of 10 tables left rows: <0> (5 tables: another run holds it)",
       {{"0.orders", {0, 0, "skipped"}}, {"0.cash_out", {0, 0, "skipped"}}, {"1.orders", {1100, 1100, "archived"}}},
       "<0>: another archive run holds this database; skipped"},
  };
}

class OnceExitStatus : public testing::TestWithParam<Flavour> {};

// Every case runs at once: each run holds its connections 10 s and pauses
// 2 s per table.
TEST_P(OnceExitStatus, ZeroWhenEverythingWasArchivedOneAndTheSummaryWhenRowsStayed) {
  // Works in two passes: the first prepares the cases and starts their runs, the second waits for
  // them one by one and checks the results. The waiting times overlap that way instead of adding
  // up over the cases.
  const std::vector<StatusCase> cases = statusCases();
  const std::string cutoff = cutoffNow();
  // Members are destroyed in reverse order, and that order matters: the run goes first, then its
  // metrics folder, then the login, which still needs the admin connection of a database in dbs.
  struct Running {
    std::vector<CaseDb> dbs;
    std::unique_ptr<Login> login;
    std::unique_ptr<TempDir> metricsDir;
    std::unique_ptr<OnceRun> run;
  };
  // Given its full size at once, so the elements do not move while runs are being started.
  std::vector<Running> running(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const StatusCase& c = cases[i];
    Running& r = running[i];
    for (int d = 0; d < c.databases; ++d) r.dbs.push_back({std::make_unique<TestDatabase>(GetParam()), {}});
    r.login = c.seed(r.dbs);
    std::vector<std::string> names;
    for (CaseDb& d : r.dbs) {
      // Between seeding and breaking: taken earlier it would miss the seeded rows, taken later it
      // could already show the damage.
      d.before = testsupport::Snapshot::take(d.db->admin(), cutoff);
      names.push_back(d.db->name());
    }
    c.breakIt(r.dbs);
    r.metricsDir = std::make_unique<TempDir>();
    // One configuration names one server for its whole list of databases. That fits because the
    // databases of a case are made with the same flavour.
    const Server& s = r.dbs[0].db->server();
    r.run = std::make_unique<OnceRun>(
        testsupport::configYaml(s, names,
                                {.user = r.login ? r.login->user() : "",
                                 .password = r.login ? r.login->password() : "",
                                 .metricsFile = r.metricsDir->path() + "/db_archiver.prom"}));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const StatusCase& c = cases[i];
    Running& r = running[i];
    SCOPED_TRACE(c.name);
    const Finished f = r.run->finish();
    EXPECT_EQ(f.code, c.code) << f.out << f.err;
    EXPECT_EQ(f.err, "");
    // The summary is expected as the very last line, after the disconnect message. When no rows
    // stayed there is no summary and the disconnect message itself is last.
    const std::string last = c.summary.empty() ? "Disconnect to DB success" : withNames(c.summary, r.dbs);
    EXPECT_EQ(f.lastLine(), last) << f.out;
    EXPECT_NE(f.out.find(withNames(c.said, r.dbs)), std::string::npos) << f.out;

    // The metrics file says the same.
    const std::string path = r.metricsDir->path() + "/db_archiver.prom";
    EXPECT_EQ(testsupport::promtoolCheck(path), "");
    auto samples = metricSamples(testsupport::readTextFile(path));
    // Keys such as "1.orders" are split by position: the first character is the index of the
    // database and the table name starts at the third. This allows no more than ten databases in a
    // case.
    for (const auto& [where, want] : c.tables) {
      const auto& [copied, deleted, outcome] = want;
      const std::string db = r.dbs[std::stoi(where.substr(0, 1))].db->name();
      const std::string table = where.substr(2);
      SCOPED_TRACE(db + "." + table);
      // A series missing from the file reads as an empty string here, so it fails against the
      // expected number instead of stopping the test.
      EXPECT_EQ(samples[tableSeries("db_archiver_rows_copied", db, table)], std::to_string(copied));
      EXPECT_EQ(samples[tableSeries("db_archiver_rows_deleted", db, table)], std::to_string(deleted));
      // Not a row count but a flag: 1 when the table was left or skipped, otherwise 0. The case
      // with a single conflicting row and the one with 1200 undeleted rows both expect 1.
      EXPECT_EQ(samples[tableSeries("db_archiver_rows_left", db, table)],
                outcome == "left" || outcome == "skipped" ? "1" : "0");
      EXPECT_EQ(samples[tableSeries("db_archiver_table_outcome", db, table, ",outcome=\"" + outcome + "\"")], "1");
      // A table that never succeeded has a last success of 0.
      const std::string lastSuccess = samples[tableSeries("db_archiver_last_success_timestamp_seconds", db, table)];
      if (outcome == "left" || outcome == "skipped") EXPECT_EQ(lastSuccess, "0");
      else EXPECT_NE(lastSuccess, "0");
    }
    const double start = std::stod(samples["db_archiver_run_start_timestamp_seconds"]);
    const double end = std::stod(samples["db_archiver_run_end_timestamp_seconds"]);
    const double now = duration<double>(system_clock::now().time_since_epoch()).count();
    EXPECT_LE(start, end);
    // 2 s after each of five tables, for every database the run was not kept from.
    int archived = c.databases;
    // A skipped database is counted once, through its orders entry, so a case with a skipped
    // database must list that table. In the case of the held lock, two databases less one leave 1,
    // and the run must span at least 10 - 1 = 9 seconds; two archived databases need 19.
    for (const auto& [where, want] : c.tables)
      if (std::get<2>(want) == "skipped" && where.ends_with(".orders")) --archived;
    EXPECT_GE(end - start, 10.0 * archived - 1);
    // Compares with the real time, which catches an end time in a wrong unit or time zone.
    EXPECT_LT(now - end, 60.0);

    for (CaseDb& d : r.dbs) {
      // Partial is used for the clean case as well, since one check serves the whole list; the
      // exact numbers of moved rows are pinned by the metrics above.
      auto report = testsupport::checkInvariant(d.db->admin(), d.before, Expect::Partial);
      EXPECT_TRUE(report.holds()) << report.summary();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Flavours, OnceExitStatus, testing::ValuesIn(testsupport::allFlavours()),
                         [](const testing::TestParamInfo<Flavour>& info) { return testsupport::flavourName(info.param); });

// Server-wide faults, each on a server of its own.
struct ServerFault {
  // Becomes part of the private server's name and of the test name, where GoogleTest wants only
  // letters, digits and underscores.
  std::string name;
  // Applied on the private server's database before the run; may return a
  // connection to keep open during it.
  std::function<std::unique_ptr<AdminConn>(TestDatabase&)> apply;
  // True makes the run use a login with just SELECT, INSERT and DELETE. read_only does not stop
  // accounts with administrative privileges, so that fault would have no effect on a stronger
  // login.
  bool restrictedLogin;
  std::string said;     // the server's refusal, in the statement log, or the skip line
  // Must contain {db}: the test replaces its first occurrence without checking that it was found,
  // and std::string::replace throws when it was not.
  std::string summary;  // the last line, {db} standing for the database
};

void PrintTo(const ServerFault& f, std::ostream* os) { *os << f.name; }

class OnceServerFault : public testing::TestWithParam<std::tuple<Flavour, ServerFault>> {};

TEST_P(OnceServerFault, LeavesTheRowsAndExitsOne) {
  const auto& [flavour, fault] = GetParam();
  // Declared first and so destroyed last: the database, the login and the holding connection all
  // need the server while they are taken down.
  testsupport::PrivateServer server(flavour, "fault-" + fault.name);
  TestDatabase db(server.server());
  seedOldOrders(db, 1200);
  const testsupport::Snapshot before = testsupport::Snapshot::take(db.admin(), cutoffNow());
  std::unique_ptr<Login> login;
  if (fault.restrictedLogin) login = std::make_unique<Login>(db, "writer", "SELECT, INSERT, DELETE");
  // Applied after the snapshot and before the run connects. The returned connection, if there is
  // one, has to stay in this variable until the run has finished.
  std::unique_ptr<AdminConn> holder = fault.apply(db);

  // What the fault leaves matters here, not the run's fixed pauses.
  OnceRun run(testsupport::configYaml(server.server(), {db.name()},
                                      {.user = login ? login->user() : "", .password = login ? login->password() : ""}),
              {}, testsupport::withoutFixedPauses());
  const Finished f = run.finish();
  holder.reset();  // its transaction ends: the row lock goes
  EXPECT_EQ(f.code, 1) << f.out << f.err;
  std::string said = fault.said;
  if (const size_t at = said.find("The MariaDB server"); at != std::string::npos && flavour == Flavour::MySQL)
    said.replace(at, 18, "The MySQL server");  // each server names itself
  EXPECT_NE(f.out.find(said), std::string::npos) << f.out;
  std::string summary = fault.summary;
  summary.replace(summary.find("{db}"), 4, db.name());
  EXPECT_EQ(f.lastLine(), summary) << f.out;
  EXPECT_EQ(f.err, "");
  db.admin().exec("SET GLOBAL read_only = 0");
  auto report = testsupport::checkInvariant(db.admin(), before, Expect::Partial);
  EXPECT_TRUE(report.holds()) << report.summary();
  // The full number is expected for both faults. With the lock, only row 600 is held by the
  // application, yet none of the other 1199 rows may leave the live table.
  EXPECT_EQ(db.admin().count("orders"), 1200);
}

const ServerFault kServerFaults[] = {
    {"read_only_server",
     [](TestDatabase& db) {
       db.admin().exec("SET GLOBAL read_only = 1");
       return std::unique_ptr<AdminConn>();
     },
     // Seen before any table is read: nothing is tried.
     true, "the server takes no writes (read_only is ON); skipped", "5 of 5 tables left rows: {db} (5 tables: the server takes no writes)"},
    {"lock_wait_timeout",
     [](TestDatabase& db) {
       // A new global value applies to sessions opened afterwards, so it must be set before the
       // run starts. One second instead of the usual 50 keeps the test short.
       db.admin().exec("SET GLOBAL innodb_lock_wait_timeout = 1");
       // The application holds one old row for the whole run.
       auto holder = std::make_unique<AdminConn>(db.server(), db.name());
       // FOR UPDATE holds its row lock only until the transaction ends. The connection is
       // therefore returned with the transaction open; if it were closed here, the server would
       // roll back and release the row before the run reached it.
       holder->exec("START TRANSACTION");
       holder->rows("SELECT orders_id FROM orders WHERE orders_id = 600 FOR UPDATE");
       return holder;
     },
     false, "Error 1205 (HY000): Lock wait timeout exceeded", "1 of 5 tables left rows: {db}.orders"},
};

INSTANTIATE_TEST_SUITE_P(Cases, OnceServerFault,
                         testing::Combine(testing::ValuesIn(testsupport::allFlavours()), testing::ValuesIn(kServerFaults)),
                         [](const testing::TestParamInfo<std::tuple<Flavour, ServerFault>>& info) {
                           // Gives names such as read_only_server followed by an underscore and
                           // the flavour, which keeps the combinations of fault and server
                           // distinct.
                           return std::get<1>(info.param).name + "_" + testsupport::flavourName(std::get<0>(info.param));
                         });

// ---------------------------------------------------------------------------
// The dry run.

// Every row of the ten tables, for "unchanged".
std::map<std::string, std::vector<testsupport::Row>> dump(AdminConn& db) {
  std::map<std::string, std::vector<testsupport::Row>> all;
  for (const char* t : kTables) {
    for (const std::string& table : {std::string(t), std::string(t) + "_copy1"}) {
      // A table that does not exist gets no entry in the map, so a dropped copy table is no error
      // here, while a table that appears or disappears between two dumps still makes them differ.
      if (db.columns(table).empty()) continue;
      // Without an order the server may return the same rows in a different sequence, and two
      // dumps of unchanged tables could compare as different.
      all[table] = db.rows("SELECT * FROM `" + table + "` ORDER BY 1");
    }
  }
  return all;
}

class OnceDryRun : public testing::TestWithParam<Flavour> {};

TEST_P(OnceDryRun, ReportsWhatARunWouldDoWithSelectsAlone) {
  // The general log is switched on for the whole server, so a shared server would be changed for
  // other tests too.
  testsupport::PrivateServer server(GetParam(), "dry-run");
  TestDatabase db(server.server()), broken(server.server());
  seedOldOrders(db, 1500);
  // Neither row may be counted: one lies in the future and the other has no time at all. The
  // report must still say 1500 for orders.
  db.admin().exec("INSERT INTO orders (orders_no, create_time) VALUES ('new', NOW() + INTERVAL 1 DAY), ('null', NULL)");
  // Copies the purge would remove (live key, at or after the oldest), and
  // copies it keeps (older, or no live row).
  db.admin().exec("INSERT INTO orders_copy1 (orders_id, orders_no, create_time) VALUES "
                  "(1, 'dup', '2025-06-01 00:00:00'), (2, 'dup', '2025-06-01 00:00:00'), (3, 'dup', '2025-05-31 11:00:00'), "
                  "(4, 'older', '2020-01-01 00:00:00'), (90001, 'gone', '2025-06-01 00:00:00')");
  seedOld(db, "cash_out", "create_at", 4);
  seedOld(broken, "cash_out", "create_at", 2);
  broken.admin().exec("DROP TABLE cash_out_copy1");
  // With SELECT as its only privilege, the server itself would refuse any change a dry run tried
  // to make.
  Login reader(db, "reader", "SELECT");
  // The same account serves both runs, so one filter on the user name finds the statements of both
  // in the log.
  broken.admin().exec("GRANT SELECT ON `" + broken.name() + "`.* TO '" + reader.user() + "'@'127.0.0.1'");
  const auto dbBefore = dump(db.admin());
  const auto brokenBefore = dump(broken.admin());

  // Sends log entries to the table mysql.general_log, where they can be queried, instead of a
  // file. It is switched on after the seeding and off once both runs have ended.
  db.admin().exec("SET GLOBAL log_output = 'TABLE'");
  db.admin().exec("SET GLOBAL general_log = 1");
  const std::string cutoff = cutoffNow();
  const testsupport::ConfigParts asReader{.user = reader.user(), .password = reader.password()};
  OnceRun good(testsupport::configYaml(server.server(), {db.name()}, asReader), {"--dry-run"});
  OnceRun bad(testsupport::configYaml(server.server(), {broken.name()}, asReader), {"--dry-run"});
  const Finished f = good.finish(seconds(30));
  const Finished fb = bad.finish(seconds(30));
  db.admin().exec("SET GLOBAL general_log = 0");

  EXPECT_EQ(f.code, 0) << f.out << f.err;
  EXPECT_EQ(f.err, "");
  const std::vector<std::string> out = lines(f.out);
  // Connect message, title, column headings, five tables and disconnect message make nine lines. A
  // different number must stop the test here, because the lines are addressed by index below.
  ASSERT_EQ(out.size(), 9u) << f.out;
  EXPECT_EQ(out[0], "Connect to DB success");
  EXPECT_EQ(out[1], "dry run of " + db.name() + ", cutoff " + cutoff + ": nothing is changed");
  // The words of the report without their spacing; an oldest time counts as two words, a dash as
  // one. The purge of 3 for orders follows from the oldest live row, 2025-05-31 11:00:00: keys 1
  // and 2 are later and key 3 is exactly equal, which counts. Key 4 is from 2020 and key 90001 has
  // no live row, so both stay out.
  const std::vector<std::vector<std::string>> table = {
      {"table", "before", "cutoff", "oldest", "purge", "copies", "delete", "rows"},
      {"orders", "1500", "2025-05-31", "11:00:00", "3", "1500"},
      {"pay_details", "0", "-", "0", "0"},
      {"user_money_details", "0", "-", "0", "0"},
      {"disc_spinning_record", "0", "-", "0", "0"},
      {"cash_out", "4", "2025-03-01", "10:00:01", "0", "4"},
  };
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(words(out[2 + i]), table[i]) << out[2 + i];
    // Counts are right-aligned under their headings: every line ends in the same column.
    EXPECT_EQ(out[2 + i].size(), out[2].size()) << out[2 + i];
  }
  EXPECT_EQ(out[8], "Disconnect to DB success");

  // A table that cannot be read says why, and the exit status tells.
  EXPECT_EQ(fb.code, 1) << fb.out << fb.err;
  EXPECT_NE(fb.out.find("cash_out              error: Error 1146 (42S02): Table '" + broken.name() +
                        ".cash_out_copy1' doesn't exist\n"),
            std::string::npos)
      << fb.out;
  const std::vector<std::string> brokenOut = lines(fb.out);
  // The table with the error still takes up one line, so the report keeps its length and index 4
  // is again pay_details.
  ASSERT_EQ(brokenOut.size(), 9u) << fb.out;
  EXPECT_EQ(words(brokenOut[4]), (std::vector<std::string>{"pay_details", "0", "-", "0", "0"}));

  // Covers the contents of the tables, while the log below covers what was asked of the server; a
  // change undone within the run would show only there.
  EXPECT_EQ(dump(db.admin()), dbBefore);
  EXPECT_EQ(dump(broken.admin()), brokenBefore);

  // What the server was sent on the reader's connections.
  const auto log = db.admin().rows("SELECT command_type, CONVERT(argument USING utf8mb4) FROM mysql.general_log "
                                   "WHERE user_host LIKE '" + reader.user() + "[%'");
  // An empty result would let the loop below pass without having looked at a single statement.
  ASSERT_FALSE(log.empty());
  size_t selects = 0;
  for (const auto& row : log) {
    const std::string command = row[0].value_or(""), text = row[1].value_or("");
    SCOPED_TRACE(command + ": " + text);
    // Entries that open, close or probe a connection or release a statement carry no query to
    // check.
    if (command == "Connect" || command == "Quit" || command == "Close stmt" || command == "Ping") continue;
    ASSERT_TRUE(command == "Query" || command == "Prepare" || command == "Execute") << command;
    // The fixed statements that set up a session; they read no table and change no data.
    if (text == "SET NAMES utf8mb4" || text == "SET time_zone = '+00:00'" || text == "SELECT VERSION()") continue;
    EXPECT_TRUE(text.starts_with("SELECT COUNT(*), CAST(MIN(")) << text;
    for (const char* word : {"INSERT", "DELETE", "UPDATE", "LOCK", "FOR UPDATE", "START TRANSACTION", "COMMIT"})
      EXPECT_EQ(text.find(word), std::string::npos) << word;
    // A prepared statement is logged once when prepared and again when executed, so only
    // executions are counted. Five tables in one database and four in the other give the 9
    // expected below.
    if (command == "Execute") ++selects;
  }
  // One read per table of each database; the one of the missing copy
  // table is refused when it is prepared.
  EXPECT_EQ(selects, 9u);
}

TEST(OnceDryRunWithoutDatabases, StopsAsTheRunWould) {
  // The list of databases is empty, so nothing has to answer at port 1. The connect message is
  // still printed before the panic, which ends the program with status 2 as in a real run.
  OnceRun run(testsupport::configYaml("127.0.0.1", 1, "u", "p", {}), {"--dry-run"});
  const Finished f = run.finish(seconds(10));
  EXPECT_EQ(f.code, 2);
  EXPECT_EQ(f.out, "Connect to DB success\n");
  EXPECT_TRUE(f.err.starts_with("panic: dbList is nil\n")) << f.err;
}

INSTANTIATE_TEST_SUITE_P(Flavours, OnceDryRun, testing::ValuesIn(testsupport::allFlavours()),
                         [](const testing::TestParamInfo<Flavour>& info) { return testsupport::flavourName(info.param); });

// ---------------------------------------------------------------------------
// Monitoring: the daemon's metrics, and node_exporter reading the file.

TEST(DaemonMetrics, TheDailyRunReplacesTheMetricsFile) {
  TestDatabase db(Flavour::MariaDB);
  seedOldOrders(db, 1100);
  TempDir dir, metrics;
  const std::string path = metrics.path() + "/db_archiver.prom";
  dir.write("db_config.yml", testsupport::configYaml(db.server(), {db.name()}, {.metricsFile = path}));
  // The daemon's clock starts 15 seconds before the daily run at 04:00, so the test waits for the
  // schedule without waiting for the real time of day.
  Child d({testsupport::daemonPath()}, dir.path(), testsupport::fakeClockEnv("2026-12-20 03:59:45"));
  ASSERT_TRUE(d.waitForStdout("定时任务开始执行\n", seconds(30))) << d.out() << d.err();
  EXPECT_FALSE(std::filesystem::exists(path)) << "the probe is no run";
  bool written = false;
  // Polls for up to 60 seconds: 15 until the scheduled time and then the run with its fixed
  // pauses, which this test does not remove.
  for (int i = 0; i < 120 && !written; ++i) {
    std::this_thread::sleep_for(milliseconds(500));
    written = std::filesystem::exists(path);
  }
  // The daemon is stopped before the test insists on the file, so a run that wrote nothing is
  // still shut down in order. SIGTERM is 15, so the expected status is 143.
  d.signal(SIGTERM);
  EXPECT_EQ(exitCode(d.wait(seconds(5))), 128 + SIGTERM);
  ASSERT_TRUE(written) << d.out();
  EXPECT_EQ(d.out().find("metrics"), std::string::npos) << "nothing to say when the file was written";
  EXPECT_EQ(testsupport::promtoolCheck(path), "");
  auto samples = metricSamples(testsupport::readTextFile(path));
  EXPECT_EQ(samples[tableSeries("db_archiver_rows_copied", db.name(), "orders")], "1100");
  EXPECT_EQ(samples[tableSeries("db_archiver_table_outcome", db.name(), "cash_out", ",outcome=\"nothing\"")], "1");
  // The run started at 04:00 by the daemon's clock.
  const double fourOClock = duration<double>((sys_days(year(2026) / 12 / 20) + hours(4)).time_since_epoch()).count();
  const double start = std::stod(samples["db_archiver_run_start_timestamp_seconds"]);
  // The timestamps come from the daemon's shifted clock, so they are compared with 04:00 UTC of
  // the pretended day and not with the present time.
  EXPECT_GE(start, fourOClock);
  EXPECT_LT(start, fourOClock + 10);
  // The success is stamped after the run's pauses, ten seconds or more after the start; a stamp
  // taken at the start would fail here.
  EXPECT_GE(std::stod(samples[tableSeries("db_archiver_last_success_timestamp_seconds", db.name(), "orders")]),
            start + 10);
}

// A port nobody listens on now.
int freePort() {
  // Binding to port 0 lets the kernel choose a free port, and getsockname tells which one it was.
  // Nothing holds the port once the socket is closed, so call this right before starting the
  // program that will listen on it.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    // 0 stands for failure; the callers check for it.
    return 0;
  }
  close(fd);
  return ntohs(addr.sin_port);
}

// The body of GET http://127.0.0.1:port/path; empty when nothing answers.
std::string httpGet(int port, const std::string& path) {
  // Makes a single attempt. A refused connection leaves the response empty, and callers repeat the
  // call until the server has come up.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  std::string response;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // HTTP/1.0 without keep-alive has the server close the connection after its answer, and that
    // close is what ends the read loop below.
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buf[8192];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) response.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  const size_t body = response.find("\r\n\r\n");
  // "HTTP/1.0" has eight characters, so the status of a good answer, with its blanks, starts at
  // index 8. Any other status gives an empty string, as does an answer whose headers never end.
  // The body starts after the four characters of the blank line.
  return response.starts_with("HTTP/1.") && response.find(" 200 ") == 8 && body != std::string::npos
             ? response.substr(body + 4)
             : "";
}

TEST(NodeExporter, ServesTheArchiverSeriesFromTheTextfileCollector) {
  TestDatabase db(Flavour::MySQL);
  seedOldOrders(db, 1300);
  TempDir textfiles;
  OnceRun run(testsupport::configYaml(db.server(), {db.name()}, {.metricsFile = textfiles.path() + "/db_archiver.prom"}),
              {}, testsupport::withoutFixedPauses());
  // The run must be over before the exporter starts, so that the first page served already holds
  // the finished file.
  ASSERT_EQ(run.finish().code, 0);

  const int port = freePort();
  ASSERT_NE(port, 0);
  Child exporter({"/usr/bin/prometheus-node-exporter", "--web.listen-address=127.0.0.1:" + std::to_string(port),
                  "--collector.disable-defaults", "--collector.textfile",
                  "--collector.textfile.directory=" + textfiles.path()},
                 textfiles.path());
  std::string page;
  // Tries for about ten seconds and gives up early when the exporter has exited, for example
  // because it could not bind the port.
  for (int i = 0; i < 100 && page.empty() && exporter.running(); ++i) {
    std::this_thread::sleep_for(milliseconds(100));
    page = httpGet(port, "/metrics");
  }
  // Stopped before the assertion, so the error output printed with a failure is complete.
  exporter.signal(SIGTERM);
  (void)exporter.wait(seconds(10));
  ASSERT_FALSE(page.empty()) << exporter.err();
  auto samples = metricSamples(page);
  EXPECT_EQ(samples[tableSeries("db_archiver_rows_copied", db.name(), "orders")], "1300") << page;
  EXPECT_EQ(samples[tableSeries("db_archiver_rows_deleted", db.name(), "orders")], "1300");
  // node_exporter orders the labels by name.
  EXPECT_EQ(samples["db_archiver_table_outcome{database=\"" + db.name() + "\",outcome=\"archived\",table=\"orders\"}"], "1");
  // cash_out had no rows in this run; what matters is that its series is served exactly once,
  // whatever the value.
  EXPECT_EQ(samples.count(tableSeries("db_archiver_last_success_timestamp_seconds", db.name(), "cash_out")), 1u);
  EXPECT_EQ(samples["node_textfile_scrape_error"], "0");
}

// The series of `text` without their server label, as a version before the
// label wrote them.
std::string withoutServerLabels(std::string text) {
  for (size_t at; (at = text.find("{server=\"")) != std::string::npos;) {
    const size_t end = text.find('"', at + 9);
    const bool more = text[end + 1] == ',';
    text.erase(at + 1, end + (more ? 2 : 1) - at);
    if (!more) text.erase(at, 2);  // "{}" of a series with no other label
  }
  return text;
}

// node_exporter's page for the textfile folder `folder`, and what it logged.
struct Scrape {
  std::string page, log;
};
Scrape scrapeTextfiles(const std::string& folder) {
  const int port = freePort();
  // EXPECT and not ASSERT: the fatal form returns without a value and so does not compile in a
  // function that returns a Scrape.
  EXPECT_NE(port, 0);
  Child exporter({"/usr/bin/prometheus-node-exporter", "--web.listen-address=127.0.0.1:" + std::to_string(port),
                  "--collector.disable-defaults", "--collector.textfile", "--collector.textfile.directory=" + folder},
                 folder);
  Scrape s;
  for (int i = 0; i < 100 && s.page.empty() && exporter.running(); ++i) {
    std::this_thread::sleep_for(milliseconds(100));
    s.page = httpGet(port, "/metrics");
  }
  exporter.signal(SIGTERM);
  (void)exporter.wait(seconds(10));
  // Read only after the process has ended, since the callers search this log for messages and for
  // their absence. The page stays empty when the exporter never answered, which callers have to
  // check.
  s.log = exporter.err();
  return s;
}

// Two instances archiving databases of the same names on two servers, each
// writing its own file into one textfile folder: every series of both is
// served, none collides. The same files without the server label (as older
// versions wrote them) do collide, which is what the label prevents.
TEST(NodeExporter, TwoServersMetricsShareOneFolderWithoutDuplicates) {
  // The outcome is built by hand and written by calling writeMetrics directly, so no database
  // server is needed. Both files get the same run, which makes the server label the only
  // difference between their series.
  archive::RunOutcome run;
  run.started = system_clock::now() - seconds(30);
  run.ended = system_clock::now();
  for (const char* name : {"shop1", "shop2"}) {
    archive::DatabaseOutcome db;
    db.name = name;
    for (const char* table : kTables) {
      mover::TableOutcome t;
      t.table = table;
      // An arbitrary number that the labelled case looks for again as the value of
      // db_archiver_rows_copied.
      t.copied = t.deleted = 7;
      db.tables.push_back(t);
    }
    run.databases.push_back(db);
  }
  const std::string servers[] = {"db1.example:3306", "db2.example:3306"};
  struct Case {
    std::string name;
    bool labelled;
  } cases[] = {{"with the server label", true}, {"without it, as older versions wrote it", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, or the labelled files of the first would be served along with
    // those of the second.
    TempDir folder;
    for (const std::string& server : servers) {
      // The first three characters of the server tell the files apart: db_archiver_db1.prom and
      // db_archiver_db2.prom.
      const std::string path = folder.path() + "/db_archiver_" + server.substr(0, 3) + ".prom";
      archive::writeMetrics(run, path, server);
      // Checked before the second case rewrites the file, so this is the output of writeMetrics
      // itself in both cases.
      EXPECT_EQ(testsupport::promtoolCheck(path), "");
      if (!c.labelled) folder.write(path.substr(folder.path().size() + 1), withoutServerLabels(testsupport::readTextFile(path)));
    }
    const Scrape scrape = scrapeTextfiles(folder.path());
    ASSERT_FALSE(scrape.page.empty()) << scrape.log;
    size_t archiverSamples = 0;
    std::set<std::string> seen;
    for (const std::string& line : lines(scrape.page)) {
      // Skips the HELP and TYPE lines, which start with a hash sign, and the exporter's own
      // series.
      if (!line.starts_with("db_archiver_")) continue;
      ++archiverSamples;
      // Everything before the last blank is the series name with its labels, and the value is cut
      // off. A second insert of the same text fails, which means the series was served twice.
      EXPECT_TRUE(seen.insert(line.substr(0, line.rfind(' '))).second) << "served twice: " << line;
    }
    if (c.labelled) {
      EXPECT_EQ(scrape.log.find("collected before"), std::string::npos) << scrape.log;
      // Two servers, each with 2 series for the run and 12 for each of five tables in two
      // databases: 2 * (2 + 120) = 244 samples. A series added to the metrics changes this number
      // and the bound in the other branch.
      EXPECT_EQ(archiverSamples, 2 * (2u + 2 * 5 * 12)) << scrape.page;
      EXPECT_EQ(testsupport::metricServers(scrape.page), std::set<std::string>(std::begin(servers), std::end(servers)));
      for (const std::string& server : servers)
        EXPECT_NE(scrape.page.find("db_archiver_rows_copied{database=\"shop1\",server=\"" + server +
                                   "\",table=\"orders\"} 7\n"),
                  std::string::npos)
            << scrape.page;
    } else {
      // "collected before" is part of the message the exporter logs when two samples have the same
      // name and labels. Fewer than 244 samples then reach the page.
      EXPECT_NE(scrape.log.find("collected before"), std::string::npos) << scrape.log;
      EXPECT_LT(archiverSamples, 2 * (2u + 2 * 5 * 12));
    }
  }
}

// ---------------------------------------------------------------------------
// The systemd unit.

TEST(DeployUnit, SystemdAnalyzeVerifyAcceptsIt) {
  // The template the install fills with its paths.
  const std::string unit = testsupport::readSourceFile("deploy/db-archiver.service.in");
  // NO_COLOR: the journal gets plain text.
  for (const char* key : {"\nSyslogIdentifier=db-archiver\n", "\nRestart=on-failure\n", "\nRestartSec=",
                          "\nStartLimitIntervalSec=", "\nStartLimitBurst=", "\nEnvironment=NO_COLOR=1\n"})
    EXPECT_NE(unit.find(key), std::string::npos) << key;
  // verify wants the ExecStart binary to exist: the built one stands in for
  // the installed one.
  auto withBinary = [&unit](const std::string& binary) {
    // Works on a copy, so the template can be filled once with the built binary and once with a
    // path that does not exist.
    std::string copy = unit;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"ExecStart=@ARCHIVER_BINDIR@/db-archiver\n",
                                                                       "ExecStart=" + binary + "\n"},
                                   {"@ARCHIVER_DOCDIR@", std::string(ARCHIVER_SOURCE_DIR)}}) {
      const size_t at = copy.find(from);
      // Replaces the first occurrence only; a text that is not found leaves the unit as it was.
      // The ExecStart entry includes its line end, so it matches only when nothing follows the
      // program on that line.
      if (at != std::string::npos) copy.replace(at, from.size(), to);
    }
    return copy;
  };
  // The second case shows that the check has teeth: the same unit with a missing program must be
  // rejected.
  struct Case {
    std::string name, unit;
    int code;
  } cases[] = {
      {"as shipped, with the built binary", withBinary(testsupport::daemonPath()), 0},
      {"a binary that is not there", withBinary("/nonexistent/db-archiver"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // systemd tells the type of a unit from its file name, so the .service ending is needed.
    dir.write("db-archiver.service", c.unit);
    // ... and its Documentation= manual page: the source's stands in.
    Child verify({"/usr/bin/systemd-analyze", "verify", dir.path() + "/db-archiver.service"}, dir.path(),
                 {{"SYSTEMD_LOG_COLOR", "0"}, {"MANPATH", std::string(ARCHIVER_SOURCE_DIR) + "/man"}});
    const int code = exitCode(verify.wait(seconds(30)));
    EXPECT_EQ(code, c.code) << verify.out() << verify.err();
    if (c.code == 0) {
      // systemd-analyze can print warnings and still exit with 0, so an accepted unit must also
      // leave both streams empty.
      EXPECT_EQ(verify.out() + verify.err(), "");
    }
  }
}

}  // namespace

namespace {

TEST(ReadmeAlertRules, PassPromtoolCheckRules) {
  const std::string readme = testsupport::readSourceFile("README.md");
  // Looks for a yaml block whose first line is "groups:", which passes over other yaml examples in
  // the README. The opening fence is then skipped while "groups:" stays, and the block ends at the
  // next fence.
  const size_t from = readme.find("```yaml\ngroups:\n");
  ASSERT_NE(from, std::string::npos);
  const size_t start = from + std::string("```yaml\n").size();
  const size_t end = readme.find("```", start);
  ASSERT_NE(end, std::string::npos);
  TempDir dir;
  dir.write("rules.yml", readme.substr(start, end - start));
  Child check({"/usr/bin/promtool", "check", "rules", dir.path() + "/rules.yml"}, dir.path());
  EXPECT_EQ(exitCode(check.wait(seconds(30))), 0) << check.out() << check.err();
  // The number guards against a block that was cut short, since a file with fewer rules could pass
  // as well. It has to follow when an alert rule is added to the README or removed.
  EXPECT_NE(check.out().find("SUCCESS: 2 rules found"), std::string::npos) << check.out();
}

}  // namespace
