/*
 * Plays the application's part during a load test: a thread sends writes over its own connection
 * and records in report_ what the tables should then hold. A constructor fills the candidate rows
 * and then starts the loop, whose statements go through timed(). The loop owns report_ and
 * candidates_ without a mutex, so results are read after stop() has joined the thread.
 */
#include "load/concurrent_writer.h"

#include <random>
#include <stdexcept>

#include "mover/copy_data.h"

namespace loadtest {

using std::chrono::steady_clock;

ConcurrentWriter::ConcurrentWriter(const testsupport::Server& server, const std::string& db,
                                   std::vector<int64_t> recentIds, int64_t firstNewId)
    : conn_(server, db),
      connectionId_(std::stoll(conn_.scalar("SELECT CONNECTION_ID()"))),
      candidates_(std::move(recentIds)),
      nextId_(firstNewId) {
  // Seeded rows count as live from the start, even if no update ever picks them.
  for (int64_t id : candidates_) report_.diamonds[id] = 0;
  start(&ConcurrentWriter::run);
}

// Starts no thread, so that a derived class can fill candidates_ first.
ConcurrentWriter::ConcurrentWriter(const testsupport::Server& server, const std::string& db)
    : conn_(server, db), connectionId_(std::stoll(conn_.scalar("SELECT CONNECTION_ID()"))), nextId_(0) {}

void ConcurrentWriter::start(void (ConcurrentWriter::*body)()) {
  thread_ = std::thread([this, body] { (this->*body)(); });
}

ConcurrentWriter::~ConcurrentWriter() { stop(); }

WriterReport ConcurrentWriter::stop() {
  stopping_ = true;
  // The check lets stop() be called again, as the destructors do after an explicit stop.
  if (thread_.joinable()) thread_.join();
  return report_;
}

int64_t ConcurrentWriter::timed(const std::string& sql) {
  const auto started = steady_clock::now();
  int64_t changed = 0;
  try {
    conn_.exec(sql);
    // Skipped when exec throws, so a failed statement returns 0.
    changed = std::stoll(conn_.scalar("SELECT ROW_COUNT()"));
  } catch (const std::runtime_error& e) {
    report_.errors.push_back(e.what());
  }
  const auto took = steady_clock::now() - started;
  if (took > report_.longest) {
    report_.longest = took;
    report_.longestSql = sql;
  }
  return changed;
}

void ConcurrentWriter::run() {
  // A fixed seed repeats the same sequence of picks.
  std::mt19937_64 rng(7);
  while (!stopping_) {
    // A new order, stamped now: after any cutoff, so never archived.
    const int64_t id = nextId_++;
    const std::string now = mover::cutoffText(std::chrono::system_clock::now());
    timed("INSERT INTO orders (orders_id, orders_no, user_id, pay_money, status, create_time, diamond) VALUES (" +
          std::to_string(id) + ", 'W" + std::to_string(id) + "', 1, 9.90, 0, '" + now + "', 0)");
    report_.diamonds[id] = 0;
    candidates_.push_back(id);
    ++report_.inserts;

    // A recent order changes: seeded before the run or written just now.
    const int64_t target = candidates_[rng() % candidates_.size()];
    timed("UPDATE orders SET diamond = diamond + 1, status = 1 WHERE orders_id = " + std::to_string(target));
    ++report_.diamonds[target];
    ++report_.updates;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

OldRowWriter::OldRowWriter(const testsupport::Server& server, const std::string& db, std::vector<int64_t> oldIds)
    : ConcurrentWriter(server, db) {
  candidates_ = std::move(oldIds);
  // The cast is needed because a derived member pointer does not convert to a base one implicitly;
  // it is valid since this object is an OldRowWriter.
  start(static_cast<void (ConcurrentWriter::*)()>(&OldRowWriter::runOld));
}

// Joins here, while the derived object whose method the thread runs still exists.
OldRowWriter::~OldRowWriter() { stop(); }

void OldRowWriter::runOld() {
  std::mt19937_64 rng(11);
  // An empty list ends the loop, as the modulo below would divide by zero.
  while (!stopping_ && !candidates_.empty()) {
    const size_t at = rng() % candidates_.size();
    const int64_t target = candidates_[at];
    if (rng() % 3 == 0) {
      if (timed("DELETE FROM orders WHERE orders_id = " + std::to_string(target)) > 0) {
        report_.deleted.push_back(target);
        report_.diamonds.erase(target);
      }
      // The row leaves the list even if the delete changed nothing, so it is not picked again.
      candidates_.erase(candidates_.begin() + static_cast<std::ptrdiff_t>(at));
    } else if (timed("UPDATE orders SET diamond = diamond + 1, status = 1 WHERE orders_id = " +
                     std::to_string(target)) > 0) {
      // A first update creates the entry at 0 and makes it 1, so untouched rows have none.
      ++report_.diamonds[target];
      ++report_.updates;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace loadtest
