// The waits of a table for something that holds its chunks back (replicas
// behind, a busy primary): look, and while held back, print one line per
// wait and look again every second; the waits of one label (one table) add
// up over its calls, and once they reach the most allowed the table stops.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/local_time.h"
#include "base/result.h"

namespace mover {

// What holds a table back at one look: `who` tells one holder from another
// (a new wait line is printed when it changes), `waitLine` is printed once
// per wait and holder, `stopLine` when the allowed time is used up.
struct HeldBack {
  std::string who, waitLine, stopLine;
};

class BoundedWaits {
 public:
  // `clock` gives the pauses between looks and must outlive this.
  BoundedWaits(base::Clock& clock, std::chrono::seconds maxWait) : clock_(clock), maxWait_(maxWait) {}

  // OK once `look` finds nothing holding back (nullopt). The time spent in
  // looks that found something, and the pauses after them, count towards
  // `label`'s allowed time; once it is reached, prints the holder's stop
  // line and returns an error (Code::Refused) holding it. A stop of the
  // process (base/stop_request.h) ends the wait with an error and no line.
  base::Status waitWhileHeld(const std::string& label, const std::function<std::optional<HeldBack>()>& look);

  // The allowed time in all, in whole seconds, as the stop lines say it.
  long long maxWaitSeconds() const {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(maxWait_).count());
  }

  static constexpr std::chrono::milliseconds kLookInterval{1000};

 private:
  base::Clock& clock_;
  std::chrono::milliseconds maxWait_;
  std::map<std::string, std::chrono::milliseconds> waited_;  // by label
};

}  // namespace mover
