// Databases archived at once (archive: {databases: N}) on the private
// servers, in both modes: each on its own connections and under its own
// lock, every line of each beginning with its name, one failing beside the
// others; and the run's context as the place its lines go.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "archive/db_manager.h"
#include "archive/run_report.h"
#include "base/output.h"
#include "config/db_config.h"
#include "faults/fault_env.h"
#include "support/archive_run.h"
#include "support/invariant.h"
#include "support/output.h"
#include "support/sandbox.h"

namespace {

using faults::FaultDatabase;
using testsupport::Expect;
using testsupport::Flavour;

// Keeps what the run writes, from any of its threads.
struct RunCapture final : base::Output {
  std::mutex lock;
  std::string out, err;
  void write(int fd, std::string_view text) override {
    const std::lock_guard<std::mutex> hold(lock);
    (fd == 2 ? err : out).append(text);
  }
};

struct ManyRun {
  std::string out, err;  // what the run's context was given
  std::string leaked;    // what reached the process's standard output instead
  archive::RunOutcome outcome;
};

// One run in this process over `dbs` (in that order) as the connection set
// opens them, with `archiveLines` under the section's `archive:` key, the
// mode `mode` and statement-log level `level`; its lines go to the
// context's output.
ManyRun runDatabases(const testsupport::Server& server, const std::vector<FaultDatabase*>& dbs,
                     const std::string& archiveLines, const std::string& mode,
                     stmtlog::Level level = stmtlog::Level::Warn) {
  std::vector<std::string> names;
  for (FaultDatabase* db : dbs) names.push_back(db->name());
  ManyRun r;
  auto cfg = config::decodeConfig(testsupport::configYaml(server, names, {.archiveLines = archiveLines}));
  EXPECT_TRUE(cfg.ok()) << cfg.message();
  if (!cfg.ok()) return r;
  testsupport::FixedRunClock clock;
  RunCapture capture;
  archive::RunContext run;
  run.clock = &clock;
  run.tablePause = std::chrono::milliseconds(0);
  run.modeOverride = mode;
  run.output = &capture;
  {
    testsupport::StdoutCapture leak;
    archive::_useConfig(run, cfg.value());
    archive::_goConnectDB(run);
    if (level == stmtlog::Level::Info)
      for (mover::DbHandle& handle : run.dbList) handle = handle.debug();
    r.outcome = archive::copyDataWith(run);
    archive::DisconnectDB(run);
    r.leaked = leak.take();
  }
  r.out = capture.out;
  r.err = capture.err;
  return r;
}

// The lines the run writes itself, before and after its databases.
bool runLine(const std::string& line) {
  return line == "Connect to DB success" || line == "Disconnect to DB success" ||
         line.rfind("Copy data from ", 0) == 0;
}

// The output of a run split by database: each line of `out` that begins
// with "<name>: " goes, without it, to that database's text; a
// statement-log entry's leading "\r\n" goes with the line after it. Lines
// that begin with no name are kept under "".
std::map<std::string, std::string> byDatabase(const std::string& out, const std::vector<std::string>& names) {
  std::map<std::string, std::string> texts;
  std::string pending;
  for (size_t pos = 0; pos < out.size();) {
    size_t nl = out.find('\n', pos);
    nl = nl == std::string::npos ? out.size() : nl + 1;
    std::string line = out.substr(pos, nl - pos);
    pos = nl;
    if (line == "\r\n") {
      pending += line;
      continue;
    }
    std::string owner;
    for (const std::string& name : names)
      if (line.rfind(name + ": ", 0) == 0) owner = name;
    if (!owner.empty()) line.erase(0, owner.size() + 2);
    texts[owner] += pending + line;
    pending.clear();
  }
  texts[""] += pending;
  return texts;
}

// The items of one database's text (outputItems), its name written as
// "<db>" and a leading "<db>: " dropped (it reads the same with or without a
// prefix); slow-statement entries keep their "SLOW " mark unless `unmark`.
std::vector<std::string> comparable(std::string text, const std::string& name, bool unmark = true) {
  for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), "<db>");
  std::vector<std::string> items = testsupport::outputItems(text);
  for (std::string& item : items) {
    if (unmark && item.rfind("SLOW ", 0) == 0) item.erase(0, 5);
    if (item.rfind("<db>: ", 0) == 0) item.erase(0, 6);
  }
  return items;
}

// The first difference of two runs' items (comparable, marks kept), or "":
// a statement that always leaves an entry (at level info) is marked slow in
// one run and not in the other by the machine's load, and one that leaves an
// entry only when slow (at level warn) appears in one run only; neither is a
// difference of the runs.
std::string firstDifferenceBesideSlow(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  auto slow = [](const std::string& item) { return item.rfind("SLOW ", 0) == 0; };
  auto unmarked = [&](const std::string& item) { return slow(item) ? item.substr(5) : item; };
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && unmarked(a[i]) == unmarked(b[j])) {
      ++i, ++j;
    } else if (i < a.size() && slow(a[i])) {
      ++i;
    } else if (j < b.size() && slow(b[j])) {
      ++j;
    } else {
      return "item " + std::to_string(i) + "/" + std::to_string(j) + ": " +
             (i < a.size() ? a[i].substr(0, 200) : "(none)") + "\n  beside " +
             (j < b.size() ? b[j].substr(0, 200) : "(none)");
    }
  }
  return "";
}

