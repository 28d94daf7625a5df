// A transaction that a conflict rolled back (a deadlock, a certification
// failure, a lock wait timeout) is tried again whole, each retry one line,
// in every mode and for every kind of write transaction; one that keeps
// failing past the bound gives the table up with its rows left. Every case
// ends with the invariant.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "client/errors.h"
#include "mover/chunked_archiver.h"
#include "mover/conflict_retry.h"
#include "mover/statement_runner.h"
#include "mover/table_archive.h"
#include "support/intercepting_runner.h"
#include "support/invariant.h"
#include "support/orders_rows.h"
#include "support/output.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono;
using testsupport::Expect;
using testsupport::Flavour;
using testsupport::TestDatabase;

// The same instant in two forms: the runs take this value as their cutoff, while the snapshot and
// the counting queries take the text below. Change both together, or the checks judge the rows by
// another cutoff than the run did.
const base::SysTime kCutoff = sys_days(year(2026) / 12 / 15);
const std::string kCutoffText = "2026-12-15 00:00:00";
// As the server answers them.
const base::Error kDeadlockError =
    client::serverError(1213, "40001", "Deadlock found when trying to get lock; try restarting transaction");
const base::Error kReadOnlyError = client::serverError(
    1290, "HY000", "The MariaDB server is running with the --read-only option so it cannot execute this statement");
// Bound to the text of the error above, so the lines expected in kCases quote exactly what the
// runner injects. It has to stay between kDeadlockError and kCases, since objects of one file are
// initialised in the order they are defined.
const std::string& kDeadlock = kDeadlockError.text;

// Fails the statements starting with a prefix, a number of times each,
// with the error given, instead of sending them.
class FailingRunner final : public testsupport::InterceptingRunner {
 public:
  FailingRunner() : InterceptingRunner(Statement::kOnConn) {}
  struct Rule {
    std::string prefix;
    int times;  // -1: every time
    base::Error error;
    std::string contains = {};  // and, when set, holding this
    // And, when set, only in a transaction that sent a statement holding
    // this (a COMMIT of one kind of transaction).
    std::string within = {};
  };
  // Tried in order, and the first that matches decides. The counts are used up in place, so each
  // test fills a runner of its own from the case.
  std::vector<Rule> rules;

  std::optional<base::Error> before(const Statement& s) override { return fail(s.sql); }

 private:
  // Returns the error of the first rule that matches, or nothing to let the statement through.
  // Either way it then records the statement, so a refused one still counts as sent for a later
  // `within` test.
  std::optional<base::Error> fail(std::string_view sql) {
    std::optional<base::Error> error;
    for (Rule& r : rules) {
      // A rule whose count has run down to 0 is spent, and the same statement then passes. A rule
      // of -1 never gets there, because only positive counts are lowered.
      if (r.times == 0 || !sql.starts_with(r.prefix)) continue;
      if (!r.contains.empty() && sql.find(r.contains) == std::string_view::npos) continue;
      // Looks at sent_ before the current statement changes it. A COMMIT therefore still sees its
      // own transaction's statements, which are forgotten further down; clearing first would leave
      // these rules without a match.
      if (!r.within.empty() && std::none_of(sent_.begin(), sent_.end(), [&](const std::string& s) {
            return s.find(r.within) != std::string::npos;
          }))
        continue;
      // With a count of 2 on COMMIT, the first try takes it to 1, the second to 0 and the third
      // goes through, which is why AChunksCommit expects the line of retry 2.
      if (r.times > 0) --r.times;
      error = r.error;
      break;
    }
    // What the transaction under way sent (the paged modes use one
    // connection at a time).
    if (sql == "START TRANSACTION" || sql == "COMMIT" || sql == "ROLLBACK") sent_.clear();
    else sent_.emplace_back(sql);
    return error;
  }
  // The statements since the last START TRANSACTION, COMMIT or ROLLBACK, refused ones included. A
  // retried transaction thus starts with an empty list.
  std::vector<std::string> sent_;
};

enum class Mode { Paged, DeclaredPaged, Chunked };

struct Case {
  const char* name;
  std::vector<Mode> modes;
  std::vector<FailingRunner::Rule> rules;
  // Each is searched for on its own as a part of the output, so a message can be given in pieces
  // around a text that is not pinned, as in "(" and "); retry 1 of 5".
  std::vector<std::string> lines;  // the run prints each
  bool left;                       // the run gives the table up, rows left
};

const std::string kInsert = "INSERT INTO `orders_copy1`";
const std::string kSourceDelete = "DELETE `orders` FROM `orders`";
const std::string kCleanup = "DELETE FROM `orders_copy1` WHERE `orders_id` IN";
// Part of the delete that removes copies whose rows are still live. It tells that cleanup apart
// from other statements, either in the statement itself (`contains`) or in the transaction a
// COMMIT ends (`within`).
const std::string kOfLive = "AND `orders_id` IN (SELECT `orders_id` FROM `orders` WHERE";

