/*
 * Reads the primary's Threads_running and holds a table's work back while the number is above the
 * limit. waitForLoad gives the waiting to waits_, passing a check that reads the status anew on
 * each call. The check returns either nothing, meaning go on, or the two lines for the wait. A
 * status that fails to read, is missing or does not parse counts as nothing, so it never causes a
 * wait.
 */
#include "mover/load_throttle.h"

#include <algorithm>
#include <charconv>
#include <span>

#include "mover/messages.h"
#include "base/message.h"
#include "base/output.h"
#include "client/value.h"

namespace mover {
namespace {

// The value of a one-row status result (Variable_name, Value).
class StatusValue final : public client::RowReader {
 public:
  std::optional<std::string> value;
  base::Status onColumns(std::span<const client::ColumnMeta>) override { return {}; }
  base::Status onRow(std::span<const client::ColumnValue> row) override {
    // A short row or a NULL leaves value unset, which threadsRunning() reports as unreadable, not
    // as zero.
    if (row.size() < 2 || row[1].null) return {};
    if (client::isIntegerType(row[1].meta->type))
      value = row[1].meta->isUnsigned ? std::to_string(row[1].u) : std::to_string(row[1].i);
    else value = std::string(row[1].bytes);
    return {};
  }
};

}  // namespace

LoadThrottle::LoadThrottle(client::Pool& primary, int maxThreadsRunning, base::Clock& clock,
                           std::chrono::seconds maxWait)
    : primary_(primary), max_(maxThreadsRunning), waits_(clock, maxWait) {}

std::optional<long long> LoadThrottle::threadsRunning() {
  StatusValue status;
  auto read = primary_.query("SHOW GLOBAL STATUS LIKE 'Threads_running'", {}, status);
  if (!read.ok() || !status.value) return std::nullopt;
  long long n = 0;
  const std::string& text = *status.value;
  auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must be a number: "12" gives 12, while "12x" stops at the x and counts as
  // unreadable.
  if (ec != std::errc() || at != text.data() + text.size()) return std::nullopt;
  return n;
}

base::Status LoadThrottle::waitForLoad(const std::string& label) {
  return waits_.waitWhileHeld(label, [&]() -> std::optional<HeldBack> {
    const std::optional<long long> running = threadsRunning();
    // The limit itself passes: with max_ 20, a reading of 20 goes on and 21 waits.
    if (!running || *running <= max_) return std::nullopt;
    const std::string threads = std::to_string(*running), limit = std::to_string(max_);
    return HeldBack{"", base::fill(msg::kWaitingForPrimary, {{"label", label}, {"threads", threads}, {"limit", limit}}),
                    base::fill(msg::kPrimaryWaitExceeded, {{"label", label},
                                                           {"seconds", std::to_string(waits_.maxWaitSeconds())},
                                                           {"threads", threads},
                                                           {"limit", limit}})};
  });
}

}  // namespace mover
