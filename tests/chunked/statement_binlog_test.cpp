// A primary that writes its binary log as statements (binlog_format
// STATEMENT) refuses the writes of workers beside each other (READ
// COMMITTED, error 1665): with `workers` above 1 the database's start says
// so in one line and its tables run with one worker, archived whole; the
// paged mode names the chunked keys it does not use.
#include <gtest/gtest.h>

#include <string>

#include "archive/run_report.h"
#include "faults/fault_env.h"
#include "support/archive_run.h"
#include "support/invariant.h"
#include "support/output.h"
#include "support/private_server.h"
#include "support/sandbox.h"

namespace {

using faults::FaultDatabase;
using testsupport::Expect;
using testsupport::Flavour;

struct BinlogCase {
  std::string name;
  std::string archive;  // the lines under `archive:`
  bool oneWorkerLine;   // the database's line that its tables run with one worker
  bool pagedLine;       // the line of the keys the paged mode does not use
};

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

class StatementBinlog : public testing::TestWithParam<Flavour> {};

TEST_P(StatementBinlog, WorkersFallBackToOneWithOneLineAndEverythingIsArchived) {
  testsupport::PrivateServer server(GetParam(), "stmt-binlog",
                                    "SANDBOX_SERVER_OPTIONS='--log-bin=binlog --server-id=1 --binlog-format=STATEMENT'");
  {
    testsupport::AdminConn admin(server.server());
    ASSERT_EQ(admin.scalar("SELECT @@GLOBAL.log_bin"), "1");
    ASSERT_EQ(admin.scalar("SELECT @@GLOBAL.binlog_format"), "STATEMENT");
  }
  const BinlogCase cases[] = {
      {"chunked, four workers", "    mode: chunked\n    chunk_rows: 100\n    workers: 4\n", true, false},
      {"chunked, one worker", "    mode: chunked\n    chunk_rows: 100\n", false, false},
      {"paged, four workers", "    mode: paged\n    workers: 4\n", false, true},
  };
  for (const BinlogCase& c : cases) {
    SCOPED_TRACE(c.name);
    FaultDatabase db(server.server(), "stmt");
    db.seed(350);
    const testsupport::Snapshot before = db.snapshot();
    const std::string yaml = testsupport::configYaml(server.server(), {db.name()}, {.archiveLines = c.archive});
    const testsupport::InProcessRun run = testsupport::runArchiveOver(yaml, db.connectionString(), db.name());
    const std::string out = testsupport::stripColours(run.out);
    EXPECT_EQ(occurrences(out, db.name() + ": the primary logs statements (binlog_format=STATEMENT): its tables run "
                                           "with one worker, not 4\n"),
              c.oneWorkerLine ? 1u : 0u)
        << out;
    EXPECT_EQ(occurrences(out, "\nthe paged mode does not use archive: workers; they apply to mode: chunked\n"),
              c.pagedLine ? 1u : 0u)
        << out;
    EXPECT_EQ(out.find("1665"), std::string::npos) << out;
    EXPECT_EQ(archive::exitStatus(run.outcome), 0) << archive::leftRowsSummary(run.outcome) << "\n" << out;
    auto settled = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
    EXPECT_TRUE(settled.holds()) << settled.summary();
  }
}

INSTANTIATE_TEST_SUITE_P(Flavours, StatementBinlog, testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

}  // namespace
