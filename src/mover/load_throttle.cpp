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
    : primary_(primary), max_(maxThreadsRunning), clock_(clock), maxWait_(maxWait) {}

std::optional<long long> LoadThrottle::threadsRunning() {
  StatusValue status;
  auto read = primary_.query("SHOW GLOBAL STATUS LIKE 'Threads_running'", {}, status);
  if (!read.ok() || !status.value) return std::nullopt;
  long long n = 0;
  const std::string& text = *status.value;
  auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || at != text.data() + text.size()) return std::nullopt;
  return n;
}

base::Status LoadThrottle::waitForLoad(const std::string& label) {
  using std::chrono::milliseconds;
  milliseconds& waited = waited_[label];
  bool named = false;
  for (;;) {
    const auto looked = std::chrono::steady_clock::now();
    const std::optional<long long> running = threadsRunning();
    if (!running || *running <= max_) return {};
    waited += std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - looked);
    const std::string threads = std::to_string(*running), limit = std::to_string(max_);
    if (waited >= maxWait_) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(maxWait_).count();
      std::string line = base::fill(msg::kPrimaryWaitExceeded, {{"label", label},
                                                                  {"seconds", std::to_string(seconds)},
                                                                  {"threads", threads},
                                                                  {"limit", limit}});
      base::printLine(line);
      return base::Error{std::move(line), base::Code::Refused};
    }
    if (!named) {
      base::printLine(base::fill(msg::kWaitingForPrimary, {{"label", label}, {"threads", threads}, {"limit", limit}}));
      named = true;
    }
    const milliseconds pause = std::min(kLookInterval, maxWait_ - waited);
    clock_.sleepFor(pause);
    waited += pause;
  }
}

}  // namespace mover
