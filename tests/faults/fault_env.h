// What the fault-injection tests share: the seeded archive data, databases
// on any server, in-process and child-process archive runs, and the suite's
// figures.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/local_time.h"
#include "support/invariant.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace faults {

using testsupport::AdminConn;
using testsupport::Server;

// Every run of the suite happens at this moment, so its cutoff is fixed.
inline const char* kRunTime = "2026-12-20 04:00:00";
inline const char* kCutoffText = "2026-12-15 00:00:00";

// Heavier repetitions: ARCHIVER_FAULT_ROUNDS (default 1) multiplies every
// case list; ARCHIVER_FAULT_SEED (default 1) varies the random choices.
int faultRounds();
unsigned faultSeed();

// A database with a fresh name holding the ten tables on `server`, dropped
// on destruction. Works on the shared servers and on private ones.
class FaultDatabase {
 public:
  FaultDatabase(const Server& server, const std::string& prefix);
  ~FaultDatabase();
  FaultDatabase(const FaultDatabase&) = delete;
  FaultDatabase& operator=(const FaultDatabase&) = delete;

  const std::string& name() const { return name_; }
  AdminConn& admin() { return *admin_; }
  // A new admin connection, after the server was restarted.
  void reconnect() { admin_ = std::make_unique<AdminConn>(server_, name_); }
  std::string connectionString(int port = 0) const;  // 0: the server's own port
  std::string config() const;                        // db_config.yml for the binary
  // Empties the ten tables and fills the live ones: `perTable` rows before
  // the cutoff in each, with NULLs in many columns, plus rows at and after
  // the cutoff and rows whose time is NULL.
  void seed(int perTable);
  testsupport::Snapshot snapshot() { return testsupport::Snapshot::take(*admin_, kCutoffText); }

 private:
  const Server& server_;
  std::string name_;
  std::unique_ptr<AdminConn> admin_;
};

// Standard output and standard error of one in-process run.
struct RunOutput {
  std::string out, err;
};

// The archive run over one database in this process, at kRunTime, without
// the pauses. Open failures are returned in `err`.
RunOutput archiveInProcess(const std::string& connectionString);

// db-archiver-once in `dir` (holding db_config.yml), its clock at kRunTime.
std::unique_ptr<testsupport::Child> startOnce(const testsupport::TempDir& dir);

// A moment of a run: `after` past the first appearance of `marker` on its
// standard output, or past its start when the marker is empty.
struct KillPoint {
  std::string marker;
  std::chrono::milliseconds after;
};

// What became of one run's kill: `killed` when its marker showed and
// SIGKILL went out, `landed` when the run was still running then.
struct KillShot {
  bool killed = false, landed = false;
};

// Sends each of `runs` (started just before) SIGKILL (or `sig`) at its point. One loop
// serves every run, so that each kill lands close to its moment; it waits
// for each marker however slow the machine is: only a run that ends without
// showing its marker is left unkilled.
std::vector<KillShot> killAtPoints(const std::vector<testsupport::Child*>& runs, const std::vector<KillPoint>& points,
                                   const std::vector<int>& sigs = {});

// Starts db-archiver-once in every slot's `dir` (its `run`), then kills
// each at its `point`; slot i's shot is the result's i-th.
template <class Slot>
std::vector<KillShot> startAndKill(std::vector<Slot>& slots) {
  std::vector<testsupport::Child*> runs;
  std::vector<KillPoint> points;
  for (Slot& s : slots) {
    s.run = startOnce(*s.dir);
    runs.push_back(s.run.get());
    points.push_back(s.point);
  }
  return killAtPoints(runs, points);
}

// The figures of one kind of fault case, collected into the suite's total.
struct Figures {
  long cases = 0, faults = 0, rowsChecked = 0, rowsLost = 0;
  void add(const testsupport::InvariantReport& r) {
    rowsChecked += r.checked;
    rowsLost += r.lost;
  }
};

// Prints the figures of `kind` and the suite's total so far on standard
// output, and keeps both in <build dir>/fault-figures.txt, where every kind
// keeps its latest line and the last line is the total:
//   fault suite: cases N, faults injected F, rows checked R, rows lost L
void publishFigures(const std::string& kind, const Figures& figures);

}  // namespace faults
