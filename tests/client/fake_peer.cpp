#include "fake_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace fakepeer {
namespace {

constexpr uint32_t kOffered = kLongPassword | kFoundRows | 4 /*long flag*/ | kConnectWithDb | kCompress |
                              kLocalFiles | kProtocol41 | kSsl | kTransactions | kSecureConnection |
                              kMultiStatements | kMultiResults | (1u << 18) /*ps multi results*/ |
                              kPluginAuth | kConnectAttrs | kPluginAuthLenenc;

void put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}
void putLenenc(std::string& s, std::string_view v) {
  // Short strings only: enough for this peer.
  s.push_back(static_cast<char>(v.size()));
  s.append(v);
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool readAll(int fd, char* buf, size_t n, std::string& record) {
  while (n > 0) {
    ssize_t got = ::recv(fd, buf, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    record.append(buf, static_cast<size_t>(got));
    buf += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

struct Reader {
  std::string_view in;
  bool ok = true;
  uint64_t fixed(size_t n) {
    if (in.size() < n) { ok = false; return 0; }
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t{static_cast<uint8_t>(in[i])} << (8 * i);
    in.remove_prefix(n);
    return v;
  }
  uint64_t lenenc() {
    uint64_t first = fixed(1);
    if (first < 251) return first;
    if (first == 0xfc) return fixed(2);
    if (first == 0xfd) return fixed(3);
    return fixed(8);
  }
  std::string bytes(size_t n) {
    if (in.size() < n) { ok = false; return ""; }
    std::string v(in.substr(0, n));
    in.remove_prefix(n);
    return v;
  }
  std::string zeroTerminated() {
    size_t end = in.find('\0');
    if (end == std::string_view::npos) { ok = false; return ""; }
    std::string v(in.substr(0, end));
    in.remove_prefix(end + 1);
    return v;
  }
};

}  // namespace

std::string challenge() { return "abcdefghijklmnopqrst"; }

std::optional<Login> parseLogin(std::string_view body) {
  Reader r{body};
  Login l;
  l.capabilities = static_cast<uint32_t>(r.fixed(4));
  r.fixed(4);  // largest packet
  l.collation = static_cast<uint8_t>(r.fixed(1));
  r.bytes(23);
  l.user = r.zeroTerminated();
  if (l.capabilities & kPluginAuthLenenc) l.authData = r.bytes(r.lenenc());
  else l.authData = r.bytes(r.fixed(1));
  if (l.capabilities & kConnectWithDb) l.db = r.zeroTerminated();
  if (l.capabilities & kPluginAuth) l.plugin = r.zeroTerminated();
  if (l.capabilities & kConnectAttrs) {
    size_t total = r.lenenc();
    Reader attrs{r.in.substr(0, std::min<size_t>(total, r.in.size()))};
    while (attrs.ok && !attrs.in.empty()) {
      std::string key = attrs.bytes(attrs.lenenc());
      std::string value = attrs.bytes(attrs.lenenc());
      l.attributes.emplace_back(std::move(key), std::move(value));
    }
    if (!attrs.ok) return std::nullopt;
  }
  if (!r.ok) return std::nullopt;
  return l;
}

std::optional<Packet> Session::read() {
  char header[4];
  if (!readAll(fd_, header, 4, received_)) return std::nullopt;
  size_t len = static_cast<uint8_t>(header[0]) | (static_cast<uint8_t>(header[1]) << 8) |
               (static_cast<uint8_t>(header[2]) << 16);
  Packet p;
  p.seq = static_cast<uint8_t>(header[3]);
  p.body.resize(len);
  if (len > 0 && !readAll(fd_, p.body.data(), len, received_)) return std::nullopt;
  return p;
}

void Session::write(uint8_t seq, std::string_view body) {
  std::string out;
  out.push_back(static_cast<char>(body.size() & 0xff));
  out.push_back(static_cast<char>((body.size() >> 8) & 0xff));
  out.push_back(static_cast<char>((body.size() >> 16) & 0xff));
  out.push_back(static_cast<char>(seq));
  out.append(body);
  writeAll(fd_, out);
}

void Session::sendHandshake(std::string_view plugin) {
  std::string b;
  b.push_back(10);
  b.append("8.0.36-fake");
  b.push_back('\0');
  put32(b, 7);  // connection id
  std::string c = challenge();
  b.append(c.substr(0, 8));
  b.push_back('\0');
  put16(b, kOffered & 0xffff);
  b.push_back(45);
  put16(b, 2);  // autocommit
  put16(b, kOffered >> 16);
  b.push_back(21);
  b.append(10, '\0');
  b.append(c.substr(8));
  b.push_back('\0');
  b.append(plugin);
  b.push_back('\0');
  write(0, b);
}

void Session::sendOk(uint8_t seq) { write(seq, std::string("\x00\x00\x00\x02\x00\x00\x00", 7)); }

void Session::sendErr(uint8_t seq, uint16_t code, std::string_view state, std::string_view message) {
  std::string b = "\xff";
  put16(b, code);
  b.push_back('#');
  b.append(state);
  b.append(message);
  write(seq, b);
}

void Session::sendTextResult(uint8_t seq, std::string_view column, std::string_view value) {
  const std::string eof("\xfe\x00\x00\x02\x00", 5);
  write(seq++, std::string(1, '\x01'));
  std::string def;
  putLenenc(def, "def");
  putLenenc(def, "");
  putLenenc(def, "");
  putLenenc(def, "");
  putLenenc(def, column);
  putLenenc(def, "");
  def.push_back(0x0c);
  put16(def, 45);
  put32(def, 256);
  def.push_back(static_cast<char>(0xfd));  // VAR_STRING
  put16(def, 0);
  def.push_back(0);
  put16(def, 0);
  write(seq++, def);
  write(seq++, eof);
  std::string row;
  putLenenc(row, value);
  write(seq++, row);
  write(seq++, eof);
}

std::string Session::drain() {
  while (read()) {
  }
  return received_;
}

std::optional<Packet> acceptLogin(Session& s) {
  s.sendHandshake("mysql_native_password");
  auto login = s.read();
  if (login) s.sendOk(2);
  return login;
}

std::optional<Packet> serveOpen(Session& s, std::string_view version) {
  for (;;) {
    auto p = s.read();
    if (!p || p->body.empty()) return p;
    std::string_view body = p->body;
    if (body == "\x03SET NAMES utf8mb4" || body == "\x03SET time_zone = '+00:00'" || body == "\x0e") {
      s.sendOk(1);
    } else if (body == "\x03SELECT VERSION()") {
      s.sendTextResult(1, "VERSION()", version);
    } else {
      return p;
    }
  }
}

// ---- Peer

Peer::Peer(Script script) : script_(std::move(script)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_, 8) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    throw std::runtime_error("fake peer: cannot listen");
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

Peer::~Peer() { finish(); }

std::string Peer::connectionString(std::string_view login) const {
  return std::string(login) + "@tcp(127.0.0.1:" + std::to_string(port_) + ")/fakedb?charset=utf8mb4&parseTime=True&loc=Local";
}

void Peer::serve() {
  for (int index = 0; !stop_; ) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;  // wakes up to notice stop_
    int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    timeval tv{10, 0};  // a test that went wrong must not hang the peer
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    Session s(fd);
    script_(s, index++);
    ::shutdown(fd, SHUT_WR);
    s.drain();
    ::close(fd);
    std::lock_guard lock(mu_);
    received_.push_back(s.received());
  }
}

std::vector<std::string> Peer::finish() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  std::lock_guard lock(mu_);
  return received_;
}

}  // namespace fakepeer
