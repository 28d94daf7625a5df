#include "client/timeouts.h"

#include <algorithm>

namespace client {

KeepAlive keepAliveFor(std::chrono::seconds read) {
  const long long seconds = read.count();
  KeepAlive k;
  k.count = 3;
  k.idleSeconds = static_cast<int>(std::clamp<long long>(seconds / 2, 1, 60));
  k.intervalSeconds = static_cast<int>(std::clamp<long long>(seconds / 6, 1, 10));
  return k;
}

}  // namespace client
