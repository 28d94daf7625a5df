#include "load/concurrent_writer.h"

#include <random>
#include <stdexcept>

#include "archive/copy_data.h"

namespace loadtest {

using std::chrono::steady_clock;

ConcurrentWriter::ConcurrentWriter(const testsupport::Server& server, const std::string& db,
                                   std::vector<int64_t> recentIds, int64_t firstNewId)
    : conn_(server, db),
      connectionId_(std::stoll(conn_.scalar("SELECT CONNECTION_ID()"))),
      candidates_(std::move(recentIds)),
      nextId_(firstNewId) {
  for (int64_t id : candidates_) report_.diamonds[id] = 0;
  thread_ = std::thread([this] { run(); });
}

ConcurrentWriter::~ConcurrentWriter() { stop(); }

WriterReport ConcurrentWriter::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  return report_;
}

void ConcurrentWriter::timed(const std::string& sql) {
  const auto started = steady_clock::now();
  try {
    conn_.exec(sql);
  } catch (const std::runtime_error& e) {
    report_.errors.push_back(e.what());
  }
  const auto took = steady_clock::now() - started;
  if (took > report_.longest) {
    report_.longest = took;
    report_.longestSql = sql;
  }
}

void ConcurrentWriter::run() {
  std::mt19937_64 rng(7);
  while (!stopping_) {
    // A new order, stamped now: after any cutoff, so never archived.
    const int64_t id = nextId_++;
    const std::string now = archive::cutoffText(std::chrono::system_clock::now());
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

}  // namespace loadtest
