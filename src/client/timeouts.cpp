#include "client/timeouts.h"

#include <algorithm>

namespace client {

KeepAlive keepAliveFor(std::chrono::seconds read) {
  const long long seconds = read.count();
  KeepAlive k;
  k.count = 3;
  k.intervalSeconds = static_cast<int>(std::clamp<long long>(seconds / 6, 1, 10));
  // What is left of the read timeout after the probes, at most a minute.
  k.idleSeconds = static_cast<int>(std::clamp<long long>(seconds - k.intervalSeconds * k.count, 1, 60));
  return k;
}

}  // namespace client
