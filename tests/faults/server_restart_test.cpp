// The MariaDB server killed and restarted while archive runs are under way,
// on a private server of this test: the runs fail their statements or end
// in a fatal stop, nothing is lost, and the next runs complete.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "faults/fault_env.h"
#include "support/output.h"
#include "support/private_server.h"

namespace {

using namespace std::chrono;
using faults::FaultDatabase;
using testsupport::Child;
using testsupport::Expect;
using testsupport::Flavour;
using testsupport::TempDir;

constexpr int kRows = 2200;
constexpr int kRuns = 6;  // started 1.5 s apart, so the kill meets each at another point

struct ArchiveRun {
  std::unique_ptr<FaultDatabase> db;
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<testsupport::Snapshot> before;
  std::unique_ptr<Child> child;
};

class ServerRestart : public ::testing::TestWithParam<Flavour> {};

TEST_P(ServerRestart, RunsFailOrStopNothingIsLostNextRunsComplete) {
  testsupport::PrivateServer server(GetParam(), "restart");
  faults::Figures figures;
  bool sawDiagnostic = false, sawFatalStop = false;
  for (int round = 0; round < faults::faultRounds(); ++round) {
    std::vector<ArchiveRun> runs(kRuns + 1);
    for (ArchiveRun& r : runs) {
      r.db = std::make_unique<FaultDatabase>(server.server(), "restart");
      r.db->seed(kRows);
      r.before = std::make_unique<testsupport::Snapshot>(r.db->snapshot());
      r.dir = std::make_unique<TempDir>();
      r.dir->write("db_config.yml", r.db->config());
    }
    const auto start = steady_clock::now();
    for (int i = 0; i < kRuns; ++i) {
      std::this_thread::sleep_until(start + milliseconds(1500 * i));
      runs[i].child = faults::startOnce(*runs[i].dir);
    }
    std::this_thread::sleep_until(start + milliseconds(9000 + 700 * round));
    server.kill();
    // A run that starts while the server is down cannot connect.
    runs[kRuns].child = faults::startOnce(*runs[kRuns].dir);
    EXPECT_EQ(testsupport::exitCode(runs[kRuns].child->wait(seconds(60))), 2);
    server.restart();
    ++figures.faults;

    for (ArchiveRun& r : runs) {
      // Generous waits: the suite's watchdog, not these, catches a hang.
      const int code = testsupport::exitCode(r.child->wait(seconds(200)));
      // 0: done before the kill; 1: the run went on and left rows, named
      // on its last line; 2: a fatal stop.
      EXPECT_TRUE(code == 0 || code == 1 || code == 2) << code << "\n" << r.child->err();
      if (code == 1) {
        const std::string said = r.child->out();
        const size_t last = said.rfind('\n', said.size() - 2);
        EXPECT_NE(said.find(" tables left rows: ", last == std::string::npos ? 0 : last), std::string::npos)
            << said;
      }
      if (code == 2) {
        EXPECT_NE(r.child->err().find("panic: "), std::string::npos) << r.child->err();
        sawFatalStop = true;
      }
      const std::string out = testsupport::stripColours(r.child->out());
      // A statement whose answer broke off names the read error on stderr.
      if (out.find("invalid connection") != std::string::npos) {
        EXPECT_NE(r.child->err().find("[mysql] "), std::string::npos) << r.child->err();
      }
      sawDiagnostic = sawDiagnostic || r.child->err().find("[mysql] ") != std::string::npos;
      ++figures.cases;
      r.db->reconnect();
      auto partial = testsupport::checkInvariant(r.db->admin(), *r.before, Expect::Partial);
      EXPECT_TRUE(partial.holds()) << partial.summary() << "\n" << out;
      figures.add(partial);
      r.child = faults::startOnce(*r.dir);
    }
    for (ArchiveRun& r : runs) {
      EXPECT_EQ(testsupport::exitCode(r.child->wait(seconds(200))), 0) << r.child->err();
      auto settled = testsupport::checkInvariant(r.db->admin(), *r.before, Expect::Settled);
      EXPECT_TRUE(settled.holds()) << settled.summary() << "\n" << testsupport::stripColours(r.child->out());
      figures.add(settled);
    }
  }
  EXPECT_TRUE(sawDiagnostic) << "no run wrote a client diagnostic";
  EXPECT_TRUE(sawFatalStop);
  faults::publishFigures("server-restart/" + testsupport::flavourName(GetParam()), figures);
}

INSTANTIATE_TEST_SUITE_P(Flavours, ServerRestart, ::testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

}  // namespace
