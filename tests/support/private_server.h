// A private server of a test's own, for what the two shared servers must not
// be put through (kills, restarts, server-wide settings such as its time
// zone or packet limit). Started under the build tree by scripts/sandbox.sh,
// stopped on destruction.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/sandbox.h"

namespace testsupport {

class PrivateServer {
 public:
  // `name` picks the directory under <build>/private-sandbox; `environment`
  // is put before the sandbox command, e.g. "TZ=America/New_York
  // SANDBOX_SERVER_OPTIONS=--max-allowed-packet=65536".
  explicit PrivateServer(Flavour f, const std::string& name, const std::string& environment = "");
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  const Server& server() const { return server_; }

  // SIGKILL by the pid the sandbox recorded; returns once the port is closed.
  void kill();
  // The same server again, on its datadir and port.
  void restart();

  // SIGSTOP and SIGCONT of the server process: a server that stops
  // answering while its sockets stay open (a hung host, a stuck volume).
  void pause();
  void resume();

 private:
  pid_t pid() const;
  bool listening() const;
  void sandbox(const std::string& args) const;

  std::string dir_;
  std::string environment_;
  Server server_;
};

}  // namespace testsupport
