// The live application during an archive run: on a connection of its own
// (autocommit, as the application writes) it keeps inserting new orders rows
// stamped with the current time and updating recent rows, and times every
// statement, until stopped. An OldRowWriter instead keeps deleting and
// updating rows before the cutoff, the ones the run is archiving.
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
  std::vector<int64_t> deleted;  // rows it deleted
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
 protected:
  // Starts `body` on the writer's thread; it runs until stop().
  ConcurrentWriter(const testsupport::Server& server, const std::string& db);
  void start(void (ConcurrentWriter::*body)());
  // Runs `sql`, timed; returns the rows it changed (0 after an error).
  int64_t timed(const std::string& sql);

  testsupport::AdminConn conn_;
  int64_t connectionId_;
  std::vector<int64_t> candidates_;  // rows that updates may pick
  int64_t nextId_;
  WriterReport report_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Deletes one in three of the rows it picks from `oldIds` (rows before the
// cutoff with `diamond` 0) and updates the others, every 2 ms. Only writes
// that changed a row are counted: a row already archived is gone.
class OldRowWriter final : public ConcurrentWriter {
 public:
  OldRowWriter(const testsupport::Server& server, const std::string& db, std::vector<int64_t> oldIds);
  ~OldRowWriter();

 private:
  void runOld();
};

}  // namespace loadtest
