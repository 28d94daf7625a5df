// The live application during an archive run: on a connection of its own
// (autocommit, as the application writes) it keeps inserting new orders rows
// stamped with the current time and updating recent rows, and times every
// statement, until stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/sandbox.h"

namespace loadtest {

struct WriterReport {
  long inserts = 0;
  long updates = 0;
  std::chrono::nanoseconds longest{0};  // the slowest statement, start to end
  std::string longestSql;
  std::vector<std::string> errors;     // server errors, in order
  // orders_id -> the `diamond` value each row it touched must now hold.
  std::map<int64_t, int64_t> diamonds;
};

class ConcurrentWriter {
 public:
  // Writes into database `db` of `server`. `recentIds` are rows after the
  // cutoff with `diamond` 0 that it may update; the rows it inserts get the
  // keys firstNewId, firstNewId + 1, ... and `diamond` 0.
  ConcurrentWriter(const testsupport::Server& server, const std::string& db, std::vector<int64_t> recentIds,
                   int64_t firstNewId);
  ~ConcurrentWriter();  // stops
  ConcurrentWriter(const ConcurrentWriter&) = delete;
  ConcurrentWriter& operator=(const ConcurrentWriter&) = delete;

  // The server's id of the writer's session.
  int64_t connectionId() const { return connectionId_; }

  // Stops after the statement in flight and returns what was done.
  WriterReport stop();

 private:
  void run();
  void timed(const std::string& sql);

  testsupport::AdminConn conn_;
  int64_t connectionId_;
  std::vector<int64_t> candidates_;  // rows that updates may pick
  int64_t nextId_;
  WriterReport report_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace loadtest
