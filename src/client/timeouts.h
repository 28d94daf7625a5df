// How long a connection waits for the server, and the TCP keep-alive that
// follows from it.
#pragma once

#include <chrono>

namespace client {

// connect bounds the whole login (TCP connect, the server's greeting and the
// sign-in); read bounds each wait for an answer, write each wait to send.
// A wait that runs out fails the statement as a lost connection does.
struct Timeouts {
  std::chrono::seconds connect{10};
  std::chrono::seconds read{900};
  std::chrono::seconds write{900};

  friend bool operator==(const Timeouts&, const Timeouts&) = default;
};

// Keep-alive probing of an idle socket: the first probe after `idle`, then
// one every `interval`, the peer taken for dead after `count` unanswered.
struct KeepAlive {
  int idleSeconds = 0;
  int intervalSeconds = 0;
  int count = 0;

  friend bool operator==(const KeepAlive&, const KeepAlive&) = default;
};

// Probing that notices a dead peer within `read` (for a read timeout of a
// few seconds, within the shortest probing the kernel allows), and never
// waits longer than 90 seconds to do so.
KeepAlive keepAliveFor(std::chrono::seconds read);

}  // namespace client