// The pauses in the lines follow from the first pause of 1 ms that the test sets, doubled at each
// retry: 0.001, 0.002, 0.004, 0.008 and 0.016 s for retry 5. The bound of 5 is not set by the
// test, so a change of the policy's own bound shows up here.
const Case kCases[] = {
    {"AChunk", {Mode::Chunked}, {{kInsert, 1, kDeadlockError}},
     {"shop.orders: chunk 0 rolled back by a conflict (copies not inserted: " + kDeadlock + "); retry 1 of 5 in 0.001 s"},
     false},
    {"AChunksCommit", {Mode::Chunked}, {{"COMMIT", 2, kDeadlockError}},
     {"shop.orders: chunk 0 rolled back by a conflict (" + kDeadlock + "); retry 2 of 5 in 0.002 s"}, false},
    {"APageInsert", {Mode::Paged, Mode::DeclaredPaged}, {{kInsert, 1, kDeadlockError}},
     {"shop.orders: page 0 rolled back by a conflict (", "); retry 1 of 5 in 0.001 s"}, false},
    {"TheSourceDelete", {Mode::Paged, Mode::DeclaredPaged}, {{kSourceDelete, 1, kDeadlockError}},
     {"shop.orders: the source delete rolled back by a conflict (", "); retry 1 of 5 in 0.001 s"}, false},
    // The delete refused, the removal of this run's copies meets a conflict.
    {"TheCleanup", {Mode::Paged, Mode::DeclaredPaged}, {{kSourceDelete, -1, kReadOnlyError}, {kCleanup, 1, kDeadlockError, kOfLive}},
     {"orders: source delete failed: ",
      "shop.orders: the removal of this run's copies of live rows rolled back by a conflict (" + kDeadlock +
          "); retry 1 of 5 in 0.001 s"},
     true},
    // A cluster refuses a transaction at its COMMIT (certification).
    {"APagesCommit", {Mode::Paged, Mode::DeclaredPaged}, {{"COMMIT", 1, kDeadlockError, "", kInsert}},
     {"shop.orders: page 0 rolled back by a conflict (" + kDeadlock + "); retry 1 of 5 in 0.001 s"}, false},
    {"TheSourceDeletesCommit", {Mode::Paged, Mode::DeclaredPaged}, {{"COMMIT", 1, kDeadlockError, "", kSourceDelete}},
     {"shop.orders: the source delete rolled back by a conflict (" + kDeadlock + "); retry 1 of 5 in 0.001 s"}, false},
    {"TheCleanupsCommit", {Mode::Paged, Mode::DeclaredPaged},
     {{kSourceDelete, -1, kReadOnlyError}, {"COMMIT", 1, kDeadlockError, "", kOfLive}},
     {"orders: source delete failed: ",
      "shop.orders: the removal of this run's copies of live rows rolled back by a conflict (" + kDeadlock +
          "); retry 1 of 5 in 0.001 s"},
     true},
    {"AChunkPastTheBound", {Mode::Chunked}, {{kInsert, -1, kDeadlockError}},
     {"retry 5 of 5 in 0.016 s", "orders: chunk 0 rolled back: copies not inserted: " + kDeadlock}, true},
    {"ThePagesPastTheBound", {Mode::Paged, Mode::DeclaredPaged}, {{kInsert, -1, kDeadlockError}},
     {"shop.orders: page 0 rolled back by a conflict (", "retry 5 of 5 in 0.016 s", "orders: page 0 not inserted: "},
     true},
    {"TheSourceDeletePastTheBound", {Mode::Paged, Mode::DeclaredPaged}, {{kSourceDelete, -1, kDeadlockError}},
     {"retry 5 of 5 in 0.016 s", "orders: source delete failed: "}, true},
};


// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing case would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Becomes part of the test's name, where GoogleTest takes only letters, digits and underscores.
const char* modeName(Mode m) {
  switch (m) {
    case Mode::Paged: return "paged";
    case Mode::DeclaredPaged: return "declared";
    case Mode::Chunked: return "chunked";
  }
  return "";
}

// Each case in each mode it names.
const std::vector<std::tuple<Mode, Case>> kModeCases = [] {
  // Must come after kCases, whose strings are built at start-up too. Three cases name the chunked
  // mode alone and eight name both paged modes, which gives 3 + 8 * 2 = 19 pairs for each flavour.
  std::vector<std::tuple<Mode, Case>> all;
  for (const Case& c : kCases)
    for (Mode m : c.modes) all.emplace_back(m, c);
  return all;
}();

