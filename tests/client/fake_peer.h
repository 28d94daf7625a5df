// A tiny stand-in for a MySQL server on 127.0.0.1, for the cases a real
// server will not produce: odd sign-in requests, LOCAL INFILE requests,
// connections that break at a chosen point. It speaks just enough of the
// protocol (handshake v10, OK/ERR, one text result) and records every byte
// the client sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace fakepeer {

// Capability bits as the protocol numbers them.
inline constexpr uint32_t kLongPassword = 1, kFoundRows = 2, kConnectWithDb = 8, kCompress = 32,
                          kLocalFiles = 128, kProtocol41 = 512, kSsl = 2048, kTransactions = 8192,
                          kSecureConnection = 32768, kMultiStatements = 1u << 16, kMultiResults = 1u << 17,
                          kPluginAuth = 1u << 19, kConnectAttrs = 1u << 20, kPluginAuthLenenc = 1u << 21;

struct Packet {
  uint8_t seq = 0;
  std::string body;
};

// The client's login (HandshakeResponse41), taken apart.
struct Login {
  uint32_t capabilities = 0;
  uint8_t collation = 0;
  std::string user, authData, db, plugin;
  std::vector<std::pair<std::string, std::string>> attributes;
};
std::optional<Login> parseLogin(std::string_view body);

// The 20 bytes of the peer's sign-in challenge.
std::string challenge();

class Session {
 public:
  explicit Session(int fd) : fd_(fd) {}
  // The next packet, or nullopt once the client closed or went quiet for
  // ten seconds.
  std::optional<Packet> read();
  void write(uint8_t seq, std::string_view body);

  // Handshake v10 naming `plugin`, offering everything incl. TLS and
  // compression, so that what the client takes up is its own choice.
  void sendHandshake(std::string_view plugin);
  void sendOk(uint8_t seq);
  void sendErr(uint8_t seq, uint16_t code, std::string_view state, std::string_view message);
  // A one-column, one-row text result.
  void sendTextResult(uint8_t seq, std::string_view column, std::string_view value);
  // Reads until the client closes; returns what it sent.
  std::string drain();

  const std::string& received() const { return received_; }

 private:
  int fd_;
  std::string received_;
};

// Serves the connections to a port of its own, one at a time, each with
// `script`, until destroyed.
class Peer {
 public:
  using Script = std::function<void(Session&, int connectionIndex)>;
  explicit Peer(Script script);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  int port() const { return port_; }
  std::string connectionString(std::string_view login = "archiver:secret-pw") const;
  // Stops serving and returns everything each connection's client sent.
  std::vector<std::string> finish();

 private:
  void serve();

  Script script_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> received_;
  std::thread thread_;
};

// The standard answers of a healthy server after the login: OK to SET
// NAMES, SET time_zone and ping, a version to SELECT VERSION(). Returns the first other
// command (or nullopt at end).
std::optional<Packet> serveOpen(Session& s, std::string_view version = "8.0.36-fake");
// Handshake, login accepted. Returns the login packet.
std::optional<Packet> acceptLogin(Session& s);

}  // namespace fakepeer
