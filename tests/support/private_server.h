// A MariaDB server of one test's own, for what must not touch the shared
// servers: global settings (read_only, lock wait timeout, the general log).
// Started by scripts/sandbox.sh in a temporary directory (127.0.0.1, a free
// port) and stopped, by the pid it started, on destruction.
#pragma once

#include <memory>
#include <string>

#include "support/process.h"
#include "support/sandbox.h"

namespace testsupport {

class PrivateServer {
 public:
  // Throws std::runtime_error with the script's output when it does not start.
  explicit PrivateServer(Flavour f);
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  const Server& server() const { return server_; }
  // The folder of its files (error.log, ...).
  std::string dir() const { return dir_.path() + "/server"; }

 private:
  TempDir dir_;
  Server server_;
};

}  // namespace testsupport
