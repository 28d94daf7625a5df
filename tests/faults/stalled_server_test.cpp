// Every wait ends. A server that stops answering in the middle of runs
// (SIGSTOP of its process: what a hung host or a stuck volume looks like to
// a client, its sockets open and silent), in both modes at once, and a
// replica address that accepts connections and never speaks: the configured
// timeouts end each wait, the runs leave their rows and say so, and after
// the server resumes a clean follow-up run archives everything.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "faults/fault_env.h"
#include "support/metrics_samples.h"
#include "support/output.h"
#include "support/private_server.h"

namespace {

using namespace std::chrono;
using faults::FaultDatabase;
using testsupport::Child;
using testsupport::Expect;
using testsupport::Flavour;
using testsupport::TempDir;

constexpr int kRows = 3000;
// Short, so that each wait of a stopped server ends within seconds.
constexpr const char* kShortTimeouts = "  timeouts: {connect: 1, read: 2, write: 2}\n";

struct StalledRun {
  const char* mode;         // the run's `archive:` lines, "" for the paged daily run
  std::unique_ptr<FaultDatabase> db;
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<testsupport::Snapshot> before;
  std::unique_ptr<Child> child;
  std::string metricsPath() const { return dir->path() + "/db_archiver.prom"; }
};

// Waits until the server holds no connection to `db` other than the
// admin's own: a resumed server ends the sessions whose clients gave up
// (and so their database locks) as it reads their closed sockets.
void waitForSessionsToEnd(FaultDatabase& db) {
  for (int i = 0; i < 300; ++i) {
    const std::string others = db.admin().scalar(
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND ID <> CONNECTION_ID()");
    if (others == "0") return;
    std::this_thread::sleep_for(milliseconds(100));
  }
  ADD_FAILURE() << "sessions of the stopped runs still open on " << db.name();
}

class StalledServer : public ::testing::TestWithParam<Flavour> {};

TEST_P(StalledServer, TimeoutsEndTheRunsAndAFollowUpRunSettles) {
  testsupport::PrivateServer server(GetParam(), "stalled");
  std::vector<StalledRun> runs(2);
  runs[0].mode = "";
  runs[1].mode = "  archive: {mode: chunked, chunk_rows: 500}\n";
  for (StalledRun& r : runs) {
    r.db = std::make_unique<FaultDatabase>(server.server(), "stalled");
    r.db->seed(kRows);
    r.before = std::make_unique<testsupport::Snapshot>(r.db->snapshot());
    r.dir = std::make_unique<TempDir>();
    r.dir->write("db_config.yml",
                 r.db->config() + kShortTimeouts + r.mode + "  metrics_file: " + r.metricsPath() + "\n");
  }
  for (StalledRun& r : runs) r.child = faults::startOnce(*r.dir);
  // Stopped once both runs are archiving orders: each is in a statement or
  // in the pause after the table.
  for (StalledRun& r : runs)
    ASSERT_TRUE(r.child->waitForStdout(",orders count: ", seconds(60))) << r.child->out() << r.child->err();
  server.pause();
  std::vector<int> codes;
  for (StalledRun& r : runs) codes.push_back(testsupport::exitCode(r.child->wait(seconds(150))));
  server.resume();

  for (size_t i = 0; i < runs.size(); ++i) {
    StalledRun& r = runs[i];
    SCOPED_TRACE(*r.mode ? "chunked" : "paged");
    const std::string out = testsupport::stripColours(r.child->out());
    // The run ended by itself while the server was still stopped, left
    // rows, and says so in its last line, its metrics and on standard error.
    EXPECT_EQ(codes[i], 1) << out << r.child->err();
    const size_t last = out.rfind('\n', out.size() - 2);
    EXPECT_NE(out.find(" tables left rows: ", last == std::string::npos ? 0 : last), std::string::npos) << out;
    EXPECT_NE(r.child->err().find("[mysql] "), std::string::npos) << r.child->err();
    EXPECT_EQ(r.child->err().find("panic: "), std::string::npos) << r.child->err();
    auto samples = testsupport::metricSamples(testsupport::readTextFile(r.metricsPath()));
    int leftTables = 0;
    for (const auto& t : testsupport::archivedTables())
      leftTables += samples[testsupport::tableSeries("db_archiver_rows_left", r.db->name(), t.live)] == "1";
    EXPECT_GT(leftTables, 0) << testsupport::readTextFile(r.metricsPath());

    r.db->reconnect();
    waitForSessionsToEnd(*r.db);
    auto partial = testsupport::checkInvariant(r.db->admin(), *r.before, Expect::Partial);
    EXPECT_TRUE(partial.holds()) << partial.summary() << "\n" << out;
    auto followUp = faults::archiveInProcess(r.db->connectionString());
    EXPECT_EQ(followUp.err, "");
    auto settled = testsupport::checkInvariant(r.db->admin(), *r.before, Expect::Settled);
    EXPECT_TRUE(settled.holds()) << settled.summary() << "\n" << testsupport::stripColours(followUp.out);
  }
}

INSTANTIATE_TEST_SUITE_P(Flavours, StalledServer, ::testing::ValuesIn(testsupport::allFlavours()),
                         [](const auto& info) { return testsupport::flavourName(info.param); });

// A listening socket on 127.0.0.1 that never accepts and never answers: the
// kernel completes the TCP handshake, and the login then waits for a
// greeting that never comes.
class SilentPeer {
 public:
  SilentPeer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(a.sin_port);
  }
  ~SilentPeer() { ::close(fd_); }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST(SilentReplica, TheLoginEndsByTheConnectTimeoutAndTheWaitByItsLimit) {
  FaultDatabase db(testsupport::server(Flavour::MariaDB), "silent");
  db.seed(200);
  const testsupport::Snapshot before = db.snapshot();
  SilentPeer peer;
  const std::string replica = "127.0.0.1:" + std::to_string(peer.port());
  TempDir dir;
  dir.write("db_config.yml", db.config() + "  timeouts: {connect: 1}\n  archive:\n    mode: chunked\n"
                                           "    replicas: [\"" + replica + "\"]\n    max_replica_wait: 2\n");
  auto run = faults::startOnce(dir);
  // Without a connect timeout the login would wait for the greeting for
  // good, before any line; with it, the replica counts as unreachable.
  ASSERT_TRUE(run->waitForStdout("orders: waiting for replica " + replica +
                                     " (unreachable: broken handshake: the server did not complete the login "
                                     "within 1 s (timeouts: connect))",
                                 seconds(30)))
      << run->out() << run->err();
  // The wait limit then ends each table's wait, and the run ends by itself.
  const int status = run->wait(seconds(90));
  ASSERT_EQ(testsupport::exitCode(status), 1) << run->out() << run->err();
  EXPECT_NE(run->out().find("orders: replica " + replica + " still lagging after 2 s (unreachable"),
            std::string::npos)
      << run->out();

  auto partial = testsupport::checkInvariant(db.admin(), before, Expect::Partial);
  EXPECT_TRUE(partial.holds()) << partial.summary();
  auto followUp = faults::archiveInProcess(db.connectionString());
  EXPECT_EQ(followUp.err, "");
  auto settled = testsupport::checkInvariant(db.admin(), before, Expect::Settled);
  EXPECT_TRUE(settled.holds()) << settled.summary() << "\n" << testsupport::stripColours(followUp.out);
}

}  // namespace
