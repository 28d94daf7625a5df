// The table of cases every cluster fixture runs (tests/galera,
// tests/group_replication): each mode (paged; chunked with 1 and with 4
// workers) in each situation a cluster brings, every case ending with the
// invariant on every node and the tables' checksums equal across nodes.
//
// Situations:
//   - alone: one run on the writer (Galera node 1, the group's primary);
//   - a second run on another node while the first holds the database: it
//     archives nothing (Galera: the database is held; the group: a
//     secondary takes no writes);
//   - the application writing old rows meanwhile (deleting some, updating
//     others; on Galera on another node, in the group on the primary, the
//     only member that takes writes): conflicts are retried, a follow-up run
//     archives what is left, every old row is live or archived once with
//     the application's latest values;
//   - the connected node killed after the run's first commit: the run ends;
//     on a survivor (in the group the new primary) a run finds the database
//     held by the killed run's lease, and once that lease has ended, a run
//     completes;
//   - another node killed after the run's first commit: the run completes;
//   - a write-set limit below a table's old rows (Galera wsrep_max_ws_rows,
//     the group's group_replication_transaction_size_limit) that a page and
//     a chunk stay under: every row is archived.
// A killed node is started again, back into the cluster, before the case
// ends, so that the next one finds every node.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "support/cluster.h"

namespace clustercases {

enum class Mode { Paged, ChunkedOneWorker, ChunkedFourWorkers };
enum class Situation { Alone, SecondRun, ApplicationWriting, ConnectedNodeKilled, OtherNodeKilled, WriteSetLimit };

struct Case {
  Mode mode;
  Situation situation;
};

// Every mode in every situation.
std::vector<Case> allCases();
// e.g. "chunked4_ConnectedNodeKilled": a test name's part.
std::string caseName(const Case& c);
inline void PrintTo(const Case& c, std::ostream* os) { *os << caseName(c); }

// Runs `c` on the fixture's cluster; failures are the calling test's.
void runCase(testsupport::Cluster cluster, const Case& c);

}  // namespace clustercases
