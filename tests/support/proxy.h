// A TCP forwarder on 127.0.0.1 that sits between a MySQL client and a
// server and injects faults into the traffic, for the reliability tests.
//
// Every accepted connection gets a connection of its own to the server and
// two forwarding threads. The forwarder reads the MySQL packet framing (a
// 3-byte length and a sequence byte before each payload) in both directions
// and numbers the packets of each direction from 0, counted over all
// connections since the last arm(). One armed Fault acts on one packet:
//   - Cut: close both sides of that packet's connection at the packet's
//     start (nothing of it forwarded), midway through it, or right after it;
//   - Delay: hold that packet for a while before forwarding it;
//   - Flip: invert one byte of it (offset 0-2 the length, 3 the sequence
//     number, 4 on the payload).
// When either side of a connection ends, or a fault or cutAll() cuts it,
// both sides are shut down together: no peer is left waiting on a half-open
// link. Ended connections are closed as new ones arrive; the rest end with
// the proxy, which must outlive the clients' use of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace testsupport {

class FaultProxy {
 public:
  enum class Dir { ToServer, ToClient };
  enum class Action { None, Cut, Delay, Flip };
  enum class CutAt { Start, Midway, End };

  struct Fault {
    Action action = Action::None;
    Dir dir = Dir::ToServer;
    int64_t packet = 0;  // the packet's number in `dir`
    CutAt cutAt = CutAt::Start;
    std::chrono::milliseconds delay{0};
    size_t offset = 3;  // of the flipped byte, from the packet's header
  };

  FaultProxy(const std::string& serverHost, int serverPort);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  int port() const;

  // Resets the packet counts and arms `fault` for the traffic from now on.
  void arm(const Fault& fault);
  // Whether the armed fault has acted.
  bool fired() const;
  // Packets seen in `dir` since the last arm().
  int64_t packets(Dir dir) const;
  // Closes every open connection now, both sides.
  void cutAll();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

std::string describe(const FaultProxy::Fault& fault);

}  // namespace testsupport