// Mode and case travel as one inner pair, so that combining with the flavours does not also cross
// a case with a mode it does not name.
class ConflictRetry : public ::testing::TestWithParam<std::tuple<Flavour, std::tuple<Mode, Case>>> {};

// Runs one archive of `orders` with the case's failures injected, then checks the printed lines,
// the outcome and the tables themselves.
TEST_P(ConflictRetry, TheTransactionIsTriedAgainWhole) {
  const auto& [flavour, modeCase] = GetParam();
  const auto& [mode, c] = modeCase;
  TestDatabase db(flavour, "cr");
  // Key 1 lies at 23:58:59 on the 14th and higher keys lie further back, so all 2500 rows are
  // older than the cutoff and due to be archived.
  db.admin().exec(testsupport::insertFullOrders("orders", "seq", "'2026-12-14 23:59:59' - INTERVAL seq MINUTE",
                                                "seq_1_to_2500"));
  db.admin().exec(testsupport::insertFullOrder(9000, "2026-12-16 08:00:00"));  // newer: stays
  // Taken once both inserts are done and before the run, as the final invariant check compares the
  // tables with this state.
  const auto before = testsupport::Snapshot::take(db.admin(), kCutoffText);

  // A reference to the policy the archiver itself reads, not a copy. The saved value is put back
  // after the run so that later tests in the process keep their pauses.
  mover::RetryPolicy& policy = mover::retryPolicy();
  const mover::RetryPolicy saved = policy;
  policy.firstPause = milliseconds(1);
  FailingRunner runner;
  runner.rules = c.rules;
  auto pool = client::Pool::open(db.connectionString());
  ASSERT_TRUE(pool.ok()) << pool.message();
  const mover::DbHandle handle = mover::DbHandle(pool.value(), "shop").withRunner(runner);
  ::config::TableSetting declared{"orders", "orders_copy1", "create_time"};
  mover::TableOutcome outcome;
  std::string out;
  {
    // Standard output is captured only inside this block; the checks come after it, so their own
    // messages are not swallowed.
    testsupport::StdoutCapture capture;
    mover::ChunkPlan plan;
    plan.chunkRows = 1000;
    // The last argument chooses the mode: a plan means chunked, null means paged. The two paged
    // modes differ in the table given, the built-in `orders` or the same table declared as a
    // setting.
    if (mode == Mode::Chunked) outcome = mover::archiveTable(handle, mover::builtInTable("orders"), kCutoff, &plan);
    else if (mode == Mode::Paged) outcome = mover::archiveTable(handle, mover::builtInTable("orders"), kCutoff, nullptr);
    else outcome = mover::archiveTable(handle, declared, kCutoff, nullptr);
    out = capture.take();
  }
  pool.value()->close();
  policy = saved;

  for (const std::string& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_EQ(outcome.left, c.left) << out;
  // Asked of the server rather than taken from the outcome, so a run that reports success but
  // leaves old rows live is caught.
  const std::string liveOld = db.admin().scalar("SELECT COUNT(*) FROM orders WHERE create_time < '" + kCutoffText + "'");
  if (c.left) {
    EXPECT_NE(liveOld, "0") << out;
  } else {
    EXPECT_EQ(liveOld, "0") << out;
    EXPECT_EQ(outcome.deleted, 2500u) << out;
  }
  // Holds for the runs that give up as well: whichever rows stay live, no key may be found in both
  // tables, so the copies made before the failure must be gone.
  EXPECT_EQ(db.admin().scalar("SELECT COUNT(*) FROM orders_copy1 WHERE orders_id IN (SELECT orders_id FROM orders)"), "0")
      << out;
  // A run that gave up is held to the partial form of the invariant, since old rows may rightly
  // still be live.
  auto report = testsupport::checkInvariant(db.admin(), before, c.left ? Expect::Partial : Expect::Settled);
  EXPECT_TRUE(report.holds()) << report.summary();
}

INSTANTIATE_TEST_SUITE_P(Cases, ConflictRetry,
                         ::testing::Combine(::testing::ValuesIn(testsupport::allFlavours()),
                                            ::testing::ValuesIn(kModeCases)),
                         [](const auto& info) {
                           // The mode belongs in the name because one case runs in both paged
                           // modes, and test names within a suite must be unique, for example
                           // "_paged_APageInsert" and "_declared_APageInsert" after the flavour.
                           const auto& modeCase = std::get<1>(info.param);
                           return testsupport::flavourName(std::get<0>(info.param)) + "_" +
                                  modeName(std::get<0>(modeCase)) + "_" + std::get<1>(modeCase).name;
                         });

}  // namespace
