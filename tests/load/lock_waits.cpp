#include "load/lock_waits.h"

#include <stdexcept>

namespace loadtest {

using std::chrono::steady_clock;

namespace {
// The server refreshes what INNODB_TRX shows only when it has not been read
// for 100 ms; looking more often would keep reading the same old picture.
constexpr std::chrono::milliseconds kLook{110};
}  // namespace

LockWaitWatch::LockWaitWatch(const testsupport::Server& server, int64_t connectionId)
    : conn_(server),
      // MySQL's INNODB_TRX fails to show a statement text that holds an
      // emoji (its column is utf8mb3); its lock waits stand in
      // performance_schema instead.
      query_(server.flavour == testsupport::Flavour::MySQL
                 ? "SELECT COUNT(*) FROM performance_schema.data_lock_waits w JOIN performance_schema.threads t "
                   "ON w.REQUESTING_THREAD_ID = t.THREAD_ID WHERE t.PROCESSLIST_ID = " +
                       std::to_string(connectionId)
                 : "SELECT COUNT(*) FROM information_schema.INNODB_TRX WHERE trx_state = 'LOCK WAIT' AND "
                   "trx_mysql_thread_id = " +
                       std::to_string(connectionId)) {
  thread_ = std::thread([this] { run(); });
}

LockWaitWatch::~LockWaitWatch() { stop(); }

LockWaitWatch::Report LockWaitWatch::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  return report_;
}

void LockWaitWatch::run() {
  bool waiting = false;
  steady_clock::time_point first{};
  while (!stopping_) {
    const auto looked = steady_clock::now();
    bool seen = false;
    try {
      seen = conn_.scalar(query_) != "0";
    } catch (const std::runtime_error& e) {
      report_.error = e.what();
      return;
    }
    if (seen && !waiting) {
      waiting = true;
      first = looked;
      ++report_.waits;
    }
    if (waiting) {
      // Still waiting, or it ended since the last look: count up to now.
      const auto stretch = steady_clock::now() - first;
      if (stretch > report_.longest) report_.longest = stretch;
      waiting = seen;
    }
    std::this_thread::sleep_for(kLook);
  }
}

}  // namespace loadtest
