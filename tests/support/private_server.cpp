#include "support/private_server.h"

#include <stdexcept>

namespace testsupport {

namespace {

std::string sandboxScript() { return std::string(ARCHIVER_SOURCE_DIR) + "/scripts/sandbox.sh"; }

}  // namespace

PrivateServer::PrivateServer(Flavour f) {
  std::vector<std::string> argv = {sandboxScript(), "start", dir()};
  if (f == Flavour::MySQL8) argv.push_back("--mysql8");
  Child start(argv, dir_.path());
  const int status = start.wait(std::chrono::seconds(120));
  if (status == -1 || exitCode(status) != 0)
    throw std::runtime_error("private server did not start: " + start.out() + start.err());
  server_ = readServerEnv(dir() + "/env", f);
}

PrivateServer::~PrivateServer() {
  Child stop({sandboxScript(), "stop", dir()}, dir_.path());
  (void)stop.wait(std::chrono::seconds(60));
}

}  // namespace testsupport
