/*
 * Drives one database server through the sandbox script and through signals. The constructor
 * starts it and reads its connection data from the env file in dir_; later calls find the process
 * by its pid file there. Script failures surface as exceptions, except in the destructor.
 */
#include "support/private_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

PrivateServer::PrivateServer(Flavour f, const std::string& name, const std::string& environment)
    : dir_(std::string(ARCHIVER_BINARY_DIR) + "/private-sandbox/" + name + "-" + flavourName(f)),
      environment_(environment) {
  sandbox("start " + dir_ + " " + sandboxOptions(f));
  server_ = readServerEnv(dir_ + "/env", f);
}

PrivateServer::~PrivateServer() {
  try {
    resume();  // a server a failed test left paused stops as any other
    sandbox("destroy " + dir_);
  } catch (...) {
  }
}

pid_t PrivateServer::pid() const {
  std::ifstream in(dir_ + "/mariadb.pid");
  pid_t pid = 0;
  in >> pid;
  // A missing or unreadable file leaves 0, and kill() with 0 or a negative pid would signal whole
  // groups of processes.
  if (pid <= 0) throw std::runtime_error("no pid recorded in " + dir_);
  return pid;
}

void PrivateServer::pause() { ::kill(pid(), SIGSTOP); }

void PrivateServer::resume() { ::kill(pid(), SIGCONT); }

void PrivateServer::kill() {
  ::kill(pid(), SIGKILL);
  // Polls up to 200 times with 20 ms between, about 4 s, then returns even if the port still
  // answers.
  for (int i = 0; i < 200 && listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void PrivateServer::restart() { sandbox("restart " + dir_); }

bool PrivateServer::listening() const {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(server_.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return up;
}

void PrivateServer::sandbox(const std::string& args) const {
  // The shell splits this line, so environment values and paths containing spaces would need their
  // own quoting.
  const std::string cmd = (environment_.empty() ? "" : environment_ + " ") + "bash " + ARCHIVER_SOURCE_DIR +
                          "/scripts/sandbox.sh " + args + " >/dev/null";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("sandbox " + args + " failed");
}

}  // namespace testsupport