// The first difference of two item lists, shortened, or "" when equal.
std::string firstDifference(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  auto shortened = [](const std::string& item) { return item.size() > 200 ? item.substr(0, 200) + "..." : item; };
  for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
    const std::string g = i < got.size() ? got[i] : "(none)", w = i < want.size() ? want[i] : "(none)";
    if (g != w) return "item " + std::to_string(i) + ": got " + shortened(g) + "\n  want " + shortened(w);
  }
  return "";
}

// Every line of `out` that is not the run's own begins with one of
// `names` and ": " exactly once.
void expectEveryLinePrefixed(const std::string& out, const std::vector<std::string>& names) {
  size_t lines = 0;
  for (size_t pos = 0; pos < out.size();) {
    size_t nl = out.find('\n', pos);
    nl = nl == std::string::npos ? out.size() : nl + 1;
    std::string line = out.substr(pos, nl - pos);
    pos = nl;
    if (line == "\r\n") continue;  // the head of a statement-log entry: its next line carries the name
    ++lines;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (runLine(line)) continue;
    const std::string* owner = nullptr;
    for (const std::string& name : names)
      if (line.rfind(name + ": ", 0) == 0) owner = &name;
    ASSERT_NE(owner, nullptr) << "a line without its database's name: " << line;
    EXPECT_NE(line.rfind(*owner + ": " + *owner + ": ", 0), 0u) << "named twice: " << line;
  }
  EXPECT_GT(lines, names.size());
}

struct ModeCase {
  Flavour flavour;
  std::string mode;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << testsupport::flavourName(c.flavour) << " " << c.mode; }

std::string caseName(const testing::TestParamInfo<ModeCase>& info) {
  return testsupport::flavourName(info.param.flavour) + "_" + info.param.mode;
}

std::vector<ModeCase> everyFlavourAndMode() {
  std::vector<ModeCase> cases;
  for (Flavour f : testsupport::allFlavours())
    for (const char* mode : {"paged", "chunked"}) cases.push_back({f, mode});
  return cases;
}

class Databases : public testing::TestWithParam<ModeCase> {};

