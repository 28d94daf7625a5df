#include "mover/bounded_wait.h"

#include <algorithm>

#include "base/output.h"
#include "base/stop_request.h"
#include "mover/messages.h"

namespace mover {

base::Status BoundedWaits::waitWhileHeld(const std::string& label,
                                         const std::function<std::optional<HeldBack>()>& look) {
  using std::chrono::milliseconds;
  milliseconds& waited = waited_[label];
  // The holder this wait last named: a line per wait, not per look.
  std::optional<std::string> named;
  for (;;) {
    const auto looked = std::chrono::steady_clock::now();
    std::optional<HeldBack> held = look();
    if (!held) return {};
    // Only looks that found something holding back are waiting.
    waited += std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - looked);
    if (waited >= maxWait_) {
      base::printLine(held->stopLine);
      return base::Error{std::move(held->stopLine), base::Code::Refused};
    }
    if (named != held->who) {
      base::printLine(held->waitLine);
      named = held->who;
    }
    const milliseconds pause = std::min(kLookInterval, maxWait_ - waited);
    clock_.sleepFor(pause);
    waited += pause;
    // A stop of the process ends the wait: the table's GoOn says stop next.
    if (base::stopRequested()) return base::Error{std::string(msg::kWaitEndedByStop), base::Code::Refused};
  }
}

}  // namespace mover
