#include "support/proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testsupport {
namespace {

// An owned socket descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  void shutdownBoth() const {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  int fd_;
};

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int connectTo(const std::string& host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// Where one direction of one connection stands in the packet framing.
struct Framing {
  size_t pos = 0;  // of the next byte within its packet, header included
  unsigned char header[4] = {};
  size_t length = 0;  // of the current packet, header included, once known
  int64_t number = -1;
  // The armed fault acts on the current packet.
  bool target = false;
};

}  // namespace

struct FaultProxy::State {
  std::string host;
  int serverPort = 0;
  Fd listener;
  int port = 0;
  std::thread acceptor;
  std::atomic<bool> stopping{false};

  struct Link {
    Fd client, server;
    std::thread up, down;
    // Forwarding threads that have cut the link and touch it no more.
    std::atomic<int> ended{0};
    void cut() const {
      client.shutdownBoth();
      server.shutdownBoth();
    }
  };
  std::mutex mu;
  std::list<Link> links;
  Fault fault;
  bool fired = false;
  int64_t counts[2] = {0, 0};

  // Forwards from `from` to `to` until either side ends or a cut.
  void pump(Link& link, Dir dir) {
    const int from = dir == Dir::ToServer ? link.client.get() : link.server.get();
    const int to = dir == Dir::ToServer ? link.server.get() : link.client.get();
    Framing f;
    std::vector<char> buf(65536);
    for (;;) {
      ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      size_t forward = static_cast<size_t>(n);
      bool cut = false;
      std::chrono::milliseconds hold{0};
      {
        std::lock_guard lock(mu);
        for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
          if (f.pos == 0) {
            f.number = counts[static_cast<int>(dir)]++;
            f.length = 0;
            f.target = !fired && fault.action != Action::None && fault.dir == dir && fault.packet == f.number;
            if (f.target && fault.action == Action::Delay) {
              hold = fault.delay;
              fired = true;
            }
            if (f.target && fault.action == Action::Cut && fault.cutAt == CutAt::Start) {
              forward = i;
              cut = fired = true;
              break;
            }
          }
          if (f.target && fault.action == Action::Flip && f.pos == fault.offset) {
            buf[i] = static_cast<char>(~static_cast<unsigned char>(buf[i]));
            fired = true;
          }
          if (f.pos < 4) f.header[f.pos] = static_cast<unsigned char>(buf[i]);
          ++f.pos;
          if (f.pos == 4) f.length = 4 + (f.header[0] | (f.header[1] << 8) | (f.header[2] << 16));
          if (f.target && fault.action == Action::Cut && f.length > 0) {
            const size_t at = fault.cutAt == CutAt::Midway ? 4 + (f.length - 4) / 2 : f.length;
            if (f.pos >= at) {
              forward = i + 1;
              cut = fired = true;
              break;
            }
          }
          if (f.length > 0 && f.pos == f.length) f.pos = 0;
        }
      }
      if (hold.count() > 0) std::this_thread::sleep_for(hold);
      if (!writeAll(to, buf.data(), forward) || cut) break;
    }
    // Both sides go together: a peer left with a half-open link would wait
    // for ever, as neither side has a time-out.
    link.cut();
    ++link.ended;
  }

  // Joins the threads of the links that have ended and closes their
  // sockets, so that a long test does not run out of descriptors. Called
  // with `mu` held: an ended thread no longer takes it.
  void reapEnded() {
    for (auto it = links.begin(); it != links.end();) {
      if (it->ended < 2) {
        ++it;
        continue;
      }
      if (it->up.joinable()) it->up.join();
      if (it->down.joinable()) it->down.join();
      it = links.erase(it);
    }
  }

  void acceptLoop() {
    for (;;) {
      int c = ::accept(listener.get(), nullptr, nullptr);
      if (c < 0) {
        if (stopping) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // e.g. out of descriptors: retry
        continue;
      }
      int on = 1;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      int s = connectTo(host, serverPort);
      std::lock_guard lock(mu);
      if (stopping) {
        ::close(c);
        if (s >= 0) ::close(s);
        return;
      }
      reapEnded();
      Link& link = links.emplace_back();
      link.client.reset(c);
      link.server.reset(s);
      if (s < 0) {
        link.cut();
        link.ended = 2;
        continue;
      }
      link.up = std::thread([this, &link] { pump(link, Dir::ToServer); });
      link.down = std::thread([this, &link] { pump(link, Dir::ToClient); });
    }
  }
};

FaultProxy::FaultProxy(const std::string& serverHost, int serverPort) : state_(std::make_shared<State>()) {
  state_->host = serverHost;
  state_->serverPort = serverPort;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = 0;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("proxy: cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  state_->listener.reset(fd);
  state_->port = ntohs(a.sin_port);
  state_->acceptor = std::thread([s = state_.get()] { s->acceptLoop(); });
}

FaultProxy::~FaultProxy() {
  state_->stopping = true;
  state_->listener.shutdownBoth();
  state_->acceptor.join();
  cutAll();
  // The acceptor is gone, so the links no longer change. They are joined
  // without the lock, which a thread may still need to finish its packet.
  for (auto& link : state_->links) {
    if (link.up.joinable()) link.up.join();
    if (link.down.joinable()) link.down.join();
  }
}

int FaultProxy::port() const { return state_->port; }

void FaultProxy::arm(const Fault& fault) {
  std::lock_guard lock(state_->mu);
  state_->fault = fault;
  state_->fired = false;
  state_->counts[0] = state_->counts[1] = 0;
}

bool FaultProxy::fired() const {
  std::lock_guard lock(state_->mu);
  return state_->fired;
}

int64_t FaultProxy::packets(Dir dir) const {
  std::lock_guard lock(state_->mu);
  return state_->counts[static_cast<int>(dir)];
}

void FaultProxy::cutAll() {
  std::lock_guard lock(state_->mu);
  for (auto& link : state_->links) link.cut();
}

std::string describe(const FaultProxy::Fault& f) {
  using P = FaultProxy;
  std::string dir = f.dir == P::Dir::ToServer ? "client->server" : "server->client";
  std::string what;
  switch (f.action) {
    case P::Action::None: return "no fault";
    case P::Action::Cut:
      what = std::string("cut ") + (f.cutAt == P::CutAt::Start ? "before" : f.cutAt == P::CutAt::Midway ? "during" : "after");
      break;
    case P::Action::Delay: what = "delay " + std::to_string(f.delay.count()) + " ms of"; break;
    case P::Action::Flip: what = "flip byte " + std::to_string(f.offset) + " of"; break;
  }
  return what + " packet " + std::to_string(f.packet) + " " + dir;
}

}  // namespace testsupport