// Two at once, the first of them refusing every copy of orders: the other
// is archived whole, the first reports and leaves its orders, the outcome
// keeps the configuration's order, and exit status and summary are those of
// a run one after another. A later run without the fault settles both.
TEST_P(Databases, TwoAtOnceOneFailingTheOtherArchivedWhole) {
  const ModeCase& c = GetParam();
  const auto& server = testsupport::server(c.flavour);
  FaultDatabase failing(server, "dfail"), whole(server, "dwhole");
  failing.seed(1200);
  whole.seed(1200);
  failing.admin().exec(
      "CREATE TRIGGER refuse_copies BEFORE INSERT ON orders_copy1 FOR EACH ROW "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'copies refused here'");
  const testsupport::Snapshot failingBefore = failing.snapshot(), wholeBefore = whole.snapshot();

  const ManyRun r = runDatabases(server, {&failing, &whole}, "    databases: 2\n", c.mode);
  EXPECT_EQ(r.leaked, "");
  expectEveryLinePrefixed(r.out, {failing.name(), whole.name()});
  const auto texts = byDatabase(r.out, {failing.name(), whole.name()});
  EXPECT_NE(texts.at(failing.name()).find("copies refused here"), std::string::npos);
  EXPECT_EQ(texts.at(whole.name()).find("refused"), std::string::npos);

  ASSERT_EQ(r.outcome.databases.size(), 2u);
  EXPECT_EQ(r.outcome.databases[0].name, failing.name());
  EXPECT_EQ(r.outcome.databases[1].name, whole.name());
  ASSERT_EQ(r.outcome.databases[1].tables.size(), 5u);
  for (const mover::TableOutcome& t : r.outcome.databases[1].tables) {
    EXPECT_FALSE(t.left) << t.table;
    EXPECT_EQ(t.deleted, 1200u) << t.table;
  }
  EXPECT_EQ(archive::exitStatus(r.outcome), 1);
  EXPECT_EQ(archive::leftRowsSummary(r.outcome), "1 of 10 tables left rows: " + failing.name() + ".orders");

  auto wholeReport = testsupport::checkInvariant(whole.admin(), wholeBefore, Expect::Settled);
  EXPECT_TRUE(wholeReport.holds()) << wholeReport.summary();
  auto partial = testsupport::checkInvariant(failing.admin(), failingBefore, Expect::Partial);
  EXPECT_TRUE(partial.holds()) << partial.summary();
  EXPECT_EQ(failing.admin().count("orders_copy1"), 0);

  failing.admin().exec("DROP TRIGGER refuse_copies");
  const ManyRun again = runDatabases(server, {&failing, &whole}, "    databases: 2\n", c.mode);
  EXPECT_EQ(archive::exitStatus(again.outcome), 0) << archive::leftRowsSummary(again.outcome);
  for (auto* db : {&failing, &whole}) {
    auto settled = testsupport::checkInvariant(db->admin(), db == &failing ? failingBefore : wholeBefore,
                                               Expect::Settled);
    EXPECT_TRUE(settled.holds()) << db->name() << ": " << settled.summary();
  }
}

// Three at once print, database by database, what each prints alone, in
// the same order: every line (statement-log entries too) begins with its
// database's name once, and nothing is lost, doubled or reordered.
TEST_P(Databases, ThreeAtOnceEachPrintsWhatItPrintsAlone) {
  const ModeCase& c = GetParam();
  const auto& server = testsupport::server(c.flavour);
  std::vector<std::unique_ptr<FaultDatabase>> dbs;
  for (int i = 0; i < 4; ++i) {
    dbs.push_back(std::make_unique<FaultDatabase>(server, "dout"));
    dbs.back()->seed(1100);
  }
  std::vector<testsupport::Snapshot> before;
  for (auto& db : dbs) before.push_back(db->snapshot());

  const ManyRun alone = runDatabases(server, {dbs[3].get()}, "", c.mode, stmtlog::Level::Info);
  const std::vector<std::string> names = {dbs[0]->name(), dbs[1]->name(), dbs[2]->name()};
  const ManyRun three = runDatabases(server, {dbs[0].get(), dbs[1].get(), dbs[2].get()}, "    databases: 3\n",
                                     c.mode, stmtlog::Level::Info);
  EXPECT_EQ(three.leaked, "");
  expectEveryLinePrefixed(three.out, names);

  const std::vector<std::string> want = comparable(byDatabase(alone.out, {}).at(""), dbs[3]->name());
  const auto texts = byDatabase(three.out, names);
  for (const std::string& name : names) {
    const std::string& text = texts.at(name);
    EXPECT_NE(text.find("\r\n"), std::string::npos) << name << ": statement-log entries";
    std::vector<std::string> got = comparable(text, name);
    // The run's own lines stay out of the databases' texts.
    std::vector<std::string> wantOfOne;
    for (const std::string& item : want)
      if (!runLine(item)) wantOfOne.push_back(item);
    EXPECT_EQ(firstDifference(got, wantOfOne), "") << name;
  }
  // What begins with no name is the run's own lines, each once.
  std::vector<std::string> rest;
  for (const std::string& item : testsupport::outputItems(texts.at("")))
    if (!item.empty()) rest.push_back(item);
  ASSERT_EQ(rest.size(), 3u) << texts.at("");
  EXPECT_EQ(rest[0], "Connect to DB success");
  EXPECT_EQ(rest[1].rfind("Copy data from ", 0), 0u);
  EXPECT_EQ(rest[2], "Disconnect to DB success");

  for (size_t i = 0; i < dbs.size(); ++i) {
    auto report = testsupport::checkInvariant(dbs[i]->admin(), before[i], Expect::Settled);
    EXPECT_TRUE(report.holds()) << dbs[i]->name() << ": " << report.summary();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Databases, testing::ValuesIn(everyFlavourAndMode()), caseName);

class RunOutput : public testing::TestWithParam<Flavour> {};

// The output given to the run's context receives every line of the run and
// the process's standard output none; one database prints the same,
// unprefixed, whatever `databases` allows.
TEST_P(RunOutput, TheContextsOutputReceivesTheRunsLines) {
  const auto& server = testsupport::server(GetParam());
  FaultDatabase first(server, "dctx"), second(server, "dctx");
  first.seed(1100);
  second.seed(1100);
  const ManyRun one = runDatabases(server, {&first}, "", "paged");
  const ManyRun four = runDatabases(server, {&second}, "    databases: 4\n", "paged");
  for (const ManyRun* r : {&one, &four}) {
    EXPECT_EQ(r->leaked, "");
    const std::vector<std::string> items = testsupport::outputItems(r->out);
    ASSERT_GE(items.size(), 4u);
    EXPECT_EQ(items.front(), "Connect to DB success");
    EXPECT_EQ(items[1].rfind("Copy data from 2026-12-15 00:00:00 +0000 UTC", 0), 0u) << items[1];
    EXPECT_EQ(items.back(), "Disconnect to DB success");
    EXPECT_NE(r->out.find("\nindex: 1, timeNow: 2026-12-15 00:00:00 ,orders count: 100, totalCount: 1121\n"),
              std::string::npos);
  }
  EXPECT_EQ(firstDifferenceBesideSlow(comparable(one.out, first.name(), false),
                                     comparable(four.out, second.name(), false)),
            "");
  EXPECT_EQ(one.out.find(first.name() + ": "), std::string::npos) << one.out;
}

INSTANTIATE_TEST_SUITE_P(Flavours, RunOutput, testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

}  // namespace
